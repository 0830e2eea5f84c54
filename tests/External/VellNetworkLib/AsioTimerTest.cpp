/*
 * Tests a Network::AsioTimer whose functions run on an io_context served by one background thread.
 * Record builds functions that log their name and the time elapsed since fixture construction, and
 * WaitForRuns blocks on a condition variable until enough of them ran. The tests cover deadline
 * order, order at equal deadlines, cancellation, throwing functions, waiting again from inside a
 * function, and destruction with waits still pending.
 */
#include <Network/AsioTimer.h>

#include "LogText.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A timer on a context run by one thread, with a log of what ran when.
class AsioTimerTest : public ::testing::Test
{
protected:
    // Members start in declaration order, so work_ already exists when this thread calls run();
    // without it run() would return at once, since no wait is queued yet.
    AsioTimerTest() : thread_([this] { context_.run(); }) {}

    ~AsioTimerTest() override
    {
        // The timer goes first, while the context thread still runs, so its pending waits are
        // dropped before the thread stops; then the guard is released, the context stopped and the
        // thread joined.
        timer.reset();
        work_.reset();
        context_.stop();
        thread_.join();
    }

    std::function<void()> Record(std::string name)
    {
        // The name is captured by value because the function runs later, on the context thread;
        // the mutex guards runs_ against the test thread reading it.
        return [this, name] {
            std::lock_guard lock(mutex_);
            runs_.emplace_back(name, Clock::now() - start_);
            ran_.notify_all();
        };
    }

    // Waits (up to 5 s, for loaded machines) until `count` functions ran.
    bool WaitForRuns(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return ran_.wait_for(lock, 5s, [&] { return runs_.size() >= count; });
    }

    std::vector<std::string> Names()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (auto const& run : runs_)
        {
            names.push_back(run.first);
        }
        return names;
    }

    Clock::duration At(std::string const& name)
    {
        std::lock_guard lock(mutex_);
        for (auto const& run : runs_)
        {
            if (run.first == name)
            {
                return run.second;
            }
        }
        // A name that never ran yields the largest duration, so EXPECT_LT on it fails.
        return Clock::duration::max();
    }

    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
    std::thread thread_;
    Clock::time_point const start_ = Clock::now();
    std::mutex mutex_;
    std::condition_variable ran_;
    std::vector<std::pair<std::string, Clock::duration>> runs_;

public:
    std::optional<Network::AsioTimer> timer{std::in_place, context_};
};

TEST_F(AsioTimerTest, RunsWaitsInDeadlineOrderWithConsecutiveTickets)
{
    // Tickets count from 1 on a fresh timer, in the order the waits were added, whatever their
    // deadlines.
    auto const f = timer->WaitFor(100, Record("f"));
    auto const g = timer->WaitFor(50, Record("g"));
    EXPECT_EQ(f, 1u);
    EXPECT_EQ(g, 2u);
    ASSERT_TRUE(WaitForRuns(2));
    EXPECT_EQ(Names(), (std::vector<std::string>{"g", "f"}));
    // Each run is checked against its own deadline: g at 50 ms runs before f at 100 ms.
    EXPECT_GE(At("g"), 50ms);
    EXPECT_GE(At("f"), 100ms);
}

TEST_F(AsioTimerTest, EqualDeadlinesRunInTheOrderAdded)
{
    for (auto const* name : {"a", "b", "c", "d"})
    {
        timer->WaitFor(30, Record(name));
    }
    ASSERT_TRUE(WaitForRuns(4));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(AsioTimerTest, CancelledWaitsNeverRun)
{
    auto const ticket = timer->WaitFor(100, Record("f"));
    EXPECT_TRUE(timer->CancelWait(ticket));
    // A ticket cancels once; its second cancel and an unknown ticket both return false.
    EXPECT_FALSE(timer->CancelWait(ticket));
    EXPECT_FALSE(timer->CancelWait(999));
    // 150 ms passes the 100 ms deadline, so a cancelled wait that still ran would show.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(Names().empty());
}

TEST_F(AsioTimerTest, CancellingTheEarliestRearmsForTheNext)
{
    auto const a = timer->WaitFor(30, Record("a"));
    timer->WaitFor(60, Record("b"));
    EXPECT_TRUE(timer->CancelWait(a));
    ASSERT_TRUE(WaitForRuns(1));
    // The extra 20 ms would catch a stray run of the cancelled a after b.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
    EXPECT_GE(At("b"), 60ms);
    EXPECT_LT(At("b"), 1000ms);
}

TEST_F(AsioTimerTest, AThrowingFunctionIsLoggedAndTheOthersStillRun)
{
    timer->WaitFor(20, [] { throw std::runtime_error("timer failure"); });
    timer->WaitFor(20, Record("after"));
    timer->WaitFor(60, Record("later"));
    ASSERT_TRUE(WaitForRuns(2));
    EXPECT_EQ(Names(), (std::vector<std::string>{"after", "later"}));
    // The throwing function's message reaches the log, and the two later functions still run.
    EXPECT_NE(ReadAllLogs().find("Timer function failed: timer failure"), std::string::npos);
}

TEST_F(AsioTimerTest, AFunctionMayWaitAgainOnItsOwnTimer)
{
    // The function runs on the context thread and adds a new wait to the same timer from there.
    timer->WaitFor(20, [this] { timer->WaitFor(20, Record("again")); });
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(Names(), (std::vector<std::string>{"again"}));
}

TEST_F(AsioTimerTest, DestructionDropsPendingWaits)
{
    timer->WaitFor(30, Record("dropped"));
    timer.reset();
    // 80 ms is well past the 30 ms deadline of the dropped wait.
    std::this_thread::sleep_for(80ms);
    EXPECT_TRUE(Names().empty());
}
} // namespace
