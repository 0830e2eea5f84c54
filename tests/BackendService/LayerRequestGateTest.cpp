#include "LayerRequestGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Common::Detail
{
namespace
{
using namespace std::chrono_literals;

// Requests that block until released, noting the order they started in and
// the thread each ran on.
struct HeldRequests
{
    LayerRequestGate::Request Make(int number)
    {
        return [this, number] {
            std::unique_lock lock(mutex);
            started.push_back(number);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
            changed.wait_for(lock, 10s, [&] { return released > 0; });
            --released;
        };
    }
    bool WaitStarted(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return started.size() >= count; });
    }
    void Release(int count)
    {
        std::lock_guard lock(mutex);
        released += count;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;
    std::vector<std::thread::id> threads;
    int released = 0;
};

// With two places, the third and fourth requests wait without a thread of
// their own: their callers return at once, and each runs, in arrival order,
// on the thread of a request that ended.
TEST(LayerRequestGate, RequestsBeyondItsPlacesWaitWithoutAThread)
{
    LayerRequestGate gate(2);
    HeldRequests requests;
    std::thread first([&] { gate.Run(requests.Make(1)); });
    ASSERT_TRUE(requests.WaitStarted(1));
    std::thread second([&] { gate.Run(requests.Make(2)); });
    ASSERT_TRUE(requests.WaitStarted(2));
    // Queued: the callers come back while both places are taken.
    gate.Run(requests.Make(3));
    gate.Run(requests.Make(4));
    EXPECT_EQ(gate.Running(), 2U);
    {
        std::lock_guard lock(requests.mutex);
        EXPECT_EQ(requests.started, (std::vector<int>{1, 2}));
    }

    requests.Release(1);
    ASSERT_TRUE(requests.WaitStarted(3));
    EXPECT_EQ(gate.Running(), 2U);
    requests.Release(3);
    first.join();
    second.join();
    EXPECT_EQ(gate.Running(), 0U);
    std::lock_guard lock(requests.mutex);
    EXPECT_EQ(requests.started, (std::vector<int>{1, 2, 3, 4}));
    // The queued ones ran on the threads of requests that had ended.
    for (std::size_t queued : {2U, 3U})
    {
        EXPECT_TRUE(requests.threads[queued] == requests.threads[0] || requests.threads[queued] == requests.threads[1]);
    }
}

// A request that throws ends its turn only: the place is used again.
TEST(LayerRequestGate, AFailingRequestLeavesItsPlace)
{
    LayerRequestGate gate(1);
    gate.Run([] { throw std::runtime_error("refused"); });
    EXPECT_EQ(gate.Running(), 0U);
    bool ran = false;
    gate.Run([&] { ran = true; });
    EXPECT_TRUE(ran);
    // No place at all still means one.
    LayerRequestGate none(0);
    none.Run([&] { ran = false; });
    EXPECT_FALSE(ran);
}
} // namespace
} // namespace Common::Detail
