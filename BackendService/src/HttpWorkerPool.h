#pragma once

// Internal to the HTTP server layer: the pool of threads that run the router,
// the handlers and every read and write completion.
//
// A plain queue under one mutex; an idle thread sleeps on a condition
// variable and never polls, so an idle server and one serving a single
// connection use no CPU beyond the requests themselves. Post wakes a sleeping
// thread only when the jobs queued outnumber the threads already being woken;
// a busy thread that comes back for more takes whatever is queued without a
// wake-up, so a steady stream of requests wakes threads only while some of
// them sleep. A thread that takes a job and finds more queued than the
// threads being woken wakes one more, so that a job that blocks (a slow
// handler) does not hold up the ones behind it, and that wake-up is paid on
// the pool rather than on the posting thread.
//
// Locks: the queue mutex only; jobs run outside it, and jobs dropped at Join
// are destroyed outside it. Jobs must not throw (the layer guards them); one
// that does is logged at Error and its thread goes on.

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
    // Queues all of `jobs` in order under one lock, waking at most one
    // thread from here; the pool passes further wake-ups on as it takes them.
    // Leaves `jobs` empty.
    void Post(std::vector<Job>& jobs);

    // Runs what is queued, including jobs that those post, then ends the
    // threads and waits for them. Not from a pool thread.
    void Join();

private:
    void Work();
    // Whether a sleeping thread should be woken for the jobs queued (under
    // the lock); counts the wake-up when so.
    bool NeedsWakeUp();
    // Waits for a job and takes it, or returns false when the pool is
    // joining and nothing is left. Called and returns with the lock held.
    bool AwaitJob(std::unique_lock<std::mutex>& lock, Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::size_t sleeping_ = 0;
    // Wake-ups sent and not yet taken by a sleeping thread.
    std::size_t wakeups_ = 0;
    bool joining_ = false;
    bool joined_ = false;
    std::vector<std::thread> threads_;
};
} // namespace Common::Detail
