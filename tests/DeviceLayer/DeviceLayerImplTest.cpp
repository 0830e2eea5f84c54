#include <DeviceLayer/DeviceLayerImpl.h>

#include "DeviceLayerFixture.h"
#include <Testing/LogCapture.h>
#include <Testing/Watchdog.h>

#include <Common/IAcquiredLock.h>
#include <DeviceLayer/IDeviceInstanceFactoryRegistry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

namespace
{
using Testing::LogLine;
using HandlePtr = std::shared_ptr<Common::IDeviceInstanceHandle>;

std::string const LayerFile = "DeviceLayerImpl.cpp";
std::string const WorkerFile = "DeviceInstanceUpdateWorker.cpp";

bool IsThreadLine(LogLine const& line)
{
    return line.text.rfind("Worker Thread ", 0) == 0;
}

bool EndsWith(std::string const& text, std::string const& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The layer's and the worker's lines, without the threads' own lines.
std::vector<LogLine> ModeLines(Testing::LogCapture const& log)
{
    std::vector<LogLine> lines;
    for (auto const& line : log.Lines())
    {
        if ((line.file == LayerFile || line.file == WorkerFile) && !IsThreadLine(line))
        {
            lines.push_back(line);
        }
    }
    return lines;
}

int CountThreadLines(Testing::LogCapture const& log, std::string const& suffix)
{
    int count = 0;
    for (auto const& line : log.LinesOf(WorkerFile))
    {
        count += IsThreadLine(line) && EndsWith(line.text, suffix) ? 1 : 0;
    }
    return count;
}

using DeviceLayerTest = Testing::DeviceLayerFixture;

TEST_F(DeviceLayerTest, FirstInitializationLockAndReleaseLogTheirSwitches)
{
    auto lock = layer->AcquireInitializationLock();
    EXPECT_EQ(ModeLines(log), (std::vector<LogLine>{
                                  {Common::Debug, LayerFile, "Operation Mode flush pending updates..."},
                                  {Common::Trace, WorkerFile, "Wait for DeviceInstanceUpdateWorker..."},
                                  {Common::Info, WorkerFile, "DeviceInstanceUpdateWorker stopped."},
                                  {Common::Debug, LayerFile, "Operation Mode switched to Initializing."},
                              }));
    log.Clear();
    lock.reset();
    EXPECT_EQ(ModeLines(log), (std::vector<LogLine>{
                                  {Common::Debug, LayerFile, "Operation Mode switched to Normal."},
                                  {Common::Info, WorkerFile, "Start DeviceInstanceUpdateWorker."},
                                  {Common::Trace, WorkerFile, "Wait for DeviceInstanceUpdateWorker..."},
                                  {Common::Info, WorkerFile, "DeviceInstanceUpdateWorker stopped."},
                                  {Common::Info, WorkerFile, "Start DeviceInstanceUpdateWorker."},
                              }));
    // The first run's ten threads exit between the stop lines.
    auto const lines = log.Lines();
    std::vector<std::string> between;
    bool inStop = false;
    for (auto const& line : lines)
    {
        if (line.text == "Wait for DeviceInstanceUpdateWorker...")
        {
            inStop = true;
        }
        else if (line.text == "DeviceInstanceUpdateWorker stopped.")
        {
            break;
        }
        else if (inStop && IsThreadLine(line) && EndsWith(line.text, ": Execution exit."))
        {
            between.push_back(line.text);
        }
    }
    EXPECT_EQ(between.size(), 10u);
    // Ten new threads end up waiting on the normal queue.
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] {
        int ready = 0;
        bool afterStart = false;
        for (auto const& line : log.Lines())
        {
            afterStart = afterStart || line.text == "DeviceInstanceUpdateWorker stopped.";
            ready += afterStart && IsThreadLine(line) && EndsWith(line.text, ": Ready for device.") ? 1 : 0;
        }
        return ready == 10;
    }));
}

