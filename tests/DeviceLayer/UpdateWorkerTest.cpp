#include <DeviceLayer/DeviceInstanceUpdateWorker.h>
#include <DeviceLayer/UniqueDeviceInstanceUpdateQueue.h>

#include "DeviceLayerFixture.h"
#include <Common/IDevice.h>
#include <OCAModel/IOcaDevice.h>
#include <OCAModel/OcaIdentifiers.h>
#include <Testing/LogCapture.h>
#include <Testing/Watchdog.h>
#include <VellExtension/Items/IVellServices.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using DeviceLayer::DeviceInstanceUpdateWorker;
using DeviceLayer::UniqueDeviceInstanceUpdateQueue;
using HandlePtr = std::shared_ptr<Common::IDeviceInstanceHandle>;

class CountingListener final : public DeviceLayer::IDeviceInstanceUpdateQueue::IListener
{
public:
    void OnDeviceInstanceQueued() override { ++notified; }
    std::atomic<int> notified{0};
};

// A handle of another kind than the layer's.
class ForeignHandle : public Common::IDeviceInstanceHandle
{
public:
    explicit ForeignHandle(int id) : id_(id) {}
    std::shared_ptr<Common::ILockedDeviceInstance> Lock() override { throw NoDeviceInstanceException(); }
    std::shared_ptr<Common::ILockedDeviceInstance> TryLock() override { throw NoDeviceInstanceException(); }
    bool Equals(std::shared_ptr<Common::IDeviceInstanceHandle> const& other) const override
    {
        auto const* foreign = dynamic_cast<ForeignHandle const*>(other.get());
        return foreign != nullptr && foreign->id_ == id_;
    }

private:
    int id_;
};

// A handle of the instance under the device's ID, with `mutex` (a mutex of
// its own when none is given: the instance of another device object).
HandlePtr HandleTo(Common::DeviceID const& device, std::shared_ptr<Common::IDeviceInstance> const& instance,
                   std::shared_ptr<std::recursive_mutex> mutex = std::make_shared<std::recursive_mutex>())
{
    return std::make_shared<DeviceLayer::DeviceInstanceHandle>(device, std::move(mutex), instance);
}

TEST(UniqueDeviceInstanceUpdateQueue, AbsorbsWaitingDuplicatesAndKeepsArrivalOrder)
{
    auto const queue = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    auto const listener = std::make_shared<CountingListener>();
    queue->SetListener(listener);
    Common::DeviceID const device(Common::UUIDBytes{1});
    auto const first = std::make_shared<Fakes::FakeDeviceInstance>("1");
    auto const second = std::make_shared<Fakes::FakeDeviceInstance>("2");

    EXPECT_TRUE(queue->IsEmpty());
    EXPECT_EQ(queue->Pop(), nullptr);
    auto const a = HandleTo(device, first);
    queue->Push(a);
    queue->Push(HandleTo(device, first)); // another handle, same instance
    EXPECT_EQ(listener->notified, 1);
    auto const b = HandleTo(device, second);
    queue->Push(b); // same device, other instance
    queue->Push(a); // still waiting: keeps its place
    EXPECT_EQ(listener->notified, 2);

    EXPECT_EQ(queue->Pop(), a);
    queue->Push(a); // no longer waiting: queued again, behind b
    EXPECT_EQ(listener->notified, 3);
    EXPECT_EQ(queue->Pop(), b);
    EXPECT_EQ(queue->Pop(), a);
    EXPECT_TRUE(queue->IsEmpty());
}

TEST(UniqueDeviceInstanceUpdateQueue, ComparesHandlesItCannotIndex)
{
    auto const queue = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    queue->Push(std::make_shared<ForeignHandle>(1));
    queue->Push(std::make_shared<ForeignHandle>(1));
    queue->Push(std::make_shared<ForeignHandle>(2));

    // Handles whose instances are gone are equal to each other.
    Common::DeviceID const device(Common::UUIDBytes{7});
    auto gone = std::make_shared<Fakes::FakeDeviceInstance>("gone");
    auto const deadA = HandleTo(device, gone);
    auto const deadB = HandleTo(device, gone);
    gone.reset();
    queue->Push(deadA);
    queue->Push(deadB);
    queue->Push(nullptr);

    int count = 0;
    while (queue->Pop())
    {
        ++count;
    }
    EXPECT_EQ(count, 3);
}

