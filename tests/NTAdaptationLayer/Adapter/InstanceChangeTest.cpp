// A request about one channel whose amplifier comes back Online while the
// request runs: the device layer activates the fresh instance and deletes the
// old one, whose objects go with it, and the frame rebinds to the fresh one,
// building its channels anew, all under the device's lock on the thread that
// brought the amplifier back. The request is answered as if it came before
// that change or after it, never with a failure of an old channel's property
// that no longer exists. The change comes at either of two moments of the
// request's step on the channel (the look-up, under the adapter mutex, has
// found the channel already):
//   - before the step takes the device: the step acts on the fresh instance;
//   - right after the step checked that the frame follows the device's active
//     instance, from another thread, as the device layer's own: it waits for
//     the step, which acts on the instance it checked, and the next request
//     acts on the fresh one.
// Real frames and channels on fake frame trees; the fake device tells the
// test when the step takes its lock and checks its active instance. Run under
// ThreadSanitizer too.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "FrameRig.h"

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Frame/NTALFrame.h>

#include <Fakes/DeviceLayer.h>
#include <Common/SubscriptionIdentifiers.h>
#include <DeviceLayer/DeviceManagerEvents.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using nlohmann::json;

constexpr char const* FreshInstanceID = "00000000-0000-0000-0000-0000000000b2";
constexpr char const* Channel = "Dev.Channels.0";
// Far longer than any step here takes but one that waits for the held device.
constexpr auto kHeldAtMost = std::chrono::seconds(10);

// When the change of instance comes, counted from the step's start.
enum class Moment
{
    BeforeTheStepTakesTheDevice,
    RightAfterTheStepsCheck,
    // Another thread holds the device from before the step and makes the
    // change, letting the device go, when the step asks for the device's
    // lock for the n-th time (a list tries it for the frame, then for each
    // channel): that ask finds it free.
    WhileHeldUntilTheNthAsk,
};

class ChannelRequestMeetsAFreshInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old instance's channel is unmuted, the fresh one's muted: a
        // read shows which it was answered from.
        rig.Object<Fakes::FakeBooleanActuator>(std::string(Channel) + ".Mute").setting.value = false;
        fresh = rig.device.device->AddInstance(FreshInstanceID, Common::DeviceInstanceClassification::Incoming);
        freshTree = std::make_unique<Testing::FrameTree>(fresh);
        Testing::FrameRig::LayOut(*freshTree, {});
        freshTree->Object<Fakes::FakeBooleanActuator>(std::string(Channel) + ".Mute").setting.value = true;

        adapter.SynchronizeDeviceList();
        auto const frames = adapter.GetAllFrames();
        ASSERT_EQ(frames.size(), 1U);
        frame = frames.front();
        channelID = frame->GetChannels().at(0)->GetID();
        rig.device.device->observer = [this](std::string_view call) { Observe(call); };
    }

    void TearDown() override
    {
        rig.device.device->observer = nullptr;
        if (switcher.joinable())
        {
            switcher.join();
        }
    }

    // The writes the old instance's mute had taken when it went.
    std::vector<std::string> const& OldMuteCalls() const { return oldMuteCalls; }
    Fakes::FakeBooleanActuator& FreshMute() const
    {
        return freshTree->Object<Fakes::FakeBooleanActuator>(std::string(Channel) + ".Mute");
    }

    // Makes the change come at `moment` of the step that runs next on this
    // thread.
    void ChangeAt(Moment moment, int nthAsk = 0)
    {
        stepThread = std::this_thread::get_id();
        changeAt = moment;
        changeAtAsk = nthAsk;
        if (moment == Moment::WhileHeldUntilTheNthAsk)
        {
            HoldTheDevice();
        }
        armed = true;
    }

    // Waits for the change (a change that waited for the step ends once the
    // step has let the device go).
    void WaitForTheChange()
    {
        if (switcher.joinable())
        {
            switcher.join();
        }
    }

    bool Changed() const { return changed; }
    // Whether the change found the device held, by the step, and so waited
    // for it. The changing thread records it itself: read after the step,
    // whether the change has been made would tell only which thread the
    // scheduler ran first once the step let the device go.
    bool TheChangeWaitedForTheDevice() const { return waitedForTheDevice; }