TEST_F(DeviceLayerTest, LocksAreModesNotCounters)
{
    Start();
    log.Clear();
    auto first = layer->AcquireInitializationLock();
    log.Clear();
    auto second = layer->AcquireInitializationLock();
    EXPECT_TRUE(ModeLines(log).empty());
    first.reset(); // switches to Normal although the second is alive
    EXPECT_EQ(log.Count("Operation Mode switched to Normal."), 1);
    log.Clear();
    second.reset();
    EXPECT_TRUE(ModeLines(log).empty());

    // The update lock in Normal waits for the threads.
    auto update = layer->AcquireUpdateLock();
    EXPECT_EQ(ModeLines(log), (std::vector<LogLine>{
                                  {Common::Debug, LayerFile, "Operation Mode switched to NotStarted."},
                                  {Common::Warning, WorkerFile, "DeviceInstanceUpdateWorker already started."},
                                  {Common::Trace, WorkerFile, "Wait for DeviceInstanceUpdateWorker..."},
                                  {Common::Info, WorkerFile, "DeviceInstanceUpdateWorker stopped."},
                              }));
    EXPECT_EQ(CountThreadLines(log, ": Execution exit."), 10);
}

TEST_F(DeviceLayerTest, InitializingStraightToNotStartedRunsWhatWasCollected)
{
    Start();
    auto const a = DiscoverTracked("a");
    auto const b = DiscoverTracked("b");
    auto init = layer->AcquireInitializationLock();
    layer->InvalidateDeviceInstance(a);
    log.Clear();
    auto update = layer->AcquireUpdateLock();
    EXPECT_EQ(ModeLines(log).front(),
              (LogLine{Common::Error, LayerFile, "Switching Operation Mode directly from Initializing to NotStarted."}));
    EXPECT_EQ(Order(), (std::vector<std::string>{"a"}));
    // No normal queue exists until the next switch to Normal.
    layer->InvalidateDeviceInstance(b);
    EXPECT_EQ(log.Count("Dropping Requested Device Update for Instance."), 1);
    update.reset();
    layer->InvalidateDeviceInstance(b);
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return Order().size() == 2; }));
    init.reset();
}

TEST_F(DeviceLayerTest, DisposingIsLeftByTheNextLock)
{
    Start();
    layer->Dispose();
    layer->RegisterDeviceInstanceFactory(factory);
    auto const a = Discover("after-dispose");
    Track(a, "a");
    auto init = layer->AcquireInitializationLock();
    layer->InvalidateDeviceInstance(a);
    EXPECT_EQ(log.Count("Dropping Requested Device Update for Instance."), 0);
    init.reset();
    EXPECT_EQ(Order(), (std::vector<std::string>{"a"}));
}

TEST_F(DeviceLayerTest, RequestsBeforeStartAndAfterDisposeAreDropped)
{
    auto const handle = DiscoverTracked("early");
    layer->InvalidateDeviceInstance(handle);
    EXPECT_EQ(log.Count("Dropping Requested Device Update for Instance."), 1);
    Start();
    EXPECT_TRUE(Order().empty());

    layer->Dispose();
    layer->InvalidateDeviceInstance(handle);
    EXPECT_EQ(log.Count("Dropping Requested Device Update for Instance."), 2);
    EXPECT_TRUE(layer->GetDevices().empty());
    layer->Dispose(); // again: only clears what is already empty
    EXPECT_TRUE(Order().empty());
}

TEST_F(DeviceLayerTest, ExpiredAndForeignHandlesQueueNothing)
{
    Start();
    log.Clear();
    layer->InvalidateDeviceInstance(std::weak_ptr<Common::IDeviceInstanceHandle>());
    EXPECT_EQ(log.LinesOf(LayerFile),
              (std::vector<LogLine>{{Common::Warning, LayerFile, "Invalidate expired device not possible."}}));

    class Foreign : public Common::IDeviceInstanceHandle
    {
        std::shared_ptr<Common::ILockedDeviceInstance> Lock() override { throw NoDeviceInstanceException(); }
        std::shared_ptr<Common::ILockedDeviceInstance> TryLock() override { throw NoDeviceInstanceException(); }
        bool Equals(std::shared_ptr<Common::IDeviceInstanceHandle> const&) const override { return false; }
    };
    auto const foreign = std::make_shared<Foreign>();
    log.Clear();
    layer->InvalidateDeviceInstance(foreign);
    EXPECT_EQ(log.LinesOf(LayerFile),
              (std::vector<LogLine>{
                  {Common::Trace, LayerFile, "Unknown handle type for requested device update for instance."}}));
}

