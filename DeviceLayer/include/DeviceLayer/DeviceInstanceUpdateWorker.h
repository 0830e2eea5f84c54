#pragma once

// The update worker: a fixed number of threads that take instance handles
// from a queue and, for each, run the instance's update under the device's
// lock and report the change of the device's state and active instance to the
// device layer's state-change handler.
//
// Threads: Start, Stop and SetQueue come from the device layer's caller
// threads and may be called concurrently with each other; Push (through the
// queue) from any thread; the update threads run ThreadMain.
//
// Locks: the lifecycle mutex makes each Start, Stop and SetQueue one step,
// and the destructor's stop too: it guards the thread list and the setting
// and clearing of the running flag, and a stop holds it until every thread
// is joined. So a start never adds threads while a stop joins (it waits and
// then makes fresh ones), no thread is joined twice, and SetQueue's check of
// the running flag still holds when it replaces the queue. A stop holding it
// waits for the updates, so nothing an update needs may be held while
// waiting for it (the device layer gives a stopped worker its queue under
// its mode mutex, which updates take to queue requests: no stop can be
// running then, as the layer switches one mode at a time). The update
// threads themselves do not take it: an update thread that started or
// stopped its worker while another thread was stopping it would wait for
// that stop, which waits for the update. A thread never joins itself: an
// update that stops its own worker detaches its own thread.
//
// The worker mutex guards the queue reference, the clearing of the running
// flag, the count of waiting threads and the empty-check-then-wait sequence.
// Lock order: lifecycle mutex, then worker mutex, then queue mutex. The
// queue tells the worker of a new request after releasing its own mutex;
// when a thread counts itself as waiting, the worker then takes and releases
// its mutex and notifies, so a thread that found the queue empty either
// already waits (and is woken) or has not yet checked (and sees the
// request).
// Updates run without the worker mutex.
//
// One update per device at a time: a device's lock is held for the whole of
// its update, which may wait for the amplifier, so a second thread taking a
// request for the same device would only sit on that lock (and a device whose
// replies keep queueing it would tie up every thread in turn). A thread that
// takes a request for a device another thread is updating notes it beside
// that update and goes on with the next request; when the update ends, the
// noted requests (one per instance: repeats are absorbed) go back into the
// queue in the order they were taken, so each runs once more after it.
//
// A thread kept for devices that answer: an instance that has not yet been
// Online may be one whose amplifier never answers, and its first update then
// holds its thread for all the attempts of a blocking request. Updates of
// such instances (state Initializing when the update starts) take at most
// all threads but one at a time, so a device that answers is never queued
// behind a crowd of silent ones. A thread that would take the last one holds
// the request back (its device stays marked busy, so repeats are noted as
// above) and goes on with the next request; when an update of an
// Initializing instance ends, its thread takes the oldest held-back request
// next, in its place (so Stop also waits for the held-back requests). With
// one thread there is nothing to keep.
//
// The busy-device mutex guards the busy table, the held-back requests and
// the count of Initializing updates. It is taken alone (nothing is locked or
// called under it), never with the worker mutex or the queue mutex held; an
// update's thread takes it once with the device's lock held, to decide
// whether the update may run, and never while the update runs.
//
// An update takes one device's lock: the one its request names, which must
// be the lock of the device the layer lists under that ID. A request for an
// instance of another device object with that ID (one that a recall disposed
// of and kept a while) is not that device's and is dropped without taking
// either lock.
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
#include <deque>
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
class DeviceInstanceUpdateWorker final : public std::enable_shared_from_this<DeviceInstanceUpdateWorker>,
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
    using HandlePtr = std::shared_ptr<Common::IDeviceInstanceHandle>;

    // A request whose device this thread has marked busy, and whether it
    // holds one of the places of Initializing updates.
    struct Owned
    {
        HandlePtr handle;
        Common::DeviceID deviceID;
        bool holdsPlace = false;
    };

    void ThreadMain();
    HandlePtr WaitForDeviceInstance();
    // With an owned request, the update of an Initializing instance may be
    // held back (Admit): false then, and nothing ran.
    bool ProcessDeviceInstanceUpdate(HandlePtr const& handle, Owned* owned);
    // The same, with what the update throws logged (the request counts as run).
    bool ProcessSafely(HandlePtr const& handle, Owned* owned);
    // Runs the request unless its device is being updated by another thread,
    // in which case the request is noted for after that update.
    void ProcessOrDefer(HandlePtr const& handle);
    // Runs an owned request, then each held-back request its place passes to.
    void RunOwned(Owned request);
    // Asked with the device locked, before the update: whether the owned
    // request's update may run; holds it back otherwise.
    bool Admit(Owned& request, bool initializing);
    // All threads but one, and at least one.
    std::uint64_t InitializingPlaces() const;
    void JoinThreads();

    // Taken first, by the callers' threads only (see above).
    std::mutex lifecycleMutex_;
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
    // Devices being updated or held back, each with the requests taken for
    // it meanwhile.
    std::mutex busyMutex_;
    std::unordered_map<Common::DeviceID, std::vector<HandlePtr>> busy_;
    // Updates of Initializing instances running (or passed on to a held-back
    // request), and the requests held back for want of a place, oldest first.
    std::uint64_t initializingUpdates_ = 0;
    std::deque<Owned> heldBack_;
};
} // namespace DeviceLayer