private:
    void Observe(std::string_view call)
    {
        if (!armed || std::this_thread::get_id() != stepThread)
        {
            return;
        }
        if (changeAt == Moment::WhileHeldUntilTheNthAsk)
        {
            if (call == "GetMutex" && ++asks == changeAtAsk)
            {
                armed = false;
                go.set_value();
                released.get_future().wait();
            }
            return;
        }
        if (call == "GetActiveInstance")
        {
            checked = true;
            return;
        }
        if (call == "GetMutex" && (changeAt == Moment::BeforeTheStepTakesTheDevice || checked))
        {
            armed = false;
            StartTheChange();
        }
    }

    // The change on a thread of its own, as the device layer makes it; the
    // step goes on once the change has been made or is waiting for the
    // device's lock.
    void StartTheChange()
    {
        std::promise<void> reached;
        auto const waitingOrDone = reached.get_future();
        switcher = std::thread([this, reached = std::move(reached)]() mutable {
            auto& mutex = rig.Mutex();
            if (!mutex.try_lock())
            {
                waitedForTheDevice = true;
                reached.set_value();
                mutex.lock();
                Change();
                mutex.unlock();
                return;
            }
            Change();
            mutex.unlock();
            reached.set_value();
        });
        waitingOrDone.wait();
    }

    // The device held on a thread of its own until the step's n-th ask (or,
    // should the step wait for the device instead, a while); then the
    // change, and the device is let go.
    void HoldTheDevice()
    {
        std::promise<void> holding;
        auto const held = holding.get_future();
        switcher = std::thread([this, holding = std::move(holding)]() mutable {
            auto& mutex = rig.Mutex();
            mutex.lock();
            holding.set_value();
            go.get_future().wait_for(kHeldAtMost);
            Change();
            mutex.unlock();
            released.set_value();
        });
        held.wait();
    }

    // Under the device's lock: the fresh instance becomes the active one, the
    // old one is deleted (its channel's objects go with it), and the
    // activation is announced, on which the frame rebinds.
    void Change()
    {
        auto& entries = rig.device.device->entries;
        for (auto& entry : entries)
        {
            if (entry.instance == fresh)
            {
                entry.classification = Common::DeviceInstanceClassification::Active;
            }
        }
        entries.erase(entries.begin());
        oldMuteCalls = rig.Object<Fakes::FakeBooleanActuator>(std::string(Channel) + ".Mute").calls;
        for (char const* object : {".Mute", ".Attenuation", ".Label"})
        {
            rig.tree.Vanish(std::string(Channel) + object);
        }
        rig.backend.subscriptions.Publish(
            Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(),
            std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
                rig.device.DeviceID(), Common::DeviceInstanceIDFromString(FreshInstanceID), rig.device.instanceID));
        changed = true;
    }

protected:
    Testing::FrameRig rig;
    std::shared_ptr<Fakes::FakeDeviceInstance> fresh;
    std::unique_ptr<Testing::FrameTree> freshTree;
    NTAL::TolvoModelAdapter adapter{
        rig.backend.services,
        [this](auto const& generator, auto const& deviceID) {
            return NTAL::NTALFrame::Create(rig.backend.services, generator, deviceID);
        },
        [](auto const&, auto const&) { return std::shared_ptr<NTAL::INTALFrame>(); }};
    std::shared_ptr<NTAL::INTALFrame> frame;
    std::string channelID;

private:
    std::atomic<bool> armed = false;
    std::atomic<bool> checked = false;
    std::atomic<bool> changed = false;
    std::atomic<bool> waitedForTheDevice = false;
    int changeAtAsk = 0;
    int asks = 0;
    std::promise<void> go;
    std::promise<void> released;
    std::vector<std::string> oldMuteCalls;
    Moment changeAt = Moment::BeforeTheStepTakesTheDevice;
    std::thread::id stepThread;
    std::thread switcher;
};