TEST_F(DeviceLayerTest, UpdatesQueuedWhileInitializingRunAfterReleaseBeforeLaterOnes)
{
    Start();
    auto const a = DiscoverTracked("a");
    auto const b = DiscoverTracked("b");
    auto const c = DiscoverTracked("c");

    auto lock = layer->AcquireInitializationLock();
    // Network threads invalidate while the lock is held: they never wait for
    // it.
    auto invalidating = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i)
        {
            layer->InvalidateDeviceInstance(a);
            layer->InvalidateDeviceInstance(b);
        }
    });
    ASSERT_EQ(invalidating.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Order().empty());

    lock.reset(); // runs the collected requests before it returns
    auto collected = Order();
    std::sort(collected.begin(), collected.end()); // ten threads: any order
    EXPECT_EQ(collected, (std::vector<std::string>{"a", "b"}));
    layer->InvalidateDeviceInstance(c);
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return Order().size() == 3; }));
    EXPECT_EQ(Order().back(), "c");
}

TEST_F(DeviceLayerTest, RequestsHeldByAnUpdateLockSurviveASwitchToInitializing)
{
    Start();
    auto const a = DiscoverTracked("a");
    auto update = layer->AcquireUpdateLock();
    layer->InvalidateDeviceInstance(a); // collects in the normal queue
    auto init = layer->AcquireInitializationLock();
    EXPECT_TRUE(Order().empty());
    init.reset();
    EXPECT_EQ(Order(), (std::vector<std::string>{"a"}));
    update.reset();
}

TEST_F(DeviceLayerTest, UpdatesThatInvalidateDoNotBlockTheInitializationLock)
{
    Start();
    auto const handle = Discover("self");
    std::atomic<int> updates{0};
    std::weak_ptr<Common::IDeviceInstanceHandle> const weak = handle;
    FakeOf(handle).onUpdate = [&](Fakes::FakeDeviceInstance&) {
        if (++updates < 200)
        {
            layer->InvalidateDeviceInstance(weak);
        }
    };
    layer->InvalidateDeviceInstance(handle);
    auto locking = std::async(std::launch::async, [&] {
        auto lock = layer->AcquireInitializationLock();
        lock.reset();
    });
    ASSERT_EQ(locking.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    locking.get();
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return updates >= 200; }));
}

TEST_F(DeviceLayerTest, ManyRequestsFromManyThreadsAreAllServed)
{
    // 10 000 requests from 8 threads over 200 devices, some of whose updates
    // throw. Each update notes how many requests its device had seen when it
    // started; after the drain every device's last update must have seen all.
    constexpr int Devices = 200;
    constexpr int Threads = 8;
    constexpr int PerThread = 1250;
    Start();
    std::vector<HandlePtr> handles;
    std::array<std::atomic<int>, Devices> requested{};
    std::array<std::atomic<int>, Devices> seen{};
    for (int i = 0; i < Devices; ++i)
    {
        handles.push_back(Discover("stress-" + std::to_string(i)));
        FakeOf(handles.back()).onUpdate = [&, i](Fakes::FakeDeviceInstance&) {
            seen[i] = requested[i].load();
            if (i % 10 == 0)
            {
                throw std::runtime_error("update failed");
            }
        };
    }
    std::vector<std::thread> producers;
    for (int t = 0; t < Threads; ++t)
    {
        producers.emplace_back([&, t] {
            for (int k = 0; k < PerThread; ++k)
            {
                int const i = (t * 37 + k * 7) % Devices;
                ++requested[i];
                layer->InvalidateDeviceInstance(handles[i]);
            }
        });
    }
    for (auto& producer : producers)
    {
        producer.join();
    }
    layer->AcquireUpdateLock().reset(); // drains, then runs again
    int total = 0;
    for (int i = 0; i < Devices; ++i)
    {
        EXPECT_EQ(seen[i].load(), requested[i].load()) << "device " << i;
        total += requested[i];
    }
    EXPECT_EQ(total, Threads * PerThread);

    // All ten threads survived the failures: ten updates meet at once (of
    // devices that came Online: those still initializing leave one free).
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    for (int i = 1; i <= 10; ++i)
    {
        FakeOf(handles[i]).state = Common::DeviceInstanceState::Online;
        FakeOf(handles[i]).onUpdate = [&](Fakes::FakeDeviceInstance&) {
            ++arrived;
            if (Testing::LogCapture::WaitFor([&] { return arrived >= 10; }, std::chrono::seconds(5)))
            {
                ++met;
            }
        };
        layer->InvalidateDeviceInstance(handles[i]);
    }
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return met == 10; }, std::chrono::seconds(20)));
}
// ---- Mode switches from many threads at once ------------------------------

