// The "ntal" face while another thread holds one frame's device for a long
// time, as an update does while it waits for a silent amplifier: requests
// about the other frame and the lists answer without waiting for it, the
// lists showing the busy frame as it was before that thread took it, every
// write of a request or a job to it included; a request about the busy frame
// itself, and a write to it, wait for it. On
// the server's own backend with real frames of virtual devices; run under
// ThreadSanitizer too.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "DeviceHolder.h"
#include "ServerRig.h"

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>

#include <Common/IDevice.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using nlohmann::json;
using Testing::DeviceHolder;
using Testing::ServerRig;

// Far above what any answer takes here; an answer that waited for the held
// device would take until the release, which comes only after this.
constexpr auto AnswerWait = 10s;

class BusyFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        busyDevice = server.AddVirtual("RUNA 7:2V");
        healthyDevice = server.AddVirtual("JORVA 9N22");
        server.Adapter().SynchronizeDeviceList();
        for (auto const& frame : server.Adapter().GetAllFrames())
        {
            (frame->GetDeviceID() == busyDevice ? busy : healthy) = frame;
        }
        ASSERT_TRUE(busy && healthy);
        busyChannels = busy->GetChannels();
        busyChannel = busyChannels.at(0);
        healthyChannel = healthy->GetChannels().at(0);
        otherHealthyChannel = healthy->GetChannels().at(1);
    }

    Common::RequestResult Get(std::string const& path) { return server.Layer().Get("/ntal/" + path); }
    // The entries of a list of documents that belong to the busy frame: the
    // frame's own and its channels'.
    json EntriesOf(std::string const& list) const
    {
        json entries = json::array();
        for (auto const& entry : json::parse(list))
        {
            auto const id = entry.at("id").get<std::string>();
            bool const ofBusy =
                id == busy->GetID() || std::any_of(busyChannels.begin(), busyChannels.end(),
                                                   [&](auto const& channel) { return channel->GetID() == id; });
            if (ofBusy)
            {
                entries.push_back(entry);
            }
        }
        return entries;
    }
    Common::RequestResult Put(std::string const& path, json const& body)
    {
        return server.Layer().Put("/ntal/" + path, body.dump());
    }

    ServerRig server;
    Common::DeviceID busyDevice;
    Common::DeviceID healthyDevice;
    std::shared_ptr<NTAL::INTALFrame> busy;
    std::shared_ptr<NTAL::INTALFrame> healthy;
    std::vector<std::shared_ptr<NTAL::INTALChannel>> busyChannels;
    std::shared_ptr<NTAL::INTALChannel> busyChannel;
    std::shared_ptr<NTAL::INTALChannel> healthyChannel;
    std::shared_ptr<NTAL::INTALChannel> otherHealthyChannel;
};

TEST_F(BusyFrame, OtherFramesAndTheListsAnswerWhileItsDeviceIsHeld)
{
    // The lists read each frame once while nothing holds it.
    auto const frames = Get("frames");
    auto const channels = Get("channels");
    auto const busyList = Get("frames/" + busy->GetID() + "/channels");
    ASSERT_EQ(frames.code, 0);
    ASSERT_EQ(channels.code, 0);
    bool const wasMuted = json::parse(busyList.body).at(0).at("mute").get<bool>();

    // Declared before the holder, so that a failed check releases the device
    // before these wait for the requests.
    std::vector<std::future<Common::RequestResult>> answers;
    std::future<Common::RequestResult> ownFrame;
    std::future<Common::RequestResult> write;
    DeviceHolder holder(*busy, [&] { busyChannel->FromJSON({{"mute", !wasMuted}}); });
    auto const healthyPath = "frames/" + healthy->GetID() + "/channels/" + otherHealthyChannel->GetID();
    struct Request
    {
        std::string name;
        std::function<Common::RequestResult()> send;
    };
    std::vector<Request> const requests{
        {"GET frames", [&] { return Get("frames"); }},
        {"GET channels", [&] { return Get("channels"); }},
        {"GET the busy frame's channels", [&] { return Get("frames/" + busy->GetID() + "/channels"); }},
        {"GET the healthy frame", [&] { return Get("frames/" + healthy->GetID()); }},
        {"GET a healthy channel", [&] { return Get("channels/" + healthyChannel->GetID()); }},
        {"GET one below its frame", [&] { return Get(healthyPath); }},
        {"PUT a healthy channel", [&] { return Put("channels/" + healthyChannel->GetID(), {{"mute", true}}); }},
        {"PUT one below its frame", [&] { return Put(healthyPath, {{"mute", true}}); }},
        {"GET the busy channel's impedances", [&] { return Get("impedances/" + busyChannel->GetID()); }},
        {"GET the sweep export", [&] { return Get("api/export_impedance_sweeps"); }},
        {"GET all frames are synced", [&] { return Get("api/all_frames_are_synced"); }},
    };
    for (auto const& request : requests)
    {
        answers.push_back(std::async(std::launch::async, request.send));
    }
    for (std::size_t index = 0; index < requests.size(); ++index)
    {
        SCOPED_TRACE(requests[index].name);
        ASSERT_EQ(answers[index].wait_for(AnswerWait), std::future_status::ready) << "waited for the held device";
        auto const answer = answers[index].get();
        EXPECT_EQ(answer.code, 0) << answer.body;
        if (index < 3)
        {
            // The busy frame's entries as they were before it was taken (the
            // healthy frame's may change meanwhile: the writes run beside).
            auto const before = index == 0 ? frames.body : index == 1 ? channels.body : busyList.body;
            EXPECT_EQ(EntriesOf(answer.body), EntriesOf(before));
        }
    }

    // About the busy frame itself: its document and a write to it wait for
    // it (a quiet window that shows they have not been answered yet).
    ownFrame = std::async(std::launch::async, [&] { return Get("frames/" + busy->GetID()); });
    write = std::async(std::launch::async,
                            [&] { return Put("channels/" + busyChannel->GetID(), {{"mute", wasMuted}}); });
    EXPECT_EQ(ownFrame.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);
    holder.Release();
    EXPECT_EQ(ownFrame.get().code, 0);
    auto const written = write.get();
    ASSERT_EQ(written.code, 0) << written.body;
    EXPECT_EQ(json::parse(written.body).at("mute"), wasMuted);

    // Free again: the lists read it as it is now.
    auto const after = json::parse(Get("frames/" + busy->GetID() + "/channels").body);
    EXPECT_EQ(after.at(0).at("mute"), wasMuted);
    EXPECT_EQ(json::parse(Get("channels/" + healthyChannel->GetID()).body).at("mute"), true);
    EXPECT_EQ(json::parse(Get(healthyPath).body).at("mute"), true);
}