// Each request about the channel, as its second step runs it on what its
// look-up found.
struct Request
{
    // As a test's name, and the request it stands for.
    char const* name;
    char const* request;
    // Whether it writes false to the channel's mute (else it reads it).
    bool writes;
    std::function<json(NTAL::TolvoModelAdapter&, NTAL::TolvoModelAdapter::FrameChannel const&,
                       std::string const& channelID)>
        step;
    std::function<NTAL::TolvoModelAdapter::FrameChannel(NTAL::TolvoModelAdapter&, std::string const& frameID,
                                                        std::string const& channelID)>
        lookUp;
};

json SetMuteJob(std::string const& frameID, std::string const& channelID)
{
    return {{"id", 7}, {"method", "set_mute"}, {"frame_id", std::stoi(frameID)}, {"channel_id", std::stoi(channelID)},
            {"mute", 0}};
}

Request const kRequests[] = {
    {"GetChannel", "GET /ntal/channels/{id}", false,
     [](auto& adapter, auto const& found, auto const& channelID) { return adapter.GetChannel(found, channelID); },
     [](auto& adapter, auto const&, auto const& channelID) { return adapter.LookUpChannel(channelID); }},
    {"GetFrameChannel", "GET /ntal/frames/{id}/channels/{id}", false,
     [](auto& adapter, auto const& found, auto const& channelID) {
         return adapter.GetFrameChannel(found, channelID);
     },
     [](auto& adapter, auto const& frameID, auto const&) { return adapter.LookUpFrame(frameID); }},
    {"PutChannel", "PUT /ntal/channels/{id}", true,
     [](auto& adapter, auto const& found, auto const& channelID) {
         return adapter.PutChannel(found, channelID, R"({"mute":false})");
     },
     [](auto& adapter, auto const&, auto const& channelID) { return adapter.LookUpChannel(channelID); }},
    {"PostChannel", "POST /ntal/channels", true,
     [](auto& adapter, auto const& found, auto const& channelID) {
         return adapter.PostChannel(found, json{{"device_id", channelID}, {"mute", false}});
     },
     [](auto& adapter, auto const&, auto const& channelID) { return adapter.LookUpChannel(channelID); }},
    {"SetMuteJob", "job set_mute", true,
     [](auto& adapter, auto const& found, auto const& channelID) {
         adapter.RunFrameJob(found, SetMuteJob(found.frame->GetID(), channelID));
         return json();
     },
     [](auto& adapter, auto const& frameID, auto const& channelID) {
         return adapter.LookUpJobFrame(SetMuteJob(frameID, channelID));
     }},
};

void PrintTo(Request const& request, std::ostream* out)
{
    *out << request.request;
}

std::string RequestName(::testing::TestParamInfo<Request> const& info)
{
    return info.param.name;
}

// The lists of a frame's channels and of every channel, each with the first
// channel's document first.
Request const kLists[] = {
    {"GetFrameChannels", "GET /ntal/frames/{id}/channels", false,
     [](auto& adapter, auto const& found, auto const&) {
         return adapter.GetFrameChannels(found.frame->GetID()).at(0);
     },
     [](auto& adapter, auto const& frameID, auto const&) { return adapter.LookUpFrame(frameID); }},
    {"GetChannelList", "GET /ntal/channels", false,
     [](auto& adapter, auto const&, auto const&) { return adapter.GetChannelList().at(0); },
     [](auto& adapter, auto const& frameID, auto const&) { return adapter.LookUpFrame(frameID); }},
};

// A write reached the fresh instance's mute; a read shows it (muted).
void ExpectServedByTheFreshInstance(Fakes::FakeBooleanActuator const& freshMute, Request const& request,
                                    json const& answer)
{
    if (request.writes)
    {
        EXPECT_FALSE(freshMute.setting.value);
        EXPECT_FALSE(freshMute.calls.empty());
    }
    else
    {
        EXPECT_EQ(answer.at("mute"), true);
    }
}