using Fixture = Testing::DeviceLayerFixture;

// Callers' steps, each ending with its lock released: the discovery settings
// hold the update lock, a project recall disposes the devices, has the
// extension register again and holds the initialization lock.
void HoldInitializationLock(Fixture& fixture)
{
    auto const lock = fixture.layer->AcquireInitializationLock();
    std::this_thread::yield();
}

void HoldUpdateLock(Fixture& fixture)
{
    auto const lock = fixture.layer->AcquireUpdateLock();
    std::this_thread::yield();
}

void Recall(Fixture& fixture)
{
    fixture.layer->Dispose();
    fixture.layer->RegisterDeviceInstanceFactory(fixture.factory);
    HoldInitializationLock(fixture);
}

struct SwitchStorm
{
    char const* name;
    // What the switching threads do, each in turn from its own start.
    std::vector<void (*)(Fixture&)> steps;
    // A disposal drops the queues with whatever waits in them.
    bool disposes;
};

void PrintTo(SwitchStorm const& storm, std::ostream* out)
{
    *out << storm.name;
}

// The requests the layer dropped although their mode had a queue. Only a
// switch from Initializing straight to NotStarted, or to Disposing, leaves the
// mode without one, until the switch to Initializing or the start of Normal's
// worker (each logged after its queue was set).
int DropsWithAQueue(std::vector<LogLine> const& lines)
{
    bool noQueue = false;
    std::string lastSwitch;
    int misplaced = 0;
    for (auto const& line : lines)
    {
        if (line.file == WorkerFile && line.text == "Start DeviceInstanceUpdateWorker." &&
            lastSwitch == "Operation Mode switched to Normal.")
        {
            noQueue = false;
        }
        if (line.file != LayerFile)
        {
            continue;
        }
        if (line.text == "Switching Operation Mode directly from Initializing to NotStarted." ||
            line.text == "Operation Mode switched to Disposing.")
        {
            noQueue = true;
        }
        else if (line.text == "Operation Mode switched to Initializing.")
        {
            noQueue = false;
        }
        else if (line.text == "Dropping Requested Device Update for Instance.")
        {
            misplaced += noQueue ? 0 : 1;
        }
        if (line.text.rfind("Operation Mode switched to ", 0) == 0)
        {
            lastSwitch = line.text;
        }
    }
    return misplaced;
}

class DeviceLayerSwitchStormTest : public Fixture, public ::testing::WithParamInterface<SwitchStorm>
{
};

