#pragma once

// Internal to the HTTP server layer: the pool of threads that run the router,
// the handlers and every read and write completion.
//
// A plain queue under one mutex, tuned for many small jobs arriving from the
// I/O thread: after a job, one thread at a time polls the queue for a short
// while (SpinUntil, HttpSpin.h) before it sleeps. Post wakes a sleeping
// thread only when no thread is polling and none is already being woken; a
// thread that takes a job wakes another when more are waiting or when nobody
// is left polling, so that the wake-up is paid on the pool, not on the I/O
// thread. So a steady stream of requests is served without a futex wake-up
// per job, while jobs that block (slow handlers) still spread over all
// threads. (An Asio pool wakes a sleeping thread from the posting thread for
// every job that finds one asleep, here the I/O thread; on one keep-alive
// connection bench/http_bench.sh measured 1.5 to 2.5 times the requests per
// second with this pool.)
//
// Locks: the queue mutex only; jobs run outside it, and jobs dropped at Join
// are destroyed outside it. Jobs must not throw (the layer guards them); one
// that does is logged at Error and its thread goes on.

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
    // Takes the oldest job, passing a wake-up on when needed (see above).
    // Called with the lock held; returns with it released when it took one.
    bool TakeJob(std::unique_lock<std::mutex>& lock, Job& job);
    // Waits for a job: polls for a while when no other thread does, then
    // sleeps. False when the pool is joining and nothing is left.
    bool AwaitJob(std::unique_lock<std::mutex>& lock, Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<std::size_t> queued_{0};
    std::size_t sleeping_ = 0;
    std::size_t spinning_ = 0;
    // Wake-ups sent and not yet taken by a sleeping thread.
    std::size_t wakeups_ = 0;
    bool joining_ = false;
    bool joined_ = false;
    std::vector<std::thread> threads_;
};
} // namespace Common::Detail
