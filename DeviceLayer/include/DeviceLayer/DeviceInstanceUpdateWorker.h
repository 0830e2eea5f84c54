#pragma once

// The update worker: a fixed number of threads that take instance handles
// from a queue and, for each, run the instance's update under the device's
// lock and report the change of the device's state and active instance to the
// device layer's state-change handler.
//
// Threads: Start, Stop and SetQueue come from the device layer's caller
// threads and are not called concurrently with each other; Push (through the
// queue) from any thread; the update threads run ThreadMain.
//
// Locks: the worker mutex guards the queue reference, the clearing of the
// running flag, the count of waiting threads and the empty-check-then-wait
// sequence. Lock order: worker mutex, then queue mutex. The queue tells the
// worker of a new request after releasing its own mutex; when a thread counts
// itself as waiting, the worker then takes its mutex and notifies, so a thread
// that found the queue empty either already waits (and is woken) or has not
// yet checked (and sees the request).
// Updates run without the worker mutex.
//
// One update per device at a time: a device's lock is held for the whole of
// its update, which may wait for the amplifier, so a second thread taking a
// request for the same device would only sit on that lock (and a device whose
// replies keep queueing it would tie up every thread in turn). A thread that
// takes a request for a device another thread is updating notes it beside
// that update and goes on with the next request; when the update ends, the
// noted requests (one per instance: repeats are absorbed) go back into the
// queue in the order they were taken, so each runs once more after it. The
// busy-device mutex guards that table; it is taken alone, never with the
// worker mutex or the queue mutex held, and never while an update runs.
//
// Failures: a request whose device or instance has gone is dropped with a
// Debug line naming the device; anything else an update throws is logged at
// Error with the device ID and dropped; the thread carries on.
//
// The worker must be owned by a std::shared_ptr (it hands the queue a weak
// reference to itself). Stop it before releasing it; a worker released while
// running stops and joins its threads first.

#include <DeviceLayer/IDeviceInstanceUpdateQueue.h>
#include <DeviceLayer/IDeviceInstanceUpdateWorker.h>

#include <Common/DeviceID.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Common
{
class IDeviceLayer;
class IDeviceInstanceHandle;
} // namespace Common

namespace DeviceLayer
{
class DeviceInstanceUpdateWorker : public std::enable_shared_from_this<DeviceInstanceUpdateWorker>,
                                   public IDeviceInstanceUpdateWorker,
                                   public IDeviceInstanceUpdateQueue::IListener
{
public:
    DeviceInstanceUpdateWorker(Common::IDeviceLayer& deviceLayer, std::uint64_t threadCount);
    ~DeviceInstanceUpdateWorker();

    DeviceInstanceUpdateWorker(DeviceInstanceUpdateWorker const&) = delete;
    DeviceInstanceUpdateWorker& operator=(DeviceInstanceUpdateWorker const&) = delete;

    void Start() override;
    void Stop() override;
    void SetQueue(std::shared_ptr<IDeviceInstanceUpdateQueue> const& queue) override;
    void Wake() override;
    void OnDeviceInstanceQueued() override;

    // One update: lock the instance, update it through its device, report
    // the change. Throws std::runtime_error for a handle of another kind and
    // whatever the device manager, the handle or the device throw.
    void ProcessDeviceInstanceUpdate(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle);

private:
    void ThreadMain();
    std::shared_ptr<Common::IDeviceInstanceHandle> WaitForDeviceInstance();
    void ProcessSafely(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle);
    // Runs the request unless its device is being updated by another thread,
    // in which case the request is noted for after that update.
    void ProcessOrDefer(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle);
    void JoinThreads();

    std::atomic<bool> running_{false};
    std::uint64_t const threadCount_;
    std::condition_variable condition_;
    std::mutex mutex_;
    std::shared_ptr<IDeviceInstanceUpdateQueue> queue_;
    std::vector<std::thread> threads_;
    Common::IDeviceLayer& deviceLayer_;
    // Threads in or about to enter the wait (changed under the worker
    // mutex, read without it by a pusher); a new request wakes one of them.
    std::atomic<std::uint64_t> waiting_{0};
    // Devices being updated, each with the requests taken for it meanwhile.
    std::mutex busyMutex_;
    std::unordered_map<Common::DeviceID, std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>>> busy_;
};
} // namespace DeviceLayer
