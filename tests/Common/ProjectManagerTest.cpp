/*
 * Checks the project manager's component registry, its history stack, its default header and
 * clock, and how many changes it counts as begun, all against the fixture's fake loaders and call
 * log. Components come from loaders registered by name and are listed by each live component's own
 * ID, in load order. A component leaves the list once its loader lets it expire. Failures surface
 * as ProjectStoreRecallException with a kind number and a message, and some are also written to
 * the captured log.
 */
#include <Common/TolvoProjectManager.h>

#include "ProjectFixture.h"

#include <Common/ProjectHistoryStack.h>
#include <Common/ProjectStoreRecallException.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace ProjectFakes;
using Strings = std::vector<std::string>;

// A Push while the stack holds anything is ignored, so Top keeps returning the first blob; only
// Clear lets a new one in, and Top on an empty stack throws StackEmptyException rather than
// returning an empty blob.
TEST(ProjectHistoryStack, KeepsOnlyTheFirstPushUntilCleared)
{
    Common::ProjectHistoryStack history;
    EXPECT_TRUE(history.IsEmpty());
    EXPECT_THROW(history.Top(), Common::ProjectHistoryStack::StackEmptyException);

    history.Push(ToBytes("first"));
    history.Push(ToBytes("second"));
    EXPECT_FALSE(history.IsEmpty());
    EXPECT_EQ(ToText(history.Top()), "first");

    history.Clear();
    EXPECT_TRUE(history.IsEmpty());
    EXPECT_THROW(history.Top(), Common::ProjectHistoryStack::StackEmptyException);
    history.Push(ToBytes("third"));
    EXPECT_EQ(ToText(history.Top()), "third");
}

using ProjectManager = ProjectFixture;

// The file name is built from the name, "_v", the version and ".xml": "Untitled" and "0.0.0" give
// "Untitled_v0.0.0.xml", and renaming to "Show" changes only the first part.
TEST_F(ProjectManager, FreshManagerHasTheDefaultHeader)
{
    EXPECT_EQ(manager->GetName(), "Untitled");
    EXPECT_EQ(manager->GetDescription(), "No description");
    EXPECT_EQ(manager->GetOwner(), "Unset");
    EXPECT_EQ(manager->GetVersion(), "0.0.0");
    EXPECT_EQ(manager->GetTimestamp(), kCreationTime);
    EXPECT_EQ(manager->GetFileName(), "Untitled_v0.0.0.xml");

    manager->SetName("Show");
    EXPECT_EQ(manager->GetFileName(), "Show_v0.0.0.xml");
}

TEST_F(ProjectManager, DefaultClockIsTheSystemTime)
{
    // The manager is built between two readings of the system clock in whole seconds, so without
    // an injected clock its timestamp must fall between them.
    auto const before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    Common::TolvoProjectManager fresh;
    auto const after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_GE(fresh.GetTimestamp(), before);
    EXPECT_LE(fresh.GetTimestamp(), after);
}

TEST_F(ProjectManager, GetComponentLoadsOnce)
{
    // The second lookup finds the component already held and does not ask the loader again, so
    // both calls return the same pointer.
    auto const first = manager->GetComponent("vell");
    auto const second = manager->GetComponent("vell");
    EXPECT_EQ(first, second);
    EXPECT_EQ(vell->loads, 1);
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"vell"}));
}

TEST_F(ProjectManager, ComponentNamesFollowLoadOrder)
{
    // The loaders are asked in a different order than the fixture registered them, which shows
    // that the list follows load order.
    manager->GetComponent("ntal");
    manager->GetComponent("DeviceLayerImpl");
    manager->GetComponent("vell");
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"ntal", "DeviceLayerImpl", "vell"}));
}

TEST_F(ProjectManager, UnloadedComponentDisappearsOnceExpired)
{
    manager->GetComponent("DeviceLayerImpl");
    manager->GetComponent("vell");

    // The vell loader drops its component on Unload, so the manager's only reference expires and
    // the name leaves the list.
    manager->UnloadComponent("vell");
    EXPECT_EQ(vell->unloads, 1);
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"DeviceLayerImpl"}));

    // The builtin loader keeps its component: it stays listed.
    manager->UnloadComponent("DeviceLayerImpl");
    EXPECT_EQ(builtin->unloads, 1);
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"DeviceLayerImpl"}));

    // A later GetComponent loads the unloaded one anew.
    manager->GetComponent("vell");
    // Two loads, because Unload had reset the loader's component and its factory ran again.
    EXPECT_EQ(vell->loads, 2);
}

