#include <DeviceLayer/DeviceInstanceUpdateWorker.h>
#include <DeviceLayer/UniqueDeviceInstanceUpdateQueue.h>

#include "DeviceLayerFixture.h"
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

namespace
{
using DeviceLayer::DeviceInstanceUpdateWorker;
using DeviceLayer::UniqueDeviceInstanceUpdateQueue;
using HandlePtr = std::shared_ptr<Common::IDeviceInstanceHandle>;

class CountingListener : public DeviceLayer::IDeviceInstanceUpdateQueue::IListener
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

HandlePtr HandleTo(Common::DeviceID const& device, std::shared_ptr<Common::IDeviceInstance> const& instance)
{
    return std::make_shared<DeviceLayer::DeviceInstanceHandle>(device, std::make_shared<std::recursive_mutex>(),
                                                               instance);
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
    auto const instanceGone = HandleTo(dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*ok).GetDeviceID(), vanished);
    vanished.reset();

    worker->SetQueue(queue);
    worker->Start();
    queue->Push(error);
    queue->Push(integer);
    queue->Push(unknownDevice); // dropped with a Debug line
    queue->Push(instanceGone);  // dropped with a Debug line
    queue->Push(std::make_shared<ForeignHandle>(3));
    queue->Push(ok);
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return fineUpdates == 1; }));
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
                          {Common::Error, file, failed + idOf(integer) + "]: unknown failure"},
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
                           {Common::Debug, file, dropping + idOf(instanceGone) + "]: instance is gone."}}));
    EXPECT_EQ(ExitLines(log), 1);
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
} // namespace
