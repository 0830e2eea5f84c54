#pragma once

// A fixed pool of threads running one asynchronous I/O context, kept alive by a
// work guard while no job is queued. Jobs are started in posting order, each on
// whichever thread is free; several run at once on a pool of several threads,
// one after the other on a pool of one. Posting never blocks and never runs the
// job inline.
//
// Each thread's scheduling priority is set to the given value with its policy
// kept; a priority the system refuses leaves the inherited one.
//
// A job that throws is caught at the thread's boundary and logged at Error;
// the thread goes on with the next job.
//
// Stop (and destruction) stops the context and joins every thread; jobs still
// queued, and jobs posted after the stop, are destroyed with the scheduler
// without running. A job must therefore not stop or destroy its own scheduler
// (a thread cannot join itself). Always owned by std::shared_ptr.
//
// Boost.Asio stays behind the pointer to the implementation.

#include <cstddef>
#include <functional>
#include <memory>

class Scheduler
{
public:
    Scheduler(std::size_t threadCount, int priority);
    ~Scheduler();

    Scheduler(Scheduler const&) = delete;
    Scheduler& operator=(Scheduler const&) = delete;

    void Post(std::function<void()> job);
    // Returns once a job running meanwhile has finished. Call it from one
    // thread at a time.
    void Stop();

    std::size_t GetThreadCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