int ExitLines(Testing::LogCapture const& log)
{
    int exits = 0;
    for (auto const& line : log.LinesOf("DeviceInstanceUpdateWorker.cpp"))
    {
        auto const suffix = std::string(": Execution exit.");
        bool const isExit = line.text.rfind("Worker Thread ", 0) == 0 && line.text.size() > suffix.size() &&
                            line.text.compare(line.text.size() - suffix.size(), suffix.size(), suffix) == 0;
        exits += isExit ? 1 : 0;
    }
    return exits;
}

// Time in steps of one request time-out, moved only by the test. An update
// that waits N steps returns once the clock has moved N steps past the moment
// it began to wait; a step returns once every update it ends has woken.
class StepClock
{
public:
    void Wait(int steps)
    {
        std::unique_lock lock(mutex_);
        auto const end = ends_.insert(now_ + steps);
        changed_.notify_all();
        changed_.wait(lock, [&] { return now_ >= *end; });
        ends_.erase(end);
        changed_.notify_all();
    }

    void Advance()
    {
        std::unique_lock lock(mutex_);
        ++now_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return ends_.empty() || *ends_.begin() > now_; });
    }

    int Now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Whether `count` updates wait on the clock within the (wall) limit.
    bool WaitForWaiting(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ends_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int now_ = 0;
    std::multiset<int> ends_;
};

// A layer (not started) provides the device manager and state-change handler;
// each test runs its own worker on its own queue.
class UpdateWorkerTest : public Testing::DeviceLayerFixture
{
protected:
    std::shared_ptr<DeviceInstanceUpdateWorker> MakeWorker(std::uint64_t threads)
    {
        return std::make_shared<DeviceInstanceUpdateWorker>(*layer, threads);
    }

    std::shared_ptr<UniqueDeviceInstanceUpdateQueue> queue = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
};

TEST_F(UpdateWorkerTest, StopRunsEveryQueuedRequestFirst)
{
    auto const worker = MakeWorker(10);
    worker->SetQueue(queue);
    std::vector<HandlePtr> handles;
    std::atomic<int> updates{0};
    for (int i = 0; i < 5; ++i)
    {
        handles.push_back(Discover("stop-" + std::to_string(i)));
        FakeOf(handles.back()).onUpdate = [&updates](Fakes::FakeDeviceInstance&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++updates;
        };
        queue->Push(handles.back());
    }
    worker->Start();
    worker->Stop();
    EXPECT_EQ(updates, 5);
    EXPECT_TRUE(queue->IsEmpty());
    EXPECT_EQ(log.Count("DeviceInstanceUpdateWorker stopped."), 1);
}

TEST_F(UpdateWorkerTest, StartWithoutQueueTwiceAndSetQueueWhileRunning)
{
    auto const worker = MakeWorker(2);
    worker->Start();
    EXPECT_EQ(log.LinesOf("DeviceInstanceUpdateWorker.cpp"),
              (std::vector<Testing::LogLine>{{Common::Error, "DeviceInstanceUpdateWorker.cpp",
                                              "Unable to start DeviceInstanceUpdateWorker without a queue."}}));
    worker->SetQueue(queue);
    worker->Start();
    worker->Start();
    EXPECT_EQ(log.Count("DeviceInstanceUpdateWorker already started."), 1);
    EXPECT_EQ(log.Count("Start DeviceInstanceUpdateWorker."), 1);

    auto const other = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    try
    {
        worker->SetQueue(other);
        ADD_FAILURE() << "SetQueue while running did not throw";
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_STREQ(e.what(), "Switching queues while running is not supported!");
    }
    // The old queue is still served.
    auto const handle = Discover("still-served");
    std::atomic<int> updates{0};
    FakeOf(handle).onUpdate = [&updates](Fakes::FakeDeviceInstance&) { ++updates; };
    queue->Push(handle);
    other->Push(handle);
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return updates == 1; }));
    worker->Stop();
    EXPECT_FALSE(other->IsEmpty());
    EXPECT_EQ(log.Count("DeviceInstanceUpdateWorker stopped."), 1);
    EXPECT_EQ(ExitLines(log), 2);
    worker->Stop();
    EXPECT_EQ(log.Count("Wait for DeviceInstanceUpdateWorker..."), 2);
}

