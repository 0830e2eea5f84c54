// The subscription manager with publishers on three threads that hold the
// device's lock in turn, as update workers, HTTP threads and the frame-event
// thread do, while a fourth thread subscribes and unsubscribes handlers
// (some of which die subscribed) without it: every change reaches the
// handler that stays subscribed exactly once, and the table ends clean. Run
// under ThreadSanitizer as well.

#include <VellExtension/Items/VellSubscriptionManager.h>

#include <VellExtension/Items/VellProperty.h>

#include <Fakes/OcaEventHandler.h>
#include <Fakes/VellDeviceInstance.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Fakes::RecordingOcaEventHandler;
namespace Status = OCAModel::OcaStatusCode;

TEST(VellSubscriptionManagerThreads, PublishersUnderTheDeviceLockRaceSubscriptions)
{
    constexpr int Publishers = 3;
    constexpr int ChangesEach = 2000;
    constexpr std::uint32_t FirstEmitter = 4100;
    OCAModel::OcaEventID const PropertyChanged{1, 1};

    Fakes::FakeVellDeviceInstance device(0, "VIRTUAL_1");
    auto& manager = *device.GetSubscriptionManager();
    std::recursive_mutex deviceLock;
    auto const steady = std::make_shared<RecordingOcaEventHandler>();
    for (int publisher = 0; publisher < Publishers; ++publisher)
    {
        ASSERT_EQ(manager.AddSubscription({FirstEmitter + publisher, PropertyChanged}, steady, {}), Status::OK);
    }

    std::atomic<bool> publishing{true};
    std::atomic<int> churned{0};
    std::thread subscriber([&] {
        int round = 0;
        while (publishing.load())
        {
            OCAModel::OcaEvent const event{FirstEmitter + round % Publishers, PropertyChanged};
            auto const passing = std::make_shared<RecordingOcaEventHandler>();
            auto dying = std::make_shared<RecordingOcaEventHandler>();
            EXPECT_EQ(manager.AddSubscription(event, passing, {1}), Status::OK);
            EXPECT_EQ(manager.AddSubscription(event, dying, {2}), Status::OK);
            EXPECT_EQ(manager.AddSubscription(event, passing, {3}), Status::OK);
            dying.reset();
            EXPECT_EQ(manager.RemoveSubscription(event, passing), Status::OK);
            ++round;
            ++churned;
        }
    });

    std::vector<std::thread> publishers;
    for (int publisher = 0; publisher < Publishers; ++publisher)
    {
        publishers.emplace_back([&, publisher] {
            VellExtension::VellProperty<int> value(FirstEmitter + publisher, {5, 1}, device);
            for (int change = 1; change <= ChangesEach; ++change)
            {
                std::lock_guard const lock(deviceLock);
                value.Set(change);
            }
        });
    }
    for (auto& publisher : publishers)
    {
        publisher.join();
    }
    publishing = false;
    subscriber.join();

    EXPECT_GT(churned.load(), 0);
    EXPECT_EQ(steady->Count(), static_cast<std::size_t>(Publishers * ChangesEach));
    // One more change of each sweeps out whatever died subscribed.
    for (int publisher = 0; publisher < Publishers; ++publisher)
    {
        std::lock_guard const lock(deviceLock);
        manager.PublishEvent(std::make_shared<OCAModel::OcaEventData>(FirstEmitter + publisher, PropertyChanged));
        EXPECT_EQ(manager.GetEntryCount({FirstEmitter + publisher, PropertyChanged}), 1u);
    }
    EXPECT_EQ(manager.GetEventCount(), static_cast<std::size_t>(Publishers));
}
} // namespace
