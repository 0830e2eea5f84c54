#pragma once

// Internal to the HTTP layer: the threads on which requests about a device
// run, apart from the pool. Such a request may wait for seconds while an
// update holds its device for a lossy amplifier's answers; on the pool it
// would hold a thread that every other request needs.
//
// A thread per job running: a job posted is taken by a thread that is idle,
// or else by a thread made for it. A thread idle for `idleFor` ends. The
// request gate (RequestGate.h) runs at most one request per device here, so
// the threads number the devices that have a request running (within the
// gate's bound), plus the idle ones of the last `idleFor`.
//
// Locks: one mutex, a leaf, guards the jobs, the idle count and the threads;
// jobs run outside it, and threads that ended are joined outside it (by the
// next Post, or by Join). Jobs must not throw (the gate guards them); one
// that does is logged at Error and its thread goes on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace Common::Detail
{
class DeviceWaitThreads
{
public:
    using Job = std::function<void()>;

    static constexpr std::chrono::milliseconds kDefaultIdleFor{10000};

    explicit DeviceWaitThreads(std::chrono::milliseconds idleFor = kDefaultIdleFor);
    // Joins (see Join).
    ~DeviceWaitThreads();

    DeviceWaitThreads(DeviceWaitThreads const&) = delete;
    DeviceWaitThreads& operator=(DeviceWaitThreads const&) = delete;

    // Thread-safe; never runs the job on the calling thread. Jobs posted
    // once Join has ended are dropped.
    void Post(Job job);
    // Post for holders that may outlive this object: drops the job once it
    // is gone.
    std::function<void(Job)> Executor() const;

    // Runs what is queued, including jobs that those post, then ends the
    // threads and waits for them. Not from one of these threads.
    void Join();

    // Threads that have not ended, and those of them waiting for a job; for
    // tests and reports.
    std::size_t Threads() const;
    std::size_t IdleThreads() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
} // namespace Common::Detail
