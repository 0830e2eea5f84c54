#include <Common/TolvoSubscriptionManager.h>

#include "SubscriptionFixture.h"

#include <DeviceLayer/DeviceManagerEvents.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Fakes::RecordingHandler;
using namespace std::chrono_literals;

// Runs the bodies on threads of their own and waits for all of them at most
// `limit`; a run that does not finish is a deadlock, which cannot be joined,
// so the process ends with a message.
template <typename... Bodies>
void RunBounded(std::chrono::seconds limit, Bodies... bodies)
{
    std::mutex mutex;
    std::condition_variable done;
    int running = sizeof...(Bodies);
    std::vector<std::thread> threads;
    (threads.emplace_back([&, bodies] {
         bodies();
         std::lock_guard const lock(mutex);
         --running;
         done.notify_all();
     }),
     ...);
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, limit, [&] { return running == 0; }))
    {
        std::fprintf(stderr, "Threads still running after %lld s: deadlock\n", static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    for (auto& thread : threads)
    {
        thread.join();
    }
}

class SubscriptionManagerThreadTest : public ::testing::Test, protected Fakes::SubscriptionFixture
{
protected:
    std::shared_ptr<Common::IDevice> device = AddDevice();
    Common::DeviceInstanceEntry active = device->GetActiveInstance();
};

// A publisher holds the device's mutex (as an item transfer or a PUT does)
// while another thread subscribes and unsubscribes events of the same device,
// each time making and removing an OCA subscription.
TEST_F(SubscriptionManagerThreadTest, PublishingUnderTheDeviceLockRacesSubscribing)
{
    constexpr int rounds = 400;
    auto const listener = std::make_shared<RecordingHandler>();
    auto const churner = std::make_shared<RecordingHandler>();
    Manager().Subscribe(InstanceEvent(*device, active, 4096), listener);
    auto const updateID = Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID());
    Manager().Subscribe(updateID, listener);

    // The publisher keeps going until the subscriber is through, so the two
    // overlap however the threads are scheduled.
    std::atomic<bool> subscriberDone{false};
    std::atomic<bool> publisherStarted{false};
    int published = 0;
    RunBounded(
        60s,
        [&] {
            while (published < rounds || !subscriberDone)
            {
                std::lock_guard const lock(*device->GetMutex());
                publisherStarted = true;
                RaiseOcaEvent(*device, active, 4096);
                RaiseOcaEvent(*device, active, 4097);
                auto const event = std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(device->GetDeviceID());
                Manager().Publish(updateID, event);
                ++published;
            }
        },
        [&] {
            while (!publisherStarted)
            {
                std::this_thread::yield();
            }
            for (int i = 0; i < rounds; ++i)
            {
                Manager().Subscribe(InstanceEvent(*device, active, 4097), churner);
                Manager().Unsubscribe(InstanceEvent(*device, active, 4097), churner);
            }
            subscriberDone = true;
        });

    EXPECT_EQ(listener->count, 2 * published);
    auto const oca = OcaManager(active);
    EXPECT_EQ(oca->adds, 1 + rounds);
    EXPECT_EQ(oca->removes, rounds);
    EXPECT_EQ(oca->Count(), 1u);
}

// Threads that subscribe the same new event at once end with one proxy in
// the instance, and every handler receives the event once.
TEST_F(SubscriptionManagerThreadTest, ConcurrentFirstSubscriptionsShareOneProxy)
{
    constexpr int threads = 4;
    constexpr int rounds = 100;
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<std::shared_ptr<RecordingHandler>> handlers;
        for (int i = 0; i < threads; ++i)
        {
            handlers.push_back(std::make_shared<RecordingHandler>());
        }
        auto const id = InstanceEvent(*device, active, 4097);
        auto subscribe = [&](int i) { return [&, i] { Manager().Subscribe(id, handlers[i]); }; };
        RunBounded(60s, subscribe(0), subscribe(1), subscribe(2), subscribe(3));

        auto const oca = OcaManager(active);
        ASSERT_EQ(oca->Count(), 1u);
        RaiseOcaEvent(*device, active, 4097);
        for (auto const& handler : handlers)
        {
            ASSERT_EQ(handler->count, 1);
            Manager().Unsubscribe(id, handler);
        }
        ASSERT_EQ(oca->Count(), 0u);
        ASSERT_EQ(oca->adds - oca->removes, 0);
    }
}
} // namespace
