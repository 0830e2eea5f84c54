// The model adapter on the server's own backend: real frames of virtual
// devices of the real models, projects stored and recalled through the
// project manager.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "EventTexts.h"
#include "ServerRig.h"

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Frame/NTALFrame.h>

#include <Fakes/EventHandler.h>

#include <Common/ISystemComponent.h>
#include <Common/ISystemComponentLoader.h>
#include <Common/ProjectStoreRecallException.h>
#include <Testing/Bytes.h>
#include <Testing/LogCapture.h>

#include <Serialization/JSONText.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using Serialization::MemberOrNull;
using Testing::ServerRig;

// What a project keeps of each frame: its ID, its kept keys and its
// channels' IDs and stored keys (the live values come from the devices).
struct FrameView
{
    std::string id;
    std::string typeID;
    json room;
    std::vector<std::string> channelIDs;
    std::vector<json> channelZones;
    bool dirty = false;

    friend bool operator==(FrameView const&, FrameView const&) = default;
    friend std::ostream& operator<<(std::ostream& stream, FrameView const& view)
    {
        stream << view.id << " " << view.typeID << " room " << view.room << " dirty " << view.dirty << " channels";
        for (std::size_t i = 0; i < view.channelIDs.size(); ++i)
        {
            stream << " " << view.channelIDs[i] << ":" << view.channelZones[i];
        }
        return stream;
    }
};

std::vector<FrameView> Frames(ServerRig& server)
{
    std::vector<FrameView> views;
    for (auto const& frame : server.Adapter().GetAllFrames())
    {
        FrameView view{frame->GetID(), frame->GetTypeID(), MemberOrNull(frame->ToJSON(), "room"), {}, {},
                       frame->IsProjectDirty()};
        for (auto const& channel : frame->GetChannels())
        {
            view.channelIDs.push_back(channel->GetID());
            view.channelZones.push_back(MemberOrNull(channel->ToJSON(), "zone"));
        }
        views.push_back(view);
    }
    return views;
}

std::vector<std::string> FrameIDs(ServerRig& server)
{
    std::vector<std::string> ids;
    for (auto const& view : Frames(server))
    {
        ids.push_back(view.id);
    }
    return ids;
}

// Two RUNA 7:2V (four channels each) whose frames are "6" and "11": a first
// device took 1 to 5 and was deleted. Frame 6 has a room, channel 13 of
// frame 11 a zone, both marking their frames dirty.
class ModelAdapterOnTheServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.AddVirtual("RUNA 7:2V");
        server.Adapter().SynchronizeDeviceList();
        first = server.AddVirtual("RUNA 7:2V");
        second = server.AddVirtual("RUNA 7:2V");
        server.Adapter().DeleteFrame("1");
        ASSERT_EQ(FrameIDs(server).size(), 2U);
        auto const frameOf = [&](Common::DeviceID const& id) {
            for (auto const& frame : server.Adapter().GetAllFrames())
            {
                if (frame->GetDeviceID() == id)
                {
                    return frame->GetID();
                }
            }
            return std::string();
        };
        firstID = frameOf(first);
        secondID = frameOf(second);
        server.Adapter().PutFrame(firstID, R"({"room":"Hall"})");
        auto const channel = server.Adapter().GetFrameChannels(secondID).at(2)["id"];
        server.Adapter().PutChannel(channel.get<std::string>(), R"({"zone":"Stage"})");
    }

    ServerRig server;
    Common::DeviceID first;
    Common::DeviceID second;
    std::string firstID;
    std::string secondID;
};

