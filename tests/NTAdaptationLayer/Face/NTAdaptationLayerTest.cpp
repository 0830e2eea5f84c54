/*
 * Tests the adaptation layer as a component: the loader that hands out one layer per process, the
 * settings blob that wraps the configuration and the per-frame adapter documents, dirty tracking,
 * event sink handover and the session user ID. Most tests build a layer over AdapterRig's fake
 * frames through MakeLayer and call OnAllComponentsInitialized before frames are seen. Adapter
 * documents recalled before that call are held and reach the frames only when it runs. Tests that
 * need no frames use NoServices for a layer with no backend.
 */
#include <NTAL/Face/NTAdaptationLayer.h>

#include "AdapterRig.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Face/NTALComponentLoader.h>
#include <NTAL/Face/NTALSessionInfo.h>

#include <Fakes/EventHandler.h>
#include <Fakes/NTALServices.h>
#include <Fakes/ProjectManager.h>
#include <Testing/LogCapture.h>

#include <Testing/Bytes.h>

#include <Common/ProjectStoreRecallException.h>
#include <Common/ResultCodes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Testing::Bytes;
using Testing::Text;
using nlohmann::json;
using Testing::AdapterRig;

// The configuration {"zones":[{"id":1,"name":"Stage"}]} once stored and
// loaded.
constexpr char const* kStoredZones = R"({"zones":[{"id":"1","name":"Stage"}]})";

// Services that hand out nothing: each throws "No instance.", as without a
// backend.
std::shared_ptr<NTAL::INTALServices> NoServices()
{
    // Default-constructed fake services with nothing set in them.
    return std::make_shared<Fakes::FakeNTALServices>();
}

// A layer over the rig's fake frames.
std::shared_ptr<NTAL::NTAdaptationLayer> MakeLayer(AdapterRig& rig)
{
    // The frame factory keeps the rig by reference, so the rig must outlive the layer.
    return std::make_shared<NTAL::NTAdaptationLayer>(
        rig.services,
        [&rig](auto const& generator, auto const& deviceID) { return rig.MakeFrame(generator, deviceID); });
}

TEST(NTALComponentLoader, HandsOutOneLayerForTheProcessAndUnloadKeepsIt)
{
    auto const services = NoServices();
    NTAL::NTALComponentLoader loader(services);
    // No layer exists before Load, and Unload of a null layer is accepted.
    EXPECT_EQ(loader.GetAdaptationLayer(), nullptr);
    loader.Unload({});

    // Load returns a weak pointer; the loader keeps the layer alive, so lock succeeds.
    auto const first = loader.Load().lock();
    ASSERT_NE(first, nullptr);
    auto const layer = loader.GetAdaptationLayer();
    EXPECT_EQ(first, layer);
    EXPECT_EQ(first->GetComponentID(), "NTAdaptationLayer");
    EXPECT_EQ(&layer->GetServices(), services.get()) << "the layer is built on the loader's services";
    auto const configuration = layer->GetConfiguration();

    // Unload leaves the layer in the loader: the next Load returns the same object, with the same
    // configuration object.
    loader.Unload(first);
    EXPECT_EQ(loader.Load().lock(), first);
    EXPECT_EQ(layer->GetConfiguration(), configuration);
}

// The next project, whatever it holds, starts as on a fresh server: a list of
// the torn-down one would otherwise be stored with it.
TEST(NTALComponentLoader, UnloadDropsTheFramesAndTheConfigurationOfTheTornDownProject)
{
    AdapterRig rig;
    rig.Manage(AdapterRig::Device(1));
    auto const layer = MakeLayer(rig);
    layer->OnAllComponentsInitialized();
    layer->GetConfiguration()->PostChildJSONObject({"zones"}, R"({"name":"Stage"})");
    ASSERT_EQ(layer->GetModelAdapter()->GetAllFrames().size(), 1U);
    // OnUnload empties the frames and the configuration and leaves both clean, so the empty root
    // is not taken for a change.
    layer->OnUnload();
    EXPECT_TRUE(layer->GetModelAdapter()->GetAllFrames().empty());
    EXPECT_EQ(layer->GetConfiguration()->GetChildJSONObject({}), "null");
    EXPECT_FALSE(layer->GetConfiguration()->IsDirty());
}

