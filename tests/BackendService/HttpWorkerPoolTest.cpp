#include "HttpWorkerPool.h"

#include <gtest/gtest.h>

#include <array>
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

// Posters that each wait for their jobs before posting more keep finding the
// pool asleep, from several threads at once: a job whose wake-up is lost
// would wait for the next post, which never comes.
TEST(HttpWorkerPool, JobsPostedToASleepingPoolRunWithoutFurtherPosts)
{
    constexpr int kPosters = 4;
    constexpr int kRounds = 300;
    struct Poster
    {
        std::mutex mutex;
        std::condition_variable ran;
        int pending = 0;
        bool lost = false;
    };
    // Outlives the pool: a stuck poster gives up, and its jobs still run at
    // Join.
    std::array<Poster, kPosters> state;
    HttpWorkerPool pool(4);
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster)
    {
        posters.emplace_back([&pool, &self = state[static_cast<std::size_t>(poster)], poster] {
            auto job = [&self] {
                std::lock_guard lock(self.mutex);
                --self.pending;
                self.ran.notify_all();
            };
            for (int round = 0; round < kRounds; ++round)
            {
                // One to three jobs, alone or as a batch; now and then a
                // pause, so that the pool's threads go back to sleep.
                int const count = 1 + (round + poster) % 3;
                {
                    std::lock_guard lock(self.mutex);
                    self.pending = count;
                }
                if (round % 2 == 0)
                {
                    for (int i = 0; i < count; ++i)
                    {
                        pool.Post(job);
                    }
                }
                else
                {
                    std::vector<HttpWorkerPool::Job> jobs(static_cast<std::size_t>(count), job);
                    pool.Post(jobs);
                }
                std::unique_lock lock(self.mutex);
                if (!self.ran.wait_for(lock, 5s, [&] { return self.pending == 0; }))
                {
                    self.lost = true;
                    return;
                }
                lock.unlock();
                if (round % 7 == 0)
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * (poster + 1)));
                }
            }
        });
    }
    for (auto& poster : posters)
    {
        poster.join();
    }
    pool.Join();
    for (auto& poster : state)
    {
        EXPECT_FALSE(poster.lost);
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
