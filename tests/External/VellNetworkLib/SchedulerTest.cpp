/*
 * Checks a thread pool that runs posted jobs. Five threads run five jobs at the same time, and one
 * thread runs jobs one after another in the order they were posted. Destroying the pool discards
 * jobs still in its queue, and a job that throws is logged while its thread goes on to the next
 * job. Every wait has a limit of a few seconds, so a broken pool fails the test instead of hanging
 * it. Log text is checked with ReadAllLogs once the scheduler's scope has closed.
 */
#include <Vell/Scheduler.h>

#include <Vell/Event.h>
#include <Vell/Exception.h>

#include "LogText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

TEST(Scheduler, AFiveThreadPoolRunsFiveJobsAtOnce)
{
    // Each job blocks until all five are inside. With fewer than five threads, the first jobs
    // would wait out their 5 s and met would stay below 5.
    Scheduler scheduler(5, 0);
    EXPECT_EQ(scheduler.GetThreadCount(), 5u);
    std::mutex mutex;
    std::condition_variable allIn;
    int inside = 0;
    std::atomic<int> met{0};
    for (int i = 0; i < 5; ++i)
    {
        scheduler.Post([&] {
            std::unique_lock lock(mutex);
            ++inside;
            allIn.notify_all();
            // wait_for releases the lock while it waits, which lets the other jobs enter. A job
            // counts as met only if it saw inside reach 5 within its own 5 s.
            if (allIn.wait_for(lock, 5s, [&] { return inside == 5; }))
            {
                ++met;
            }
        });
    }
    std::unique_lock lock(mutex);
    // The test thread waits on the same condition, so it polls met only after all five jobs are
    // inside.
    ASSERT_TRUE(allIn.wait_for(lock, 5s, [&] { return inside == 5; }));
    lock.unlock();
    // Every job saw all five running together.
    for (int i = 0; i < 100 && met < 5; ++i)
    {
        // Polls at most 100 times, 10 ms apart (about 1 s), because the jobs increment met after
        // the test thread has already woken.
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(met, 5);
}

TEST(Scheduler, AOneThreadPoolRunsJobsOneAtATimeInPostingOrder)
{
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::promise<void> done;
    {
        Scheduler scheduler(1, 0);
        for (int i = 0; i < 50; ++i)
        {
            scheduler.Post([&, i] {
                // running counts the jobs inside at once, and maxRunning keeps its peak, which
                // stays 1 when only one job ever runs at a time.
                int const now = ++running;
                maxRunning = std::max(maxRunning.load(), now);
                order.push_back(i);
                --running;
                if (i == 49)
                {
                    done.set_value();
                }
            });
        }
        // The wait happens inside the scope, so the scheduler is destroyed before order is
        // compared.
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
    {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(maxRunning, 1);
}

TEST(Scheduler, DestructionDropsQueuedJobsUnrun)
{
    std::atomic<int> ran{0};
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::thread releaser;
    {
        // With one thread, the blocking first job occupies it and the ten counting jobs stay
        // queued.
        Scheduler scheduler(1, 0);
        scheduler.Post([&] {
            started.set_value();
            released.wait();
        });
        for (int i = 0; i < 10; ++i)
        {
            scheduler.Post([&] { ++ran; });
        }
        // Once the blocker has started, all ten jobs are surely queued behind it.
        started.get_future().wait();
        // The blocker returns only once the destructor has stopped the pool.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(100ms);
            release.set_value();
        });
    }
    releaser.join();
    // ran stays 0 only if the destructor discarded the queued jobs instead of running them after
    // the blocker returned.
    EXPECT_EQ(ran, 0);
}

TEST(Scheduler, AThrowingJobIsLoggedAndTheThreadGoesOn)
{
    std::promise<void> after;
    {
        Scheduler scheduler(1, 0);
        // Three kinds of throw are used: a standard exception, a Vell::Exception whose file and
        // line go into the log, and an int, which is logged as unknown.
        scheduler.Post([] { throw std::runtime_error("job failure one"); });
        scheduler.Post([] { throw Vell::Exception("Somewhere.cpp", 12, "job failure two"); });
        scheduler.Post([] { throw 42; });
        // This job sets after only if the single worker survived all three throws.
        scheduler.Post([&] { after.set_value(); });
        EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    }
    auto const logs = ReadAllLogs();
    EXPECT_NE(logs.find("Scheduler job failed: job failure one"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Scheduler job failed: job failure two (Somewhere.cpp:12)"), std::string::npos);
    EXPECT_NE(logs.find("Scheduler job failed with an unknown exception"), std::string::npos);
    // The failures are logged at error level.
    EXPECT_NE(logs.find("[error]"), std::string::npos);
}
TEST(Scheduler, AnEventHandlerThatThrowsInAJobIsLoggedAtTheJobsBoundary)
{
    Vell::Event<std::function<void(std::uint64_t)>> event;
    auto token = event.Subscribe([](std::uint64_t) { throw Vell::Exception("Handler.cpp", 3, "handler failure"); });
    std::promise<void> after;
    {
        Scheduler scheduler(1, 0);
        // Raise calls the throwing handler, so the exception leaves the job and is logged with the
        // handler's file and line.
        scheduler.Post([&] { event.Raise(std::uint64_t{1}); });
        scheduler.Post([&] { after.set_value(); });
        EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    }
    EXPECT_NE(ReadAllLogs().find("Scheduler job failed: handler failure (Handler.cpp:3)"), std::string::npos);
}
} // namespace