TEST_F(ModelAdapterOnTheServer, FramesCountPastADeletedOneAndKeepTheirKeys)
{
    EXPECT_EQ(std::set<std::string>({firstID, secondID}), (std::set<std::string>{"6", "11"}));
    // Which device got which ID follows the order of the random device IDs.
    auto const views = Frames(server);
    ASSERT_EQ(views.size(), 2U);
    auto const& roomed = views[0].id == firstID ? views[0] : views[1];
    auto const& zoned = views[0].id == secondID ? views[0] : views[1];
    EXPECT_EQ(views[0].id, "11");
    EXPECT_EQ(views[0].channelIDs, (std::vector<std::string>{"12", "13", "14", "15"}));
    EXPECT_EQ(zoned.channelZones[2], "Stage");
    EXPECT_EQ(roomed.room, "Hall");
    EXPECT_TRUE(roomed.dirty);
    EXPECT_TRUE(zoned.dirty);
    EXPECT_TRUE(server.Adapter().IsDirty());

    // The deleted frame's virtual device is gone, so synchronising again
    // changes nothing.
    auto const result = server.Adapter().SynchronizeDeviceList();
    EXPECT_TRUE(result.created.empty());
    EXPECT_TRUE(result.removed.empty());
}

TEST_F(ModelAdapterOnTheServer, ARecalledProjectGivesEachDeviceItsFrameAndANewDeviceTheNextID)
{
    auto const before = Frames(server);
    auto const package = server.Store();
    server.Recall(package);
    auto after = Frames(server);
    ASSERT_EQ(after.size(), 2U);
    // Recalled frames are as stored, and clean.
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        auto expected = before[i];
        expected.dirty = false;
        EXPECT_EQ(after[i], expected);
    }
    server.AddVirtual("RUNA 7:2V");
    EXPECT_EQ(server.Adapter().SynchronizeDeviceList().created, (std::set<std::string>{"16"}));
}

TEST_F(ModelAdapterOnTheServer, ARecallRefusedBeforeTheTeardownLeavesTheFramesAsTheyWere)
{
    auto const before = Frames(server);
    ASSERT_FALSE(before.empty());
    Testing::AlteredProject project(server.Store());
    project.extraComponent = "NoSuchComponent";
    try
    {
        std::lock_guard const lock(*server.Adapter().GetMutex());
        server.Adapter().Recall(project);
        ADD_FAILURE() << "recalled";
    }
    catch (NTAL::InternalErrorException const& error)
    {
        EXPECT_EQ(error.GetMessage().rfind("Project store/recall failed! Cause: ", 0), 0U) << error.GetMessage();
    }
    EXPECT_EQ(Frames(server), before);
    EXPECT_NO_THROW(server.Adapter().GetFrameChannels(firstID));
}

TEST_F(ModelAdapterOnTheServer, ARecallFailingAfterTheTeardownBringsTheFramesBack)
{
    auto before = Frames(server);
    Testing::AlteredProject project(server.Store());
    project.replacedComponent = "vell";
    project.replacedSettings = ServerRig::Bytes("not settings");
    {
        std::lock_guard const lock(*server.Adapter().GetMutex());
        EXPECT_THROW(server.Adapter().Recall(project), NTAL::InternalErrorException);
    }
    for (auto& view : before)
    {
        view.dirty = false;
    }
    EXPECT_EQ(Frames(server), before);
    EXPECT_NO_THROW(server.Adapter().GetFrame(firstID));
}

TEST_F(ModelAdapterOnTheServer, ARecallByTheProjectManagerAloneShowsOnlyTheNewProjectsFrames)
{
    auto const twoFrames = server.Store();
    server.Adapter().DeleteFrame(firstID);
    server.Adapter().DeleteFrame(secondID);
    auto const jorva = server.AddVirtual("JORVA 3600R");
    server.Adapter().SynchronizeDeviceList();
    auto const oneFrame = server.Store();

    server.Recall(twoFrames);
    EXPECT_EQ(FrameIDs(server), (std::vector<std::string>{"11", "6"}));
    server.Recall(oneFrame);
    auto const views = Frames(server);
    ASSERT_EQ(views.size(), 1U);
    EXPECT_EQ(views[0].typeID, "JORVA 3600R");
    EXPECT_EQ(server.Adapter().GetAllFrames()[0]->GetDeviceID(), jorva);
    EXPECT_NO_THROW(server.Adapter().GetFrame(views[0].id));

    // The history is the project recalled before.
    {
        std::lock_guard const lock(*server.Adapter().GetMutex());
        server.Adapter().Reset();
    }
    EXPECT_EQ(FrameIDs(server), (std::vector<std::string>{"11", "6"}));
}