TEST_F(UpdateWorkerTest, AFailingUpdateIsLoggedAndTheThreadCarriesOn)
{
    // One thread: every request after a failure proves it still runs.
    auto const worker = MakeWorker(1);
    auto const error = Discover("throws-error");
    auto const integer = Discover("throws-int");
    auto const ok = Discover("fine");
    std::atomic<int> fineUpdates{0};
    FakeOf(error).onUpdate = [](Fakes::FakeDeviceInstance&) { throw std::logic_error("broken update"); };
    FakeOf(integer).onUpdate = [](Fakes::FakeDeviceInstance&) { throw 42; };
    FakeOf(ok).onUpdate = [&fineUpdates](Fakes::FakeDeviceInstance&) { ++fineUpdates; };
    auto const stray = std::make_shared<Fakes::FakeDeviceInstance>("stray");
    auto vanished = std::make_shared<Fakes::FakeDeviceInstance>("vanished");
    auto const unknownDevice = HandleTo(Common::DeviceID(Common::UUIDBytes{9}), stray);
    auto const& okHandle = dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*ok);
    auto const instanceGone = HandleTo(okHandle.GetDeviceID(), vanished, okHandle.GetMutex());
    vanished.reset();
    // An instance of a device object the layer let go, whose ID a device made
    // since has: neither updated nor its mutex taken (held here meanwhile, so
    // a worker that took it would wait and the request after it not run).
    auto const formerObject = std::make_shared<Fakes::FakeDeviceInstance>("former");
    std::atomic<int> formerUpdates{0};
    formerObject->onUpdate = [&formerUpdates](Fakes::FakeDeviceInstance&) { ++formerUpdates; };
    auto const formerMutex = std::make_shared<std::recursive_mutex>();
    auto const ofAFormerObject = HandleTo(okHandle.GetDeviceID(), formerObject, formerMutex);
    std::unique_lock formerHeld(*formerMutex);

    worker->SetQueue(queue);
    worker->Start();
    queue->Push(error);
    queue->Push(integer);
    queue->Push(unknownDevice); // dropped with a Debug line
    queue->Push(instanceGone);  // dropped with a Debug line
    queue->Push(ofAFormerObject); // dropped with a Debug line
    queue->Push(std::make_shared<ForeignHandle>(3));
    queue->Push(ok);
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return fineUpdates == 1; }));
    formerHeld.unlock();
    queue->Push(error);
    queue->Push(ok);
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return fineUpdates == 2; }));
    worker->Stop();

    auto const idOf = [](HandlePtr const& handle) {
        return dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*handle).GetDeviceID().ToString();
    };
    std::vector<Testing::LogLine> errors;
    for (auto const& line : log.Lines())
    {
        if (line.severity == Common::Error)
        {
            errors.push_back(line);
        }
    }
    std::string const file = "DeviceInstanceUpdateWorker.cpp";
    std::string const failed = "Device update failed for device [";
    EXPECT_EQ(errors, (std::vector<Testing::LogLine>{
                          {Common::Error, file, failed + idOf(error) + "]: broken update"},
                          {Common::Error, file, failed + idOf(integer) + "]: unknown failure (int)"},
                          {Common::Error, file,
                           failed + "unknown]: DeviceInstanceUpdateWorker::ProcessDeviceInstanceUpdate: "
                                    "Unexpected instance handle type"},
                          {Common::Error, file, failed + idOf(error) + "]: broken update"}}));
    std::vector<Testing::LogLine> dropped;
    for (auto const& line : log.Lines())
    {
        if (line.text.rfind("Dropping update of device [", 0) == 0)
        {
            dropped.push_back(line);
        }
    }
    std::string const dropping = "Dropping update of device [";
    EXPECT_EQ(dropped, (std::vector<Testing::LogLine>{
                           {Common::Debug, file, dropping + idOf(unknownDevice) + "]: device is gone."},
                           {Common::Debug, file, dropping + idOf(instanceGone) + "]: instance is gone."},
                           {Common::Debug, file,
                            dropping + idOf(ofAFormerObject) + "]: instance is no longer the device's."}}));
    EXPECT_EQ(formerUpdates, 0);
    EXPECT_EQ(ExitLines(log), 1);
}

