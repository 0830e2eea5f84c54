#pragma once

// Internal to the HTTP server layer: the pool of threads that run the router,
// the handlers and every read and write completion.
//
// A plain queue under one mutex, tuned for many small jobs arriving from the
// I/O thread: after a job, one thread at a time keeps polling the queue for
// up to 200 microseconds before it sleeps. Post wakes a sleeping thread only
// when no thread is polling and none is already being woken; a thread that
// takes a job wakes another when more are waiting or when nobody is left
// polling, so that the wake-up is paid on the pool, not on the I/O thread.
// So a steady stream of requests is served without a futex wake-up per job,
// while jobs that block (slow handlers) still spread over all threads.
//
// Locks: the queue mutex only; jobs run outside it. Jobs must not throw (the
// layer guards them); one that does is logged and dropped.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Common::Detail
{
class HttpWorkerPool
{
public:
    using Job = std::function<void()>;

    explicit HttpWorkerPool(std::size_t threads);
    // Joins (see Join).
    ~HttpWorkerPool();

    HttpWorkerPool(HttpWorkerPool const&) = delete;
    HttpWorkerPool& operator=(HttpWorkerPool const&) = delete;

    // Thread-safe; never runs the job on the calling thread. Jobs posted after
    // Join are dropped.
    void Post(Job job);

    // Runs what is queued, including jobs that those post, then ends the
    // threads and waits for them. Not from a pool thread.
    void Join();

private:
    void Work();
    bool TakeJob(std::unique_lock<std::mutex>& lock, Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<std::size_t> queued_{0};
    std::size_t sleeping_ = 0;
    std::size_t spinning_ = 0; // guarded by mutex_ for the sleep decision
    // Wake-ups sent and not yet taken by a sleeping thread.
    std::size_t wakeups_ = 0;
    bool joining_ = false;
    bool joined_ = false;
    std::vector<std::thread> threads_;
};
} // namespace Common::Detail