// A component that refuses the settings it is given (the first `refusals`
// times; every time while it is negative), kept by its loader.
class RefusingComponent : public Common::ISystemComponent
{
public:
    std::string GetComponentID() const override { return "Refusing"; }
    std::vector<std::uint8_t> StoreSettings() const override { return {}; }
    void RecallSettings(std::vector<std::uint8_t> const&) override
    {
        if (refusals != 0)
        {
            refusals -= refusals > 0 ? 1 : 0;
            throw std::runtime_error("Refused.");
        }
    }
    std::vector<std::uint8_t> StoreSessionSettings() const override { return {}; }
    void RecallSessionSettings(std::vector<std::uint8_t> const&) override {}
    void OnAllComponentsInitialized() override {}

    int refusals = -1;
};

class RefusingLoader : public Common::ISystemComponentLoader
{
public:
    std::weak_ptr<Common::ISystemComponent> Load() override { return component; }
    void Unload(std::weak_ptr<Common::ISystemComponent>) override {}

    std::shared_ptr<RefusingComponent> component = std::make_shared<RefusingComponent>();
};

// The recall fails after the teardown and so does bringing the running
// project back: the project manager lists the previous devices again as they
// were kept and tells the components they are initialized, so the same
// frames are shown again, with their values, for the same devices.
TEST_F(ModelAdapterOnTheServer, AfterADoubleFailureThePreviousFramesStayForTheirDevices)
{
    server.Projects().RegisterComponentLoader("Refusing", std::make_shared<RefusingLoader>());
    server.Projects().GetComponent("Refusing");
    auto before = Frames(server);
    Testing::AlteredProject project(server.Store());
    project.replacedComponent = "vell";
    project.replacedSettings = ServerRig::Bytes("not settings");
    EXPECT_THROW(server.Projects().Recall(project), Common::ProjectStoreRecallException);
    for (auto& view : before)
    {
        view.dirty = false;
    }
    EXPECT_EQ(Frames(server), before);
    std::map<std::string, Common::DeviceID> devices;
    for (auto const& frame : server.Adapter().GetAllFrames())
    {
        devices[frame->GetID()] = frame->GetDeviceID();
    }
    EXPECT_EQ(devices, (std::map<std::string, Common::DeviceID>{{firstID, first}, {secondID, second}}));
    EXPECT_EQ(server.Adapter().GetChannelList().size(), 8U);
}

// The frame of `firstID` taken for a project's frame: associated ("esp"),
// with a room and its first channel's mute (a value of its instance) unlike
// every other channel's.
class AssociatedFrameOnTheServer : public ModelAdapterOnTheServer
{
protected:
    void SetUp() override
    {
        ModelAdapterOnTheServer::SetUp();
        server.Adapter().PutFrame(firstID, R"({"__origin__":"esp"})");
        // Unlike every other channel.
        muted = !FirstChannel(secondID).at("mute").get<bool>();
        server.Adapter().PutChannel(FirstChannelID(firstID), json{{"mute", muted}}.dump());
        server.Adapter().SetEventSink(sink);
    }

    std::string FirstChannelID(std::string const& frameID)
    {
        return server.Adapter().GetFrameChannels(frameID).at(0).at("id").get<std::string>();
    }

    json FrameDocument(std::string const& frameID) { return server.Adapter().GetFrame(frameID); }
    json FirstChannel(std::string const& frameID)
    {
        return server.Adapter().GetFrameChannels(frameID).at(0);
    }

    void Start(std::string const& body) { server.Adapter().StartJob(body); }

    std::shared_ptr<Fakes::RecordingHandler> sink = std::make_shared<Fakes::RecordingHandler>();
    bool muted = true;
};

std::string DoneText(std::string const& jobID)
{
    return R"(application/json{"events":[{"obj":{"id":")" + jobID +
           R"(","status":"done"},"path":{"attr":"status","type":"requests"}}]})";
}

