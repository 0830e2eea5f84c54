// The guard that decides whether "project_dirty" is told, on a stand-in
// project: whether it is dirty, and how often it was told so (through the
// guard, or by the changed frame itself when no guard runs). Guards on
// several threads: ProjectDirtyGuardThreadTest.cpp.

#include <NTAL/Events/ProjectDirtyGuard.h>

#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace
{
using NTAL::ProjectDirtyGuard;

// The project's fields count what a guard does: asked counts reads of dirty through the guard,
// toldByGuard counts the guard's tell callback, and toldAlone counts TellTurnedDirty callbacks
// that actually ran.
struct GuardedProject
{
    bool dirty = false;
    int asked = 0;
    int toldByGuard = 0;
    int toldAlone = 0;

    ProjectDirtyGuard Guard()
    {
        // Both lambdas capture this, so the project must outlive every guard made here.
        return ProjectDirtyGuard(
            [this] {
                ++asked;
                return dirty;
            },
            [this] { ++toldByGuard; });
    }
    // A frame's flag turned dirty on this thread.
    void FrameTurnedDirty()
    {
        // Dirty is set before the report, so a guard that reads the project later sees it dirty.
        dirty = true;
        ProjectDirtyGuard::TellTurnedDirty([this] { ++toldAlone; });
    }
};

// The cases expect one tell even for two reports, a tell at the guard's end for a change nobody
// reported, and none for a project already dirty when the guard began.
TEST(ProjectDirtyGuard, TellsAProjectTurnedDirtyOnceWhateverTurnedIt)
{
    struct Case
    {
        char const* what;
        bool dirtyBefore;
        std::function<void(GuardedProject&)> change;
        int toldByGuard;
    } const cases[] = {
        {"nothing changes", false, [](GuardedProject&) {}, 0},
        {"a frame turns dirty: told at once", false, [](GuardedProject& project) { project.FrameTurnedDirty(); }, 1},
        {"two frames turn dirty", false,
         [](GuardedProject& project) {
             project.FrameTurnedDirty();
             project.FrameTurnedDirty();
         },
         1},
        {"something unheard turns dirty: told at the end", false,
         [](GuardedProject& project) { project.dirty = true; }, 1},
        {"a dirty project turns dirtier", true, [](GuardedProject& project) { project.FrameTurnedDirty(); }, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        GuardedProject project;
        project.dirty = c.dirtyBefore;
        {
            // The guard ends at the closing brace, before the checks, so whatever it does at its
            // end has already happened.
            auto const guard = project.Guard();
            c.change(project);
        }
        EXPECT_EQ(project.toldByGuard, c.toldByGuard);
        EXPECT_EQ(project.toldAlone, 0) << "a change under a guard is the guard's to tell";
    }
}

TEST(ProjectDirtyGuard, AFrameTurnedDirtyIsToldBeforeTheOperationEnds)
{
    GuardedProject project;
    auto const guard = project.Guard();
    project.FrameTurnedDirty();
    // The guard is still alive here, so this count comes from the report, not from the guard's
    // end.
    EXPECT_EQ(project.toldByGuard, 1);
}

TEST(ProjectDirtyGuard, WithoutAGuardTheChangedFrameTellsItself)
{
    GuardedProject project;
    project.FrameTurnedDirty();
    EXPECT_EQ(project.toldAlone, 1);
    EXPECT_EQ(project.toldByGuard, 0);
}

TEST(ProjectDirtyGuard, OnlyTheOutermostGuardOfAThreadDecides)
{
    GuardedProject outer;
    GuardedProject inner;
    {
        auto const outerGuard = outer.Guard();
        {
            auto const innerGuard = inner.Guard();
            outer.FrameTurnedDirty();
            // Set without a report; with inner.asked and inner.toldByGuard still 0 below, the
            // nested guard neither read nor told.
            inner.dirty = true;
        }
        EXPECT_EQ(inner.asked, 0) << "an inner guard does nothing";
        EXPECT_EQ(inner.toldByGuard, 0);
        EXPECT_EQ(outer.toldByGuard, 1);
    }
    EXPECT_EQ(outer.toldByGuard, 1);
    EXPECT_EQ(outer.asked, 1) << "told already: not asked again at the end";
}

TEST(ProjectDirtyGuard, AFailureToTellAtTheEndIsLoggedNotThrown)
{
    Testing::LogCapture log;
    bool dirty = false;
    {
        // The tell callback throws; the check expects the guard's end to log the exception's
        // message inside a fixed sentence instead of letting it leave the scope.
        ProjectDirtyGuard const guard([&] { return dirty; }, [] { throw std::runtime_error("stream gone"); });
        dirty = true;
    }
    EXPECT_EQ(log.Count("The project's turn to dirty was not told: stream gone"), 1);
}
} // namespace
