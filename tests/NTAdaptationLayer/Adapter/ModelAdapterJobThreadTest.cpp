// The model adapter's jobs between threads, on fake frames in front of fake
// devices: job registrations at the same moment, and an association while an
// update worker applies replies to both devices' instances under their
// device locks. Bounded in count; run under ThreadSanitizer too.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "AdapterRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Testing::AdapterRig;

TEST(JobThreads, RegistrationsAtTheSameMomentGetDistinctIDs)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    std::vector<std::vector<std::int32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
    {
        threads.emplace_back([&taken, thread] {
            for (int registration = 0; registration < kEach; ++registration)
            {
                taken[static_cast<std::size_t>(thread)].push_back(NTAL::TolvoModelAdapter::RegisterJob());
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    std::set<std::int32_t> ids;
    for (auto const& list : taken)
    {
        ids.insert(list.begin(), list.end());
    }
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
    // One run of consecutive numbers.
    EXPECT_EQ(*ids.rbegin() - *ids.begin(), kThreads * kEach - 1);
}

TEST(JobThreads, AnAssociationWhileTheUpdateWorkerAppliesReplies)
{
    constexpr int kRounds = 50;
    AdapterRig rig;
    std::shared_ptr<Fakes::FakeDevice> const devices[] = {rig.ManageWithInstance(AdapterRig::Device(1)),
                                                          rig.ManageWithInstance(AdapterRig::Device(2))};
    rig.adapter.SynchronizeDeviceList();
    auto const frame = rig.adapter.FindFrame(rig.Frame(AdapterRig::Device(1)).GetID());
    auto const partner = rig.adapter.FindFrame(rig.Frame(AdapterRig::Device(2)).GetID());
    ASSERT_TRUE(frame && partner);

    std::atomic<bool> running = true;
    std::atomic<int> replies = 0;
    std::thread worker([&] {
        // As the layer's update workers do: each instance changed under its
        // own device's lock.
        while (running)
        {
            for (auto const& device : devices)
            {
                std::lock_guard const lock(*device->GetMutex());
                device->GetActiveInstance().instance->Recall({'r', 'e', 'p', 'l', 'y'});
                ++replies;
            }
        }
    });
    for (int round = 0; round < kRounds; ++round)
    {
        {
            std::lock_guard const lock(*rig.adapter.GetMutex());
            rig.adapter.AssociateFrames(frame, partner);
        }
        rig.Manager().ManageDevice(AdapterRig::Device(1));
    }
    // Until the worker has run beside the associations.
    while (replies < 2 * kRounds)
    {
        std::this_thread::yield();
    }
    running = false;
    worker.join();
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).refreshes.load(), kRounds);
}
} // namespace
