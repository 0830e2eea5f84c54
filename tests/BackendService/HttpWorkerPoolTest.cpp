#include "HttpWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Common::Detail
{
namespace
{
using namespace std::chrono_literals;

// A burst of jobs that each wait for all the others must find every thread,
// whether posted one by one or as one batch (as the I/O thread hands over
// what one pass over its sockets brought): a thread that takes a job with
// more queued passes a wake-up on.
TEST(HttpWorkerPool, BurstOfBlockingJobsSpreadsOverAllThreads)
{
    for (bool const batched : {false, true})
    {
        for (int round = 0; round < 20; ++round)
        {
            SCOPED_TRACE(testing::Message() << (batched ? "batched" : "one by one") << ", round " << round);
            HttpWorkerPool pool(4);
            // Let a thread take a job first, as under load.
            std::atomic<bool> warmed{false};
            pool.Post([&] { warmed = true; });
            while (!warmed)
            {
                std::this_thread::yield();
            }
            std::mutex mutex;
            std::condition_variable changed;
            int running = 0;
            int timedOut = 0;
            std::vector<HttpWorkerPool::Job> jobs;
            for (int i = 0; i < 4; ++i)
            {
                jobs.emplace_back([&] {
                    std::unique_lock lock(mutex);
                    ++running;
                    changed.notify_all();
                    if (!changed.wait_for(lock, 5s, [&] { return running >= 4; }))
                    {
                        ++timedOut;
                    }
                });
            }
            if (batched)
            {
                pool.Post(jobs);
                EXPECT_TRUE(jobs.empty());
            }
            else
            {
                for (auto& job : jobs)
                {
                    pool.Post(std::move(job));
                }
            }
            pool.Join();
            EXPECT_EQ(timedOut, 0);
        }
    }
}

TEST(HttpWorkerPool, JoinRunsQueuedWorkAndDropsLaterPosts)
{
    HttpWorkerPool pool(2);
    std::atomic<int> ran{0};
    auto const caller = std::this_thread::get_id();
    std::atomic<bool> inline_{false};
    for (int i = 0; i < 100; ++i)
    {
        pool.Post([&] {
            inline_ = inline_ || std::this_thread::get_id() == caller;
            ++ran;
            // Work posted by work still runs before Join returns.
            pool.Post([&] { ++ran; });
        });
    }
    pool.Join();
    EXPECT_EQ(ran, 200);
    EXPECT_FALSE(inline_);
    pool.Post([&] { ++ran; });
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran, 200);
}

TEST(HttpWorkerPool, ThrowingJobDoesNotEndItsThread)
{
    HttpWorkerPool pool(1);
    std::atomic<int> ran{0};
    pool.Post([] { throw std::runtime_error("job failed"); });
    pool.Post([&] { ++ran; });
    pool.Join();
    EXPECT_EQ(ran, 1);
}
} // namespace
} // namespace Common::Detail