TEST(NTAdaptationLayerBlob, TheCompactEnvelopeCarriesConfigurationAndFramesIntoAnotherLayer)
{
    AdapterRig rig;
    rig.Manage(AdapterRig::Device(1));
    auto const source = MakeLayer(rig);
    // Even a fresh layer stores a three-member envelope: version 1, "ntal" holding the text
    // "null", and the configuration as a string. The text equals its own compact dump, so it has
    // no whitespace and sorted keys.
    auto const fresh = Text(source->StoreSettings());
    auto const envelope = json::parse(fresh);
    EXPECT_EQ(envelope.size(), 3U);
    EXPECT_EQ(envelope["version"], 1);
    EXPECT_EQ(envelope["ntal"], "null");
    EXPECT_TRUE(envelope["configuration"].is_string());
    EXPECT_EQ(fresh, envelope.dump());

    source->GetConfiguration()->PostChildJSONObject({"zones"}, R"({"name":"Stage"})");
    source->OnAllComponentsInitialized();
    rig.Frame(AdapterRig::Device(1)).stored = {{"zone", "Stage"}, {"id", "1"}};
    auto const blob = source->StoreSettings();
    // Storing counts as saving, so the configuration is clean afterwards.
    EXPECT_FALSE(source->GetConfiguration()->IsDirty());
    // The adapter's document is text inside the envelope, not an object.
    EXPECT_EQ(json::parse(json::parse(Text(blob))["ntal"].get<std::string>()),
              (json{{AdapterRig::Device(1).ToString(), {{"zone", "Stage"}, {"id", "1"}}}}));

    AdapterRig other;
    other.Manage(AdapterRig::Device(1));
    auto const target = MakeLayer(other);
    // The blob goes into a second rig's layer; the frame gets its document only after
    // OnAllComponentsInitialized.
    target->RecallSettings(blob);
    target->OnAllComponentsInitialized();
    // Every scalar comes back as text.
    EXPECT_EQ(target->GetConfiguration()->GetChildJSONObject({}), kStoredZones);
    std::vector<json> const recalled{json{{"zone", "Stage"}, {"id", "1"}}};
    EXPECT_EQ(other.Frame(AdapterRig::Device(1)).recalled, recalled);
}

TEST(NTAdaptationLayerBlob, AnythingButAVersionOneEnvelopeIsConfigurationXML)
{
    AdapterRig rig;
    rig.Manage(AdapterRig::Device(1));
    auto const layer = MakeLayer(rig);
    // Gives the adapter a pending document for device 1 before the layer recalls anything.
    layer->GetModelAdapter()->RecallSettings(Bytes(json{{AdapterRig::Device(1).ToString(), {{"id", "9"}}}}.dump()));

    // Bare XML, as older projects keep it.
    NTAL::NeskConfiguration configuration;
    configuration.PostChildJSONObject({"zones"}, R"({"name":"Stage"})");
    layer->RecallSettings(configuration.StoreToString());
    EXPECT_EQ(layer->GetConfiguration()->GetChildJSONObject({}), kStoredZones);

    // Version 2 goes whole to the XML loader, which refuses it; the adapter's
    // pending document stays.
    auto const before = layer->GetConfiguration()->GetChildJSONObject({});
    // A version of 2, or a version given as the string "1", is no version-one envelope; the XML
    // loader refuses the whole text with runtime_error and the configuration is left unchanged.
    EXPECT_THROW(layer->RecallSettings(Bytes(R"({"configuration":"","ntal":"null","version":2})")),
                 std::runtime_error);
    EXPECT_THROW(layer->RecallSettings(Bytes(R"({"configuration":"","ntal":"null","version":"1"})")),
                 std::runtime_error);
    EXPECT_EQ(layer->GetConfiguration()->GetChildJSONObject({}), before);
    layer->OnAllComponentsInitialized();
    // The pending adapter document survives both failed recalls and reaches the frame.
    EXPECT_EQ(rig.Frame(AdapterRig::Device(1)).GetID(), "9");
}

TEST(NTAdaptationLayerBlob, ABrokenNtalMemberFailsAfterTheConfigurationWasReplaced)
{
    // A layer without services can still store and recall its configuration.
    auto const layer = std::make_shared<NTAL::NTAdaptationLayer>(NoServices());
    NTAL::NTAdaptationLayer other{NoServices()};
    other.GetConfiguration()->PostChildJSONObject({"zones"}, R"({"name":"Stage"})");
    auto envelope = json::parse(Text(other.StoreSettings()));

    // The envelope's configuration is already in place when the "ntal" text fails to parse.
    envelope["ntal"] = "{";
    EXPECT_THROW(layer->RecallSettings(Bytes(envelope.dump())), json::parse_error);
    EXPECT_EQ(layer->GetConfiguration()->GetChildJSONObject({}), kStoredZones);

    // An "ntal" that is no string is a type_error; with the configuration removed as well, the
    // call still fails with type_error.
    envelope["ntal"] = 5;
    EXPECT_THROW(layer->RecallSettings(Bytes(envelope.dump())), json::type_error);
    envelope.erase("configuration");
    EXPECT_THROW(layer->RecallSettings(Bytes(envelope.dump())), json::type_error);
}