TEST_F(AssociatedFrameOnTheServer, DissocLeavesTheFrameDiscoveredBesideANewOfflineFrameWithItsData)
{
    Start(R"({"id":1,"method":"dissoc","frame_id":)" + firstID + "}");
    auto events = Testing::EventTexts(*sink);

    auto const ids = FrameIDs(server);
    ASSERT_EQ(ids.size(), 3U);
    std::string offlineID;
    for (auto const& id : ids)
    {
        if (id != firstID && id != secondID)
        {
            offlineID = id;
        }
    }
    // The offline frame's device gets its state on its first update, on the
    // update worker, at any time during the job or after it: its frame and
    // channels then say "offline".
    auto const offlineFrame = server.Adapter().FindFrame(offlineID);
    ASSERT_TRUE(offlineFrame);
    std::set<std::string> offlineIDs{offlineID};
    for (auto const& channel : offlineFrame->GetChannels())
    {
        offlineIDs.insert(channel->GetID());
    }
    Testing::TakeOfflineEvents(events, offlineIDs);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), DoneText("1"));
    auto const offline = FrameDocument(offlineID);
    EXPECT_EQ(offline.at("model_name"), "RUNA 7:2V");
    EXPECT_EQ(offline.at("room"), "Hall");
    EXPECT_EQ(offline.at("__origin__"), "esp");
    EXPECT_EQ(FirstChannel(offlineID).at("mute"), muted);
    auto const managed = server.Devices().GetManagedDevices();
    EXPECT_EQ(std::count(managed.begin(), managed.end(), offlineFrame->GetDeviceID()), 1);
    // Its device is virtual once its first update has come.
    ASSERT_TRUE(server.SettleAll());
    EXPECT_EQ(FrameDocument(offlineID).at("mon_network_status"), "offline");
    EXPECT_EQ(FirstChannel(offlineID).at("mon_network_status"), "offline");

    EXPECT_EQ(FrameDocument(firstID).at("__origin__"), "discovery");
}

TEST_F(AssociatedFrameOnTheServer, AssocPutsTheProjectFrameOnTheDiscoveredOne)
{
    Start(R"({"id":2,"method":"assoc","frame_id":)" + firstID + R"(,"with":)" + secondID + "}");
    EXPECT_EQ(Testing::EventTexts(*sink).back(), DoneText("2"));
    EXPECT_EQ(FrameIDs(server), std::vector<std::string>{secondID});
    auto const partner = FrameDocument(secondID);
    EXPECT_EQ(partner.at("room"), "Hall");
    EXPECT_EQ(partner.at("__origin__"), "esp");
    EXPECT_EQ(FirstChannel(secondID).at("mute"), muted);
    auto const managed = server.Devices().GetManagedDevices();
    EXPECT_EQ(std::count(managed.begin(), managed.end(), first), 0);

    // Now associated itself, it is no partner for another.
    sink->Clear();
    auto const third = server.AddVirtual("RUNA 7:2V");
    server.Adapter().SynchronizeDeviceList();
    std::string thirdID;
    for (auto const& frame : server.Adapter().GetAllFrames())
    {
        if (frame->GetDeviceID() == third)
        {
            thirdID = frame->GetID();
        }
    }
    Start(R"({"id":3,"method":"assoc","frame_id":)" + thirdID + R"(,"with":)" + secondID + "}");
    EXPECT_EQ(Testing::EventTexts(*sink),
              std::vector<std::string>{R"(application/json{"events":[{"obj":{"id":"3","status":"fail"},)"
                                       R"("path":{"attr":"status","type":"requests"}}]})"});
}