TEST_F(ProjectManager, ComponentFailures)
{
    Testing::LogCapture capture;

    // Unloading a name that was never loaded fails with kind 2 before any loader is called.
    auto notLoaded = CatchProjectFailure([&] { manager->UnloadComponent("vell"); });
    EXPECT_EQ(KindNumber(notLoaded), 2);
    EXPECT_EQ(notLoaded.message, "Component 'vell' not found.");

    // No loader is registered under "missing"; the same message is both thrown and logged at Fatal
    // severity.
    auto noLoader = CatchProjectFailure([&] { manager->GetComponent("missing"); });
    EXPECT_EQ(KindNumber(noLoader), 2);
    EXPECT_EQ(noLoader.message, "Unable to load component 'missing'.");
    EXPECT_TRUE(Logged(capture, Common::Fatal, "Unable to load component 'missing'."));

    // A loader that yields nothing live.
    manager->RegisterComponentLoader(
        "empty", std::make_shared<FakeLoader>("empty", log, [] { return std::shared_ptr<Common::ISystemComponent>(); }));
    // The loader hands back an empty pointer, and the manager reports it exactly like a missing
    // loader.
    auto nothing = CatchProjectFailure([&] { manager->GetComponent("empty"); });
    EXPECT_EQ(KindNumber(nothing), 2);
    EXPECT_EQ(nothing.message, "Unable to load component 'empty'.");

    // A component whose own ID names no loader cannot be unloaded.
    manager->RegisterComponentLoader("alias", std::make_shared<FakeLoader>("alias", log, [this] {
                                         return std::make_shared<FakeComponent>("other", log, hooks);
                                     }));
    manager->GetComponent("alias");
    try
    {
        // The component is held under its ID "other", but its loader was registered as "alias", so
        // the lookup by ID finds no loader and throws a plain runtime_error, not a project
        // exception.
        manager->UnloadComponent("other");
        ADD_FAILURE() << "no exception";
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_STREQ(e.what(), "Component Loader not found.");
    }

    // A throwing loader passes its exception and leaves the mutex free.
    manager->RegisterComponentLoader("throws", std::make_shared<FakeLoader>("throws", log, []() -> std::shared_ptr<Common::ISystemComponent> {
                                         throw std::logic_error("loader failed");
                                     }));
    EXPECT_THROW(manager->GetComponent("throws"), std::logic_error);
    EXPECT_NO_THROW(manager->GetComponent("vell"));
}

TEST_F(ProjectManager, RegisteringAgainReplacesTheLoader)
{
    auto const replacement = std::make_shared<FakeLoader>(
        "vell", log, [this] { return std::make_shared<FakeDeviceComponent>("vell", log, hooks); });
    // Registering under a name already in use replaces the earlier loader, so the fixture's vell
    // loader is never asked.
    manager->RegisterComponentLoader("vell", replacement);
    manager->GetComponent("vell");
    EXPECT_EQ(vell->loads, 0);
    EXPECT_EQ(replacement->loads, 1);
}

TEST_F(ProjectManager, DisposeForgetsWithoutUnloading)
{
    manager->GetComponent("vell");
    // Dispose empties the list without calling Unload; the loader's own reference keeps the
    // component alive.
    manager->Dispose();
    EXPECT_TRUE(manager->GetComponentNames().empty());
    EXPECT_EQ(vell->unloads, 0);
    EXPECT_NE(vell->component, nullptr);
}

TEST_F(ProjectManager, SecondComponentWithTheSameIDIsNotListed)
{
    manager->GetComponent("vell");
    manager->RegisterComponentLoader("twin", std::make_shared<FakeLoader>("twin", log, [this] {
                                         return std::make_shared<FakeComponent>("vell", log, hooks);
                                     }));
    // The twin loader's component reports the ID "vell", which is already taken, so it is not
    // listed again and lookups of "vell" keep returning the first component.
    auto const twin = manager->GetComponent("twin");
    EXPECT_EQ(twin->GetComponentID(), "vell");
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"vell"}));
    EXPECT_EQ(manager->GetComponent("vell"), vell->component);
}

TEST_F(ProjectManager, RecallFromEmptyHistoryIsKind3)
{
    Testing::LogCapture capture;
    // Nothing was held or recalled yet, so the history is empty; the failure is kind 3, it is
    // logged at Error, and no component or device call reaches the call log.
    auto const failure = CatchProjectFailure([&] { manager->RecallFromHistory(); });
    EXPECT_EQ(KindNumber(failure), 3);
    EXPECT_EQ(failure.message, "Unable to initialize from history.");
    EXPECT_TRUE(Logged(capture, Common::Error, "Unable to initialize from history."));
    EXPECT_TRUE(log->Take().empty());
}
} // namespace

namespace
{
// Every change of the project raises the count of changes begun, even one
// refused after it began; a store, a component looked up and a recall from
// an empty history change nothing and raise nothing.
TEST_F(ProjectManager, EveryChangeRaisesTheCountOfChangesBegun)
{
    // vell is loaded beforehand so that the unload step has something to remove.
    manager->GetComponent("vell");
    auto const count = [&] { return manager->GetChangesBegun(); };
    struct Step
    {
        char const* name;
        std::function<void()> run;
        std::uint64_t raises;
    };
    // The steps run in this order on one manager and depend on each other. The recall from the
    // history needs an earlier step to have filled it, and the refused recall names a component
    // "unknown" for which no loader is registered.
    std::vector<Step> const steps = {
        {"store", [&] { manager->Store(); }, 0},
        {"component looked up", [&] { manager->GetComponent("vell"); }, 0},
        {"recall from an empty history", [&] { CatchProjectFailure([&] { manager->RecallFromHistory(); }); }, 0},
        {"project held", [&] { manager->HoldProject(); }, 1},
        {"component unloaded", [&] { manager->UnloadComponent("vell"); }, 1},
        {"recall refused",
         [&] {
             CatchProjectFailure(
                 [&] { RecallText(PackageXML(HeaderXML(), ComponentXML("unknown", "e30="), "")); });
         },
         1},
        {"recall", [&] { RecallText(PackageXML(HeaderXML(), "", "")); }, 1},
        {"recall from the history", [&] { manager->RecallFromHistory(); }, 1},
    };
    for (auto const& step : steps)
    {
        SCOPED_TRACE(step.name);
        auto const before = count();
        step.run();
        // Each step is measured as the difference across that step alone, so the expected raise
        // applies per step, not as a running total.
        EXPECT_EQ(count() - before, step.raises);
    }
}
} // namespace