TEST(NTAdaptationLayer, KeepsNoSessionSettings)
{
    NTAL::NTAdaptationLayer layer{NoServices()};
    // Session settings always store as empty, and recalling any bytes changes nothing.
    EXPECT_TRUE(layer.StoreSessionSettings().empty());
    layer.RecallSessionSettings(Bytes("anything"));
    EXPECT_TRUE(layer.StoreSessionSettings().empty());
}

TEST(NTAdaptationLayer, AcceptsTargetsWhoseFirstSegmentIsNtal)
{
    struct Case
    {
        char const* target;
        bool accepted;
    };
    // Only the exact lowercase first segment "ntal" is accepted, with or without more path or a
    // query; "/ntalx" is refused.
    for (auto const& test : {Case{"/ntal/api/version", true}, Case{"/ntal", true}, Case{"/ntal?x=1", true},
                             Case{"/api/v1/devices", false}, Case{"/NTAL/frames", false}, Case{"/", false},
                             Case{"", false}, Case{"/ntalx", false}})
    {
        SCOPED_TRACE(test.target);
        EXPECT_EQ(NTAL::NTAdaptationLayer::AcceptsURL(test.target), test.accepted);
    }
}

TEST(NTAdaptationLayer, IsProjectDirtyAsksConfigurationFramesAndAdapterWithoutTheAdapterMutex)
{
    AdapterRig rig;
    rig.Manage(AdapterRig::Device(1));
    auto const layer = MakeLayer(rig);
    layer->OnAllComponentsInitialized();

    // Holds the adapter mutex on this thread and asks from another. If IsProjectDirty took that
    // mutex it would block and wait_for would time out after 10 seconds; unlocking before get lets
    // a blocked call finish instead of hanging.
    auto const answer = [&] {
        // Asked while another operation holds the adapter's mutex.
        std::unique_lock held(*layer->GetModelAdapter()->GetMutex());
        auto dirty = std::async(std::launch::async, [&] { return layer->IsProjectDirty(); });
        auto const ready = dirty.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        held.unlock();
        EXPECT_TRUE(ready);
        return dirty.get();
    };
    EXPECT_FALSE(answer());
    // Posting makes the configuration dirty; StoreToString then marks it clean, so the next two
    // answers follow the frame's flag alone.
    layer->GetConfiguration()->PostChildJSONObject({"zones"}, "{}");
    EXPECT_TRUE(answer());
    layer->GetConfiguration()->StoreToString();
    rig.Frame(AdapterRig::Device(1)).projectDirty = true;
    EXPECT_TRUE(answer());
    rig.Frame(AdapterRig::Device(1)).projectDirty = false;
    EXPECT_FALSE(answer());
    // Deleting a frame leaves the adapter itself dirty.
    layer->GetModelAdapter()->DeleteFrame("1");
    EXPECT_TRUE(answer());
}

// The project manager marks the project clean on its way before it fails: a
// store reads the settings (the configuration counts as saved), a recall or a
// reset tears the running project down. The layer's own guard keeps a project
// that was dirty dirty, however the failure reaches it (an answer or an
// exception).
TEST(NTAdaptationLayer, AFailedStoreRecallOrResetKeepsADirtyProjectDirty)
{
    // A package body handed to RecallSystem; the fake project manager's failure hook throws
    // whatever it holds.
    std::string const package = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package><Header><Name>Show</Name>"
                                "<Description>D</Description><Version>1.0</Version><Owner>O</Owner>"
                                "<Timestamp>2024-01-02T03:04:05+0000</Timestamp></Header></Package>";
    struct Case
    {
        char const* name;
        std::function<Common::RequestResult(NTAL::NTAdaptationLayer&)> run;
        std::function<void(NTAL::NTAdaptationLayer&)> onTheWay;
    };
    auto const readSettings = [](NTAL::NTAdaptationLayer& layer) { layer.StoreSettings(); };
    auto const tearDown = [](NTAL::NTAdaptationLayer& layer) { layer.OnUnload(); };
    Case const cases[] = {
        {"store", [](auto& layer) { return layer.StoreSystem(); }, readSettings},
        {"recall", [&](auto& layer) { return layer.RecallSystem(package); }, tearDown},
        {"reset", [](auto& layer) { return layer.ResetSystem(); }, tearDown},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        AdapterRig rig;
        Fakes::FakeProjectManager projects;
        rig.services->projectManager = &projects;
        auto const layer = MakeLayer(rig);
        layer->GetConfiguration()->PostChildJSONObject({"zones"}, R"({"name":"Stage"})");
        ASSERT_TRUE(layer->IsProjectDirty());
        // The hook does what the project manager does on the way, checks that the project now
        // reads clean, then throws. An ASSERT inside the lambda only returns from the lambda.
        projects.failure = [&] {
            c.onTheWay(*layer);
            ASSERT_FALSE(layer->IsProjectDirty()) << "the way there marks the project clean";
            throw Common::ProjectStoreRecallException(Common::ProjectFailureKind::ComponentFailed, "Refused.");
        };

        std::optional<Common::RequestResult> answer;
        // The layer may answer with a result or let the exception through; both are accepted, and
        // only an answer's code is checked.
        try
        {
            answer = c.run(*layer);
        }
        catch (std::exception const&)
        {
        }
        if (answer)
        {
            EXPECT_EQ(answer->code, Common::ResultCode::InternalFailure);
        }
        // Either way, a project that was dirty before the call is dirty after it.
        EXPECT_TRUE(layer->IsProjectDirty());
    }
}