TEST(ModelAdapterOnTheServerAlone, OfflineFramesAreMadeByModelNameOrCode)
{
    ServerRig server;
    auto const made = server.Adapter().PostFrame({{"model", 6}, {"room", "Hall"}});
    EXPECT_EQ(made["room"], "Hall");
    auto frames = server.Adapter().GetAllFrames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0]->GetTypeID(), "RUNA 7:2V");
    EXPECT_EQ(made["id"], frames[0]->GetID());
    // Not by itself a change the project must be stored for.
    EXPECT_FALSE(server.Adapter().IsDirty());

    server.Adapter().PostFrame({{"model", 6}, {"model_name", "JORVA 3600R"}});
    frames = server.Adapter().GetAllFrames();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[1]->GetTypeID(), "JORVA 3600R");

    EXPECT_THROW(server.Adapter().PostFrame({{"model", 13}}), NTAL::UnsupportedOperationException);
    EXPECT_THROW(server.Adapter().PostFrame(json::object()), NTAL::UnsupportedOperationException);
    EXPECT_THROW(server.Adapter().PostFrame(json::array()), NTAL::UnsupportedOperationException);
    EXPECT_THROW(server.Adapter().PostFrame({{"model", 1e300}}), NTAL::BadRequestException);
    EXPECT_THROW(server.Adapter().PostFrame({{"model", "6"}}), NTAL::BadRequestException);
    EXPECT_EQ(server.Adapter().GetAllFrames().size(), 2U);
}

// A new frame's body is checked by the frame's own rules before anything is
// made: for every key of a frame with every writable key (RUNA 7:2V has the
// fuse and QRM), the check refuses exactly what the frame's FromJSON refuses.
TEST(ModelAdapterOnTheServerAlone, TheOfflineFrameCheckRefusesWhatTheFrameRefuses)
{
    ServerRig server;
    server.AddVirtual("RUNA 7:2V");
    server.Adapter().SynchronizeDeviceList();
    auto const frame = server.Adapter().GetAllFrames().at(0);
    auto const refused = [](auto&& apply) {
        try
        {
            apply();
        }
        catch (NTAL::BadRequestException const&)
        {
            return true;
        }
        catch (std::exception const&)
        {
        }
        return false;
    };
    std::vector<std::string> keys;
    auto const document = frame->ToJSON();
    for (auto const& [key, value] : document.items())
    {
        keys.push_back(key);
    }
    ASSERT_NE(std::find(keys.begin(), keys.end(), "fuse_type"), keys.end());
    ASSERT_NE(std::find(keys.begin(), keys.end(), "zafo_mode"), keys.end());
    int refusals = 0;
    for (auto const& key : keys)
    {
        for (auto const* value : {R"("x")", "null", "[]", "{}", "1e300", R"("1e39")", "true", "0", R"("1")"})
        {
            SCOPED_TRACE(key + " " + value);
            json const body{{key, json::parse(value)}};
            bool const checked = refused([&] { NTAL::NTALFrame::CheckDocument(body); });
            EXPECT_EQ(checked, refused([&] { frame->FromJSON(body); }));
            refusals += checked ? 1 : 0;
        }
    }
    EXPECT_GT(refusals, 20);
}

// Its virtual device belongs to no component that would ask for its first
// update; without one it would stay "not ready", which the frame shows as
// "online".
TEST(ModelAdapterOnTheServerAlone, AnOfflineFrameMadeAtRunTimeShowsOffline)
{
    ServerRig server;
    auto const id = server.Adapter().PostFrame({{"model", 6}}).at("id").get<std::string>();
    auto const device = server.Devices().GetDevice(server.Adapter().FindFrame(id)->GetDeviceID());
    ASSERT_TRUE(device);
    ASSERT_TRUE(ServerRig::Settle(*device));
    EXPECT_EQ(server.Adapter().GetFrame(id).at("mon_network_status"), "offline");
    for (auto const& channel : server.Adapter().GetFrameChannels(id))
    {
        EXPECT_EQ(channel.at("mon_network_status"), "offline");
    }
}

TEST(ModelAdapterOnTheServerAlone, AnAmplifierWithoutChannelsGetsNoFrameAndOneWarning)
{
    ServerRig server;
    Testing::LogCapture log;
    auto const ivra = server.AddVirtual("IVRA 31");
    server.AddVirtual("RUNA 7:2V");
    server.AddVirtual("JORVA 3600R");
    EXPECT_EQ(server.Adapter().SynchronizeDeviceList().created.size(), 2U);
    EXPECT_TRUE(server.Adapter().SynchronizeDeviceList().created.empty());
    auto const prefix = "Device [" + ivra.ToString() + "] (IVRA 31) is left without a frame: ";
    EXPECT_EQ(log.CountPrefix(prefix), 1);

    // A project holding it stores and recalls.
    server.Recall(server.Store());
    EXPECT_EQ(server.Adapter().GetAllFrames().size(), 2U);
}

