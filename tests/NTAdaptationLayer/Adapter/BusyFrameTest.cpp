// The "ntal" face while another thread holds one frame's device for a long
// time, as an update does while it waits for a silent amplifier: requests
// about the other frame and the lists answer without waiting for it, the
// lists showing the busy frame as it was before that thread took it; a
// request about the busy frame itself, and a write to it, wait for it. On
// the server's own backend with real frames of virtual devices; run under
// ThreadSanitizer too.

#include <NTAL/Adapter/TolvoModelAdapter.h>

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
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using nlohmann::json;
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
            bool const ofBusy = id == busy->GetID() || std::any_of(busyChannels.begin(), busyChannels.end(), [&](auto const& channel) {
                return channel->GetID() == id;
            });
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

// Holds the busy frame's device from construction to Release, having
// changed the busy channel's mute half-way, as an update changes values
// before it waits.
class Holder
{
public:
    Holder(NTAL::INTALFrame& frame, NTAL::INTALChannel& channel, bool mute)
        : thread_([&frame, &channel, mute, this] {
              auto const device = frame.GetDevice().lock();
              std::lock_guard const lock(*device->GetMutex());
              channel.FromJSON({{"mute", mute}});
              changed_.set_value();
              release_.get_future().wait();
          })
    {
        changed_.get_future().wait();
    }
    ~Holder() { Release(); }

    void Release()
    {
        if (thread_.joinable())
        {
            release_.set_value();
            thread_.join();
        }
    }

private:
    std::promise<void> changed_;
    std::promise<void> release_;
    std::thread thread_;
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
    Holder holder(*busy, *busyChannel, !wasMuted);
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

TEST_F(BusyFrame, AFrameNeverReadWhileFreeIsWaitedForOnce)
{
    // Nothing recorded yet: the list has nothing else to show for it.
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        std::lock_guard const lock(*busy->GetDevice().lock()->GetMutex());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto list = std::async(std::launch::async, [&] { return Get("frames"); });
    EXPECT_EQ(list.wait_for(300ms), std::future_status::timeout);
    release.set_value();
    holder.join();
    EXPECT_EQ(list.get().code, 0);
}
} // namespace