class ChangeBeforeTheStep : public ChannelRequestMeetsAFreshInstance,
                            public ::testing::WithParamInterface<Request>
{
};

// The step finds the frame rebound: it asks the fresh instance's channel.
TEST_P(ChangeBeforeTheStep, TheStepActsOnTheFreshInstance)
{
    auto const& request = GetParam();
    auto const found = request.lookUp(adapter, frame->GetID(), channelID);
    ChangeAt(Moment::BeforeTheStepTakesTheDevice);
    json answer;
    ASSERT_NO_THROW(answer = request.step(adapter, found, channelID));
    WaitForTheChange();
    ASSERT_TRUE(Changed());
    ExpectServedByTheFreshInstance(FreshMute(), request, answer);
    EXPECT_TRUE(OldMuteCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, ChangeBeforeTheStep, ::testing::ValuesIn(kRequests),
                         RequestName);
INSTANTIATE_TEST_SUITE_P(Lists, ChangeBeforeTheStep, ::testing::ValuesIn(kLists),
                         RequestName);

class ChangeRightAfterTheCheck : public ChannelRequestMeetsAFreshInstance,
                                 public ::testing::WithParamInterface<Request>
{
};

// The change waits for the step, which is answered from the instance it
// checked; the next request is answered from the fresh one.
TEST_P(ChangeRightAfterTheCheck, TheStepComesBeforeTheChange)
{
    auto const& request = GetParam();
    auto const found = request.lookUp(adapter, frame->GetID(), channelID);
    ChangeAt(Moment::RightAfterTheStepsCheck);
    json answer;
    ASSERT_NO_THROW(answer = request.step(adapter, found, channelID));
    WaitForTheChange();
    ASSERT_TRUE(Changed());
    EXPECT_TRUE(TheChangeWaitedForTheDevice());
    if (request.writes)
    {
        EXPECT_FALSE(OldMuteCalls().empty());
        EXPECT_TRUE(FreshMute().calls.empty());
    }
    else
    {
        EXPECT_EQ(answer.at("mute"), false);
    }

    auto const next = request.lookUp(adapter, frame->GetID(), channelID);
    ASSERT_NO_THROW(answer = request.step(adapter, next, channelID));
    ExpectServedByTheFreshInstance(FreshMute(), request, answer);
}

INSTANTIATE_TEST_SUITE_P(Requests, ChangeRightAfterTheCheck, ::testing::ValuesIn(kRequests),
                         RequestName);
INSTANTIATE_TEST_SUITE_P(Lists, ChangeRightAfterTheCheck, ::testing::ValuesIn(kLists),
                         RequestName);

class ChangeWhileTheDeviceIsBusy : public ChannelRequestMeetsAFreshInstance,
                                   public ::testing::WithParamInterface<std::tuple<Request, int>>
{
};

// A list that finds the device busy shows each channel as last recorded,
// and renders one whose lock it finds free again: whichever of its asks for
// the lock comes first after the change, it shows the frame's channels as
// they are after it, never an old channel that has gone.
TEST_P(ChangeWhileTheDeviceIsBusy, TheListShowsTheFreshChannels)
{
    auto const& [request, nthAsk] = GetParam();
    auto const found = request.lookUp(adapter, frame->GetID(), channelID);
    ChangeAt(Moment::WhileHeldUntilTheNthAsk, nthAsk);
    json answer;
    ASSERT_NO_THROW(answer = request.step(adapter, found, channelID));
    bool const changedDuringTheStep = Changed();
    WaitForTheChange();
    EXPECT_TRUE(changedDuringTheStep);
    EXPECT_EQ(answer.at("id"), channelID);
    EXPECT_EQ(answer.at("mute"), true);
}

INSTANTIATE_TEST_SUITE_P(Lists, ChangeWhileTheDeviceIsBusy,
                         ::testing::Combine(::testing::ValuesIn(kLists), ::testing::Values(1, 2, 3)),
                         [](auto const& info) {
                             return std::string(std::get<0>(info.param).name) + "_AtAsk" +
                                    std::to_string(std::get<1>(info.param));
                         });
} // namespace