// The failures that reach the worker from an instance's update (the device's
// own, the extension's network taken away by a settings change or an unload,
// the OCA model's lookup) each log their own text: never the standard
// library's "std::exception", which says nothing of the cause.
TEST_F(UpdateWorkerTest, EachFailureThatLeavesAnUpdateIsLoggedWithItsOwnText)
{
    struct FailureCase
    {
        std::string name;
        std::function<void()> raise;
        std::string text;
    };
    std::vector<FailureCase> const cases{
        {"device",
         [] { throw Common::IDevice::DeviceException("Invalid re-classification of currently active instance."); },
         "Invalid re-classification of currently active instance."},
        {"network", [] { throw VellExtension::IVellServices::NetworkNotInitializedException(); },
         "Device network not initialized."},
        {"object",
         [] { throw OCAModel::IOcaDevice::ObjectNotFoundException(OCAModel::OcaObjectIdentification({}, 1, 4711)); },
         "Object 4711 not found."},
    };
    // One thread: the lines come in the order of the requests.
    auto const worker = MakeWorker(1);
    worker->SetQueue(queue);
    std::vector<Testing::LogLine> expected;
    for (auto const& failure : cases)
    {
        auto const handle = Discover("fails-" + failure.name);
        FakeOf(handle).onUpdate = [raise = failure.raise](Fakes::FakeDeviceInstance&) { raise(); };
        queue->Push(handle);
        expected.push_back({Common::Error, "DeviceInstanceUpdateWorker.cpp",
                            "Device update failed for device [" +
                                dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*handle).GetDeviceID().ToString() +
                                "]: " + failure.text});
    }
    worker->Start();
    worker->Stop();

    std::vector<Testing::LogLine> errors;
    for (auto const& line : log.Lines())
    {
        if (line.severity == Common::Error)
        {
            errors.push_back(line);
        }
    }
    EXPECT_EQ(errors, expected);
}
TEST_F(UpdateWorkerTest, ARequestQueuedWhileAllThreadsIdleIsServed)
{
    // Each request arrives while every thread is idle or about to wait; a
    // lost wake-up leaves it waiting and the bounded wait fails.
    auto const worker = MakeWorker(10);
    auto const handle = Discover("ping");
    std::atomic<int> updates{0};
    FakeOf(handle).onUpdate = [&updates](Fakes::FakeDeviceInstance&) { ++updates; };
    worker->SetQueue(queue);
    worker->Start();
    for (int i = 1; i <= 2000; ++i)
    {
        queue->Push(handle);
        ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return updates >= i; }, std::chrono::seconds(5)))
            << "request " << i << " was not served";
    }
    worker->Stop();
}

