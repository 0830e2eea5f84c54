#include <VellExtension/Core/VellDeviceDiscoveryMonitor.h>

#include <Testing/LogCapture.h>
#include <Vell/ManualClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using std::chrono::milliseconds;
using VellExtension::VellDeviceDiscoveryMonitor;

// One wake of the monitor's wait: after `after` ms, with or without a
// discovery. Waits beyond the script time out after their whole limit.
struct Wake
{
    int after;
    bool discovery;
};

struct Case
{
    char const* name;
    std::vector<Wake> wakes;
    std::vector<int> limits; // what each wait was asked for
    int total;               // how long the whole wait took
};

// A monitor on a manual clock whose waits follow a script.
struct ScriptedMonitor
{
    explicit ScriptedMonitor(std::vector<Wake> wakes) : script(wakes.begin(), wakes.end()) {}

    void Wait(std::unique_lock<std::mutex>& lock, milliseconds limit)
    {
        limits.push_back(static_cast<int>(limit.count()));
        if (script.empty())
        {
            clock.Advance(limit);
            return;
        }
        auto const wake = script.front();
        script.pop_front();
        clock.Advance(milliseconds(wake.after));
        if (wake.discovery)
        {
            lock.unlock();
            monitor.OnDiscoveredDevice();
            lock.lock();
        }
    }

    std::deque<Wake> script;
    std::vector<int> limits;
    Vell::ManualClock clock;
    VellDeviceDiscoveryMonitor monitor{clock, [this](std::unique_lock<std::mutex>& lock, milliseconds limit) {
                                           Wait(lock, limit);
                                       }};
};

TEST(VellDeviceDiscoveryMonitor, WaitsAtLeastTheWindowAndUntilDiscoverySettles)
{
    Case const cases[] = {
        {"no discovery", {}, {1100}, 1100},
        {"a discovery late in the window", {{1000, true}}, {1100, 300}, 1300},
        {"a discovery early in the window", {{500, true}}, {1100, 600}, 1100},
        {"a discovery exactly 300 ms before the end", {{800, true}}, {1100, 300}, 1100},
        {"a discovery 299 ms before the end", {{801, true}}, {1100, 300}, 1101},
        {"a second discovery near the end", {{500, true}, {400, true}}, {1100, 600, 300}, 1200},
        {"discoveries that keep coming", {{1000, true}, {250, true}, {250, true}}, {1100, 300, 300, 300}, 1800},
        {"a spurious wake", {{200, false}}, {1100, 900}, 1100},
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.name);
        ScriptedMonitor scripted(test.wakes);
        auto const start = scripted.clock.SteadyNow();
        scripted.monitor.WaitForDevices();
        EXPECT_EQ(scripted.limits, test.limits);
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(scripted.clock.SteadyNow() - start).count(), test.total);
    }
}

TEST(VellDeviceDiscoveryMonitor, ADiscoveryBeforeTheWaitDoesNotCount)
{
    ScriptedMonitor scripted({});
    scripted.monitor.OnDiscoveredDevice();
    scripted.monitor.WaitForDevices();
    EXPECT_EQ(scripted.limits, std::vector<int>{1100});
}

TEST(VellDeviceDiscoveryMonitor, LogsTheStartAndTheEnd)
{
    Testing::LogCapture log;
    ScriptedMonitor scripted({{1000, true}});
    scripted.monitor.WaitForDevices();
    std::vector<std::string> texts;
    for (auto const& line : log.Lines())
    {
        texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"VellExtension wait for devices started.",
                                               "VellExtension wait for devices finished."}));
}

// A discovery made on another thread while the monitor waits, on the manual
// clock: each wait of the monitor (its mutex released) lasts until the other
// thread moves the clock; the first time it discovers a frame after 1000 ms,
// the second time it lets 300 ms pass.
TEST(VellDeviceDiscoveryMonitor, SeesADiscoveryFromAnotherThreadWhileItWaits)
{
    Vell::ManualClock clock;
    std::mutex stepMutex;
    std::condition_variable stepped;
    int waits = 0;  // waits the monitor entered
    int moves = 0;  // times the other thread moved the clock
    VellDeviceDiscoveryMonitor monitor{clock, [&](std::unique_lock<std::mutex>& lock, milliseconds) {
                                           std::unique_lock step(stepMutex);
                                           int const entered = ++waits;
                                           stepped.notify_all();
                                           lock.unlock();
                                           stepped.wait(step, [&] { return moves >= entered; });
                                           step.unlock();
                                           lock.lock();
                                       }};
    auto const start = clock.SteadyNow();
    std::chrono::steady_clock::time_point discovered;
    std::thread discoverer([&] {
        // The action runs without the step's mutex, which the monitor's wait
        // takes inside the monitor's own.
        auto const move = [&](int wait, auto const& action) {
            {
                std::unique_lock step(stepMutex);
                stepped.wait(step, [&] { return waits >= wait; });
            }
            action();
            std::lock_guard const step(stepMutex);
            ++moves;
            stepped.notify_all();
        };
        move(1, [&] {
            clock.Advance(milliseconds(1000));
            discovered = clock.SteadyNow();
            monitor.OnDiscoveredDevice();
        });
        move(2, [&] { clock.Advance(milliseconds(300)); });
    });
    monitor.WaitForDevices();
    discoverer.join();
    auto const end = clock.SteadyNow();
    EXPECT_GE(end - start, milliseconds(1100));
    EXPECT_GE(end - discovered, milliseconds(300));
    EXPECT_EQ(waits, 2);
}
} // namespace