TEST(NTAdaptationLayer, TheNewestStreamKeepsTheSinkWhenAnOlderOneDetaches)
{
    AdapterRig rig;
    rig.Manage(AdapterRig::Device(1));
    auto const layer = MakeLayer(rig);
    layer->OnAllComponentsInitialized();
    auto const first = std::make_shared<Fakes::RecordingHandler>();
    auto const second = std::make_shared<Fakes::RecordingHandler>();
    // The newest subscriber holds the frame's sink; dropping an older one keeps it, and dropping
    // the last leaves the weak sink expired.
    layer->Subscribe(first);
    layer->Subscribe(second);
    layer->Unsubscribe(first);
    EXPECT_EQ(rig.Frame(AdapterRig::Device(1)).Sink().lock(), second);
    layer->Unsubscribe(second);
    EXPECT_TRUE(rig.Frame(AdapterRig::Device(1)).Sink().expired());
}

TEST(NTALSessionInfo, TheUserIDIsTheNameBasedUUIDOfUser)
{
    // Python: uuid.uuid5(uuid.UUID("02010101-0101-0101-0100-010203040506"), name)
    struct Case
    {
        std::optional<std::string> user;
        char const* id;
    };
    for (auto const& test : {Case{"alice", "05736dc2-b60a-5d3f-9e5f-533a45e15f62"},
                             Case{"sound.engineer", "eaf0fb56-aa0d-5059-a2da-781633735cfa"},
                             Case{"J\xc3\xb6rg", "df2dc0b8-f05c-520f-bbe1-9460e05b5891"},
                             Case{"", "fc70a70d-77a2-5b1b-8644-072b6778a4c9"}, Case{std::nullopt, "unknown"}})
    {
        SCOPED_TRACE(test.user.value_or("<unset>"));
        Testing::LogCapture log;
        // An unset user gives "unknown", while an empty name still gets a UUID. Each construction
        // logs exactly one Info line with the ID.
        NTAL::NTALSessionInfo const info(test.user ? std::optional<std::string_view>(*test.user) : std::nullopt);
        EXPECT_EQ(info.GetUserID(), test.id);
        EXPECT_EQ(log.LinesOf("NTALSessionInfo.cpp"),
                  (std::vector<Testing::LogLine>{{Common::Info, "NTALSessionInfo.cpp",
                                                  std::string("NTAL Session created, Session User ID: '") + test.id +
                                                      "'"}}));
    }
}

TEST(NTALSessionInfo, ReadsUserFromTheEnvironment)
{
    // Saves USER so it can be put back; setenv's last argument 1 overwrites any value.
    char const* const saved = std::getenv("USER");
    std::optional<std::string> const kept = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("USER", "alice", 1);
    EXPECT_EQ(NTAL::NTALSessionInfo().GetUserID(), "05736dc2-b60a-5d3f-9e5f-533a45e15f62");
    // The layer's session info reads USER when the layer is constructed.
    EXPECT_EQ(NTAL::NTAdaptationLayer(NoServices()).GetSessionInfo().GetUserID(), "05736dc2-b60a-5d3f-9e5f-533a45e15f62");
    ::unsetenv("USER");
    EXPECT_EQ(NTAL::NTALSessionInfo().GetUserID(), "unknown");
    // Put back only if it was set before; otherwise it stays unset after unsetenv.
    if (kept)
    {
        ::setenv("USER", kept->c_str(), 1);
    }
}
} // namespace