TEST_F(UpdateWorkerTest, ABusyDeviceIsUpdatedByOneThreadAndItsRepeatsAreCoalesced)
{
    // The held device's update waits (as for a silent amplifier) while its
    // replies queue it again and again. No other thread may take it up and
    // sit on its lock: the other devices go on being updated, and once the
    // held update ends the repeats run as one further update.
    auto const worker = MakeWorker(10);
    auto const held = Discover("held");
    std::promise<void> release;
    auto const released = release.get_future().share();
    std::atomic<int> heldUpdates{0};
    FakeOf(held).onUpdate = [&heldUpdates, released](Fakes::FakeDeviceInstance&) {
        if (++heldUpdates == 1)
        {
            released.wait();
        }
    };
    std::vector<HandlePtr> others;
    std::atomic<int> otherUpdates{0};
    for (int i = 0; i < 3; ++i)
    {
        others.push_back(Discover("other-" + std::to_string(i)));
        FakeOf(others.back()).onUpdate = [&otherUpdates](Fakes::FakeDeviceInstance&) { ++otherUpdates; };
    }
    worker->SetQueue(queue);
    worker->Start();

    queue->Push(held);
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return heldUpdates == 1; }));
    for (int i = 0; i < 30; ++i)
    {
        queue->Push(held);
        // Taken by some thread before the next push, as a reply would find it.
        ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return queue->IsEmpty(); }, std::chrono::seconds(2)))
            << "repeat " << i << " of the held device was never taken";
    }
    int expected = 0;
    for (int round = 0; round < 5; ++round)
    {
        for (auto const& other : others)
        {
            queue->Push(other);
            ++expected;
        }
        ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return otherUpdates == expected; }, std::chrono::seconds(2)))
            << "the other devices wait behind the held one";
    }
    EXPECT_EQ(heldUpdates, 1);

    release.set_value();
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return heldUpdates == 2; }));
    worker->Stop();
    // Thirty repeats while it was busy: one further update, not one per
    // thread that was waiting for its lock.
    EXPECT_EQ(heldUpdates, 2);
}