// A frame is recorded when it is made: a list that finds its device held
// before anything read the frame shows it as made, without waiting.
TEST_F(BusyFrame, AFrameNeverReadIsListedWithoutWaiting)
{
    std::vector<std::future<Common::RequestResult>> lists;
    DeviceHolder holder(*busy);
    for (auto const* path : {"frames", "channels"})
    {
        lists.push_back(std::async(std::launch::async, [&, path] { return Get(path); }));
    }
    for (auto& list : lists)
    {
        ASSERT_EQ(list.wait_for(AnswerWait), std::future_status::ready) << "waited for the held device";
        auto const answer = list.get();
        ASSERT_EQ(answer.code, 0) << answer.body;
        EXPECT_FALSE(EntriesOf(answer.body).empty());
    }
}

// After a write of a request or a job to a frame or its channels, the lists
// that find its device held show the write, not the document recorded before
// it (a frame's name reaches its channels' documents too). Each write comes
// after the lists have recorded the frame as it was.
TEST_F(BusyFrame, ListsShowTheLastWriteWhileTheDeviceIsHeld)
{
    int job = 0;
    auto const startJob = [&](json body) {
        body["id"] = ++job;
        return server.Layer().Post("/ntal/api/job/start", body.dump());
    };
    // The busy frame's entries of a list, by ID.
    auto const entries = [&](std::string const& list) {
        std::map<std::string, json> byID;
        for (auto const& entry : EntriesOf(Get(list).body))
        {
            byID[entry.at("id").get<std::string>()] = entry;
        }
        return byID;
    };
    struct Case
    {
        char const* name;
        std::function<Common::RequestResult(bool wasMuted)> write;
        // The list to read, and what the busy frame's entries must show.
        char const* list;
        std::function<void(std::map<std::string, json> const& entries, bool wasMuted)> check;
    };
    std::vector<Case> const cases{
        {"a mute job", [&](bool wasMuted) {
             return startJob({{"method", "set_mute"}, {"frame_id", std::stoi(busy->GetID())},
                              {"channel_id", std::stoi(busyChannel->GetID())}, {"mute", wasMuted ? 0 : 1}});
         },
         "channels",
         [&](auto const& entries, bool wasMuted) {
             EXPECT_EQ(entries.at(busyChannel->GetID()).at("mute"), !wasMuted);
         }},
        {"a PUT of the frame's name", [&](bool) { return Put("frames/" + busy->GetID(), {{"name", "Renamed"}}); },
         "channels",
         [&](auto const& entries, bool) {
             for (auto const& channel : busyChannels)
             {
                 EXPECT_EQ(entries.at(channel->GetID()).at("frame_name"), "Renamed") << channel->GetID();
             }
         }},
        {"a dissociation job", [&](bool) {
             EXPECT_EQ(Put("frames/" + busy->GetID(), {{"__origin__", "esp"}}).code, 0);
             return startJob({{"method", "dissoc"}, {"frame_id", std::stoi(busy->GetID())}});
         },
         "frames",
         [&](auto const& entries, bool) { EXPECT_EQ(entries.at(busy->GetID()).at("__origin__"), "discovery"); }},
    };
    for (auto const& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        auto const before = entries(testCase.list);
        bool const wasMuted = entries("channels").at(busyChannel->GetID()).at("mute").get<bool>();
        auto const written = testCase.write(wasMuted);
        ASSERT_EQ(written.code, 0) << written.body;

        std::future<std::map<std::string, json>> list;
        DeviceHolder holder(*busy);
        list = std::async(std::launch::async, [&] { return entries(testCase.list); });
        ASSERT_EQ(list.wait_for(AnswerWait), std::future_status::ready) << "waited for the held device";
        auto const shown = list.get();
        ASSERT_EQ(shown.size(), before.size());
        testCase.check(shown, wasMuted);
    }
}
} // namespace