TEST(ModelAdapterOnTheServerAlone, AResetWithoutHistoryPassesTheProjectFailure)
{
    ServerRig server;
    std::lock_guard const lock(*server.Adapter().GetMutex());
    EXPECT_THROW(server.Adapter().Reset(), Common::ProjectStoreRecallException);
}

// The reset fails after the teardown, and the running project comes back
// from what the project manager kept of it: with clean flags, though the
// change was never saved.
TEST(ModelAdapterOnTheServerAlone, AFailedResetKeepsADirtyProjectDirty)
{
    ServerRig server;
    auto const loader = std::make_shared<RefusingLoader>();
    loader->component->refusals = 0;
    server.Projects().RegisterComponentLoader("Refusing", loader);
    server.Projects().GetComponent("Refusing");
    server.AddVirtual("RUNA 7:2V");
    server.Recall(server.Store());
    ASSERT_EQ(server.Adapter().GetAllFrames().size(), 1U);
    ASSERT_FALSE(server.Layer().IsProjectDirty());

    server.Layer().GetConfiguration()->PostChildJSONObject({"zones"}, R"({"name":"Stage"})");
    ASSERT_TRUE(server.Layer().IsProjectDirty());
    loader->component->refusals = 1;
    auto const failed = server.Layer().Delete("/ntal/api/system");
    EXPECT_EQ(failed.code, 8) << failed.body;
    EXPECT_EQ(server.Adapter().GetAllFrames().size(), 1U);
    EXPECT_TRUE(server.Layer().IsProjectDirty());
}

// Each way a project replaces the running one, after a project with zones:
// the next one has only the lists it brings, as on a fresh server, and never
// stores the zones of the one before.
TEST(ModelAdapterOnTheServerAlone, ARecallOrResetKeepsNoListOfTheProjectBefore)
{
    ServerRig server;
    auto const layerID = NTAL::NTAdaptationLayer::kComponentID;
    server.Projects().UnloadComponent(layerID);
    auto const withoutLayer = server.Store();
    server.Projects().GetComponent(layerID);
    auto& configuration = *server.Layer().GetConfiguration();
    configuration.PostChildJSONObject({"racks"}, R"({"name":"A"})");
    auto const racksOnly = server.Store();
    server.Recall(racksOnly); // what a reset goes back to
    configuration.PostChildJSONObject({"zones"}, R"({"name":"Stage"})");
    auto const withZones = server.Store();
    // An older project's layer blob is its bare configuration XML.
    Testing::AlteredProject older(racksOnly);
    older.replacedComponent = layerID;
    older.replacedSettings =
        ServerRig::Bytes("<configuration><racks><rack><id>1</id><name>A</name></rack></racks></configuration>");

    auto const racks = json::parse(R"({"racks":[{"id":"1","name":"A"}]})");
    struct Case
    {
        char const* name;
        std::function<void()> replace;
        json expected;
    };
    std::vector<Case> const cases{
        {"a project with other lists", [&] { server.Recall(racksOnly); }, racks},
        {"an older project", [&] { server.Projects().Recall(older); }, racks},
        {"a project without the layer", [&] { server.Recall(withoutLayer); }, json::object()},
        {"the face's recall",
         [&] { EXPECT_EQ(server.Layer().Post("/ntal/api/system", Testing::Text(racksOnly)).code, 0); }, racks},
        {"the face's reset", [&] { EXPECT_EQ(server.Layer().Delete("/ntal/api/system").code, 0); }, racks},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.Recall(withZones);
        ASSERT_EQ(json::parse(configuration.GetChildJSONObject({"zones"})).size(), 1U);
        c.replace();
        EXPECT_EQ(json::parse(configuration.GetChildJSONObject({})), c.expected);
    }
}
} // namespace