TEST_F(UpdateWorkerTest, SilentDevicesThatNeverCameOnlineLeaveAThreadForDevicesThatAnswer)
{
    // More devices that never answered than threads, each first update held
    // for a silent amplifier's blocking request (six attempts and the
    // broadcast repetition: seven steps), later ones for one step. They take
    // all threads but one; a device that came Online is updated with the
    // clock standing still, however many of them wait.
    constexpr int Threads = 4;
    constexpr int Silent = 7;
    constexpr int FirstUpdateSteps = 7;
    auto const worker = MakeWorker(Threads);
    StepClock clock;
    std::vector<HandlePtr> silent;
    std::vector<std::unique_ptr<std::atomic<int>>> silentUpdates;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    for (int i = 0; i < Silent; ++i)
    {
        silent.push_back(Discover("silent-" + std::to_string(i)));
        silentUpdates.push_back(std::make_unique<std::atomic<int>>(0));
        FakeOf(silent.back()).onUpdate = [&, &updates = *silentUpdates.back()](Fakes::FakeDeviceInstance&) {
            int const now = ++running;
            int most = mostRunning;
            while (now > most && !mostRunning.compare_exchange_weak(most, now))
            {
            }
            clock.Wait(++updates == 1 ? FirstUpdateSteps : 1);
            --running;
        };
    }
    auto const online = Discover("online");
    std::atomic<int> onlineUpdates{0};
    std::atomic<int> onlineUpdatedAt{-1};
    {
        auto& fake = FakeOf(online);
        fake.state = Common::DeviceInstanceState::Online;
        fake.onUpdate = [&](Fakes::FakeDeviceInstance&) {
            onlineUpdatedAt = clock.Now();
            ++onlineUpdates;
        };
    }
    worker->SetQueue(queue);
    worker->Start();
    for (auto const& handle : silent)
    {
        queue->Push(handle);
    }
    // No assertion may end the test before the clock moves: the updates
    // waiting on it would hold the worker's threads.
    EXPECT_TRUE(clock.WaitForWaiting(Threads - 1, std::chrono::seconds(10)));
    queue->Push(online);
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return onlineUpdates == 1; }))
        << "the device that answers waits for the silent devices' updates";
    EXPECT_EQ(onlineUpdatedAt, 0) << "clock steps before the device that answers was updated";

    // The last device's repeats while it is held back run as one update after it.
    for (int i = 0; i < 3; ++i)
    {
        queue->Push(silent.back());
        if (!Testing::LogCapture::WaitFor([&] { return queue->IsEmpty(); }))
        {
            ADD_FAILURE() << "a repeat of a held-back device stays queued";
            break;
        }
    }

    // The clock moves until every request has run; Stop waits for them all,
    // the held-back ones included.
    auto const stopped = std::async(std::launch::async, [&worker] { worker->Stop(); });
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit)
    {
        if (clock.WaitForWaiting(1, std::chrono::milliseconds(50)))
        {
            clock.Advance();
        }
    }
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(mostRunning, Threads - 1);
    for (int i = 0; i < Silent; ++i)
    {
        EXPECT_EQ(*silentUpdates[i], i + 1 == Silent ? 2 : 1) << "silent device " << i;
    }
}
TEST_F(UpdateWorkerTest, StartStopAndSetQueueFromManyThreadsAtOnce)
{
    // Six threads call Start, Stop and SetQueue (between two queues) in turn,
    // 200 calls each, while two push requests for 16 devices into both
    // queues. Each update notes how many requests its device had seen when
    // it began.
    constexpr std::uint64_t Threads = 4;
    constexpr int Controllers = 6;
    constexpr int CallsEach = 200;
    constexpr int Pushers = 2;
    constexpr int Devices = 16;
    auto const worker = MakeWorker(Threads);
    std::array<std::shared_ptr<UniqueDeviceInstanceUpdateQueue>, 2> const queues{
        queue, std::make_shared<UniqueDeviceInstanceUpdateQueue>()};
    worker->SetQueue(queues[0]);
    std::vector<HandlePtr> handles;
    std::array<std::atomic<int>, Devices> requested{};
    std::array<std::atomic<int>, Devices> seen{};
    for (int i = 0; i < Devices; ++i)
    {
        handles.push_back(Discover("lifecycle-" + std::to_string(i)));
        FakeOf(handles.back()).onUpdate = [&, i](Fakes::FakeDeviceInstance&) {
            seen[i] = requested[i].load();
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        };
    }

    std::atomic<int> starts{0};
    std::array<std::function<void(int)>, 3> const calls{
        [&](int) {
            ++starts;
            worker->Start();
        },
        [&](int) { worker->Stop(); },
        [&](int call) {
            try
            {
                worker->SetQueue(queues[static_cast<std::size_t>(call) % queues.size()]);
            }
            catch (std::runtime_error const& e)
            {
                // Refused while running, and only then.
                EXPECT_STREQ(e.what(), "Switching queues while running is not supported!");
            }
        },
    };
    std::atomic<int> callsDone{0};
    auto const control = [&](int thread) {
        for (int call = 0; call < CallsEach; ++call)
        {
            calls[static_cast<std::size_t>(thread + call) % calls.size()](call);
            ++callsDone;
        }
    };
    // A round of requests each time calls were made. A stop serves what is
    // queued while it drains, and keeps the other calls waiting: it waits for
    // a bounded number of requests, where an endless stream faster than its
    // last threads would keep it from ending.
    auto const push = [&](int thread) {
        constexpr int Calls = Controllers * CallsEach;
        for (int done = 0, round = 0; done < Calls; ++round)
        {
            if (!Testing::LogCapture::WaitFor([&] { return callsDone.load() > done; }, std::chrono::seconds(60)))
            {
                return; // the watchdog tells
            }
            done = callsDone.load();
            for (int i = 0; i < Devices; ++i)
            {
                ++requested[i];
                queues[static_cast<std::size_t>(thread + round + i) % queues.size()]->Push(handles[i]);
            }
        }
    };
    Testing::RunWithin(std::chrono::seconds(120), "The worker's start and stop storm", [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < Controllers; ++t)
        {
            threads.emplace_back(control, t);
        }
        for (int t = 0; t < Pushers; ++t)
        {
            threads.emplace_back(push, t);
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
    });

    // Serving each queue in turn runs every request that was pushed.
    Testing::RunWithin(std::chrono::seconds(30), "Serving both queues after the storm", [&] {
        worker->Stop();
        for (auto const& served : queues)
        {
            worker->SetQueue(served);
            worker->Start();
            worker->Stop();
            EXPECT_TRUE(served->IsEmpty());
        }
    });
    for (int i = 0; i < Devices; ++i)
    {
        EXPECT_EQ(seen[i], requested[i]) << "device " << i;
    }
    // Each Start either started the threads or warned; every thread started
    // was joined, each once.
    int const started = log.Count("Start DeviceInstanceUpdateWorker.");
    EXPECT_EQ(started + log.Count("DeviceInstanceUpdateWorker already started."), starts + 2);
    EXPECT_EQ(ExitLines(log), static_cast<int>(Threads) * started);
}
} // namespace