TEST_P(DeviceLayerSwitchStormTest, SwitchesFromManyThreadsAtOnceLeaveTheLayerWhole)
{
    // Four threads take and release a lock 100 times each (200 switches)
    // while three invalidate 48 devices, whose updates take a moment so that
    // drains overlap switches. Device i is asked for updates until the storm
    // is (i + 1) / 49 through: the last requests fall in every mode.
    constexpr int Switchers = 4;
    constexpr int StepsEach = 100;
    constexpr int Steps = Switchers * StepsEach;
    constexpr int Invalidators = 3;
    constexpr int Devices = 48;
    auto const& storm = GetParam();
    auto const briefly = [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); };
    factory->prepare = [briefly](Fakes::FakeDeviceInstance& fake) {
        fake.onUpdate = [briefly](Fakes::FakeDeviceInstance&) { briefly(); };
    };
    Start();
    std::vector<std::string> ids;
    std::array<std::atomic<int>, Devices> requested{};
    std::array<std::atomic<int>, Devices> seen{};
    for (int i = 0; i < Devices; ++i)
    {
        ids.push_back("storm-" + std::to_string(i));
        FakeOf(Discover(ids.back())).onUpdate = [&, i, briefly](Fakes::FakeDeviceInstance&) {
            seen[i] = requested[i].load();
            briefly();
        };
    }

    std::atomic<int> stepsDone{0};
    auto const switchModes = [&](int thread) {
        for (int k = 0; k < StepsEach; ++k)
        {
            storm.steps[static_cast<std::size_t>(thread + k) % storm.steps.size()](*this);
            ++stepsDone;
        }
    };
    // A round of requests each time steps were taken. A drain serves what is
    // queued while it runs, and keeps the other switches (so the steps)
    // waiting: it waits for a bounded number of requests, where an endless
    // stream faster than its last threads would keep it from ending.
    auto const invalidate = [&](int first) {
        for (int done = 0; done < Steps;)
        {
            if (!Testing::LogCapture::WaitFor([&] { return stepsDone.load() > done; }, std::chrono::seconds(60)))
            {
                return; // the watchdog tells
            }
            done = stepsDone.load();
            for (int i = first; i < Devices; i += Invalidators)
            {
                if (done * (Devices + 1) >= (i + 1) * Steps)
                {
                    continue;
                }
                try
                {
                    // As the extension hears from the device again.
                    auto const handle = Discover(ids[i]);
                    ++requested[i];
                    layer->InvalidateDeviceInstance(handle);
                }
                catch (DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException const&)
                {
                    // Between a recall's disposal and the extension's registration.
                }
            }
        }
    };
    Testing::RunWithin(std::chrono::seconds(120), "The mode-switch storm", [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < Switchers; ++t)
        {
            threads.emplace_back(switchModes, t);
        }
        for (int t = 0; t < Invalidators; ++t)
        {
            threads.emplace_back(invalidate, t);
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
    });
    EXPECT_EQ(DropsWithAQueue(log.Lines()), 0) << "requests dropped although their mode had a queue";

    // The storm ended on a release (Normal). An update lock drains what it
    // queued, and exactly the worker's ten threads stop.
    Testing::RunWithin(std::chrono::seconds(30), "The update lock after the storm", [&] {
        auto const exitsBefore = CountThreadLines(log, ": Execution exit.");
        auto const update = layer->AcquireUpdateLock();
        EXPECT_EQ(CountThreadLines(log, ": Execution exit.") - exitsBefore, 10);
        if (!storm.disposes)
        {
            // A request was either run (an update of its device began after
            // it) or dropped with its line; disposals drop whole queues.
            int notRun = 0;
            for (int i = 0; i < Devices; ++i)
            {
                notRun += requested[i] - seen[i];
            }
            EXPECT_LE(notRun, log.Count("Dropping Requested Device Update for Instance."));
        }
    });

    // Released: ten threads wait on the new normal queue and serve every device.
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] {
        int ready = 0;
        for (auto const& line : log.LinesOf(WorkerFile))
        {
            ready = line.text == "Start DeviceInstanceUpdateWorker." ? 0 : ready;
            ready += IsThreadLine(line) && EndsWith(line.text, ": Ready for device.") ? 1 : 0;
        }
        return ready == 10;
    }));
    for (auto const& id : ids)
    {
        auto const handle = DiscoverTracked(id);
        layer->InvalidateDeviceInstance(handle);
    }
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return Order().size() >= ids.size(); }));
    auto served = Order();
    std::sort(served.begin(), served.end());
    auto expected = ids;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(served, expected);

    // Every start made ten threads, and each of them has been joined.
    layer->Dispose();
    EXPECT_EQ(CountThreadLines(log, ": Execution exit."), 10 * log.Count("Start DeviceInstanceUpdateWorker."));
}

INSTANTIATE_TEST_SUITE_P(Storms, DeviceLayerSwitchStormTest,
                         ::testing::Values(SwitchStorm{"Locks", {HoldInitializationLock, HoldUpdateLock}, false},
                                           SwitchStorm{"LocksAndRecalls",
                                                       {HoldInitializationLock, HoldUpdateLock, Recall},
                                                       true}),
                         [](auto const& info) { return std::string(info.param.name); });
} // namespace
