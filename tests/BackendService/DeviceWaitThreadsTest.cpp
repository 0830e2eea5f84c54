#include "DeviceWaitThreads.h"

#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Common::Detail
{
namespace
{
using namespace std::chrono_literals;

// Jobs that block until all of them run at once: each needs a thread of its
// own, none runs on the caller's, and once they have ended the next burst
// takes the idle threads instead of new ones.
TEST(DeviceWaitThreads, EveryBlockedJobHasAThreadAndIdleThreadsAreTakenAgain)
{
    constexpr int kJobs = 8;
    DeviceWaitThreads threads(10s);
    for (int burst = 0; burst < 3; ++burst)
    {
        SCOPED_TRACE(testing::Message() << "burst " << burst);
        // The last burst's threads are back waiting.
        ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return threads.IdleThreads() == threads.Threads(); }));
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        int ended = 0;
        int timedOut = 0;
        std::set<std::thread::id> ranOn;
        for (int job = 0; job < kJobs; ++job)
        {
            threads.Post([&] {
                std::unique_lock lock(mutex);
                ranOn.insert(std::this_thread::get_id());
                ++running;
                changed.notify_all();
                if (!changed.wait_for(lock, 10s, [&] { return running >= kJobs; }))
                {
                    ++timedOut;
                }
                ++ended;
                changed.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return ended == kJobs; }));
        EXPECT_EQ(timedOut, 0);
        EXPECT_EQ(ranOn.size(), static_cast<std::size_t>(kJobs));
        EXPECT_EQ(ranOn.count(std::this_thread::get_id()), 0U);
        EXPECT_EQ(threads.Threads(), static_cast<std::size_t>(kJobs));
    }
}

TEST(DeviceWaitThreads, IdleThreadsEnd)
{
    DeviceWaitThreads threads(20ms);
    std::atomic<int> ran{0};
    for (int job = 0; job < 4; ++job)
    {
        threads.Post([&ran] { ++ran; });
    }
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return ran == 4 && threads.Threads() == 0; }));
    // And new ones come for new jobs.
    threads.Post([&ran] { ++ran; });
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return ran == 5; }));
}

// Posts from many threads while threads end as soon as they are idle: every
// job runs, once.
TEST(DeviceWaitThreads, JobsPostedWhileThreadsEndAllRunOnce)
{
    constexpr int kPosters = 4;
    constexpr int kEach = 50;
    DeviceWaitThreads threads(0ms);
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster)
    {
        posters.emplace_back([&] {
            for (int job = 0; job < kEach; ++job)
            {
                threads.Post([&ran] { ++ran; });
            }
        });
    }
    for (auto& poster : posters)
    {
        poster.join();
    }
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return ran == kPosters * kEach; }));
    threads.Join();
    EXPECT_EQ(ran, kPosters * kEach);
    EXPECT_EQ(threads.Threads(), 0U);
}

// Join runs what is queued and what those jobs post; after it, and through
// an executor that outlived the threads, jobs are dropped unrun.
TEST(DeviceWaitThreads, JoinRunsWhatIsQueuedThenDrops)
{
    std::function<void(DeviceWaitThreads::Job)> executor;
    std::atomic<int> ran{0};
    auto const dropped = std::make_shared<int>(0);
    std::weak_ptr<int> const watched = dropped;
    {
        DeviceWaitThreads threads(10s);
        executor = threads.Executor();
        std::mutex mutex;
        std::unique_lock hold(mutex);
        threads.Post([&] {
            std::lock_guard const wait(mutex);
            ++ran;
            executor([&ran] { ++ran; });
        });
        std::thread joiner([&] { threads.Join(); });
        hold.unlock();
        joiner.join();
        EXPECT_EQ(ran, 2);
        EXPECT_EQ(threads.Threads(), 0U);
        threads.Post([&ran, dropped] { ++ran; });
    }
    executor([&ran, dropped] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(watched.use_count(), 1);
}
} // namespace
} // namespace Common::Detail
