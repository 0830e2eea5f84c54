// The event proxy while its owner subscribes and unsubscribes on one thread
// and the device's changes are dispatched on another, as a channel's REST
// request and an update worker do. Run under ThreadSanitizer too.

#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>

#include "RecordingOwner.h"

#include <NTAL/Properties/INeskOcaProperty.h>
#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <Testing/FrameBackend.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
constexpr char const* GainRole = "Dev.Channels.1.Gain";
constexpr char const* MuteRole = "Dev.Channels.1.Mute";

TEST(NTALDeviceInstanceEventProxyThreadTest, DispatchRunsWhileTheOwnerSubscribesAndUnsubscribes)
{
    Testing::FrameBackend backend;
    auto& frame = backend.AddFrame();
    frame.tree.Add<Fakes::FakeGain>(GainRole);
    frame.tree.Add<Fakes::FakeBooleanActuator>(MuteRole);
    auto const cache = frame.tree.Cache();
    auto const gain = NTAL::CreateGainActuatorProperty("gain", GainRole, frame.tree.SharedInstance(), *cache);
    auto const mute = NTAL::CreateBooleanActuatorProperty("mute", MuteRole, frame.tree.SharedInstance(), *cache);
    auto const owner = std::make_shared<Testing::RecordingOwner>();
    auto const proxy =
        NTAL::NTALDeviceInstanceEventProxy::Create(backend.services, frame.DeviceID(), frame.instanceID, owner);
    // Numbers of the two objects, which the checks below use to tell which object calls may
    // appear.
    auto const gainNumber = frame.tree.Number(GainRole);
    auto const muteNumber = frame.tree.Number(MuteRole);
    // Mute stays watched throughout, so every change of it is dispatched.
    proxy->SubscribePropertyChanged(mute);

    // Both loops also stop at the deadline, so a stall ends the test within 20 seconds instead of
    // hanging it.
    constexpr int rounds = 300;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<bool> subscribing{true};
    // Toggles the gain wrapper and both numbers while the main thread publishes, so watches change
    // between and during dispatches.
    std::thread subscriber([&] {
        for (int i = 0; i < rounds && std::chrono::steady_clock::now() < deadline; ++i)
        {
            proxy->SubscribePropertyChanged(gain);
            proxy->SubscribeObjectNumber(gainNumber);
            proxy->SubscribeObjectNumber(muteNumber);
            proxy->UnsubscribePropertyChanged(gain);
            proxy->UnsubscribeObjectNumber(gainNumber);
            proxy->UnsubscribeObjectNumber(muteNumber);
        }
        subscribing = false;
    });
    int muteChanges = 0;
    // Each pass holds the device mutex the way an update worker does and publishes both objects
    // once; muteChanges counts the mute publishes.
    while (subscribing && std::chrono::steady_clock::now() < deadline)
    {
        std::lock_guard const lock(*frame.device->mutex);
        frame.tree.Publish(GainRole);
        frame.tree.Publish(MuteRole);
        ++muteChanges;
    }
    subscriber.join();

    int muteCalls = 0;
    for (auto const& call : owner->Take())
    {
        if (call == "property mute")
        {
            ++muteCalls;
        }
        else
        {
            // Calls for gain or for either number depend on timing, so only their kind is checked;
            // the count of mute wrapper calls must match exactly.
            EXPECT_TRUE(call == "property gain" || call == "object " + std::to_string(gainNumber) ||
                        call == "object " + std::to_string(muteNumber))
                << call;
        }
    }
    EXPECT_EQ(muteCalls, muteChanges);

    // Everything but mute was withdrawn.
    {
        // Every toggle ended with an unsubscribe, so a gain change now calls nothing, and Take
        // above emptied the record, so the count must be zero.
        std::lock_guard const lock(*frame.device->mutex);
        frame.tree.Publish(GainRole);
    }
    EXPECT_EQ(owner->Count(), 0u);
}
} // namespace
