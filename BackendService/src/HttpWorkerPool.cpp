/*
 * Runs posted jobs on a fixed set of threads that share one queue, one mutex and one condition
 * variable. Each thread runs Work, which takes jobs through AwaitJob and runs them outside the
 * lock. Post and Work both call NeedsWakeUp under the lock, so wake-ups are counted in one place.
 * Join sets joining_; the threads then empty the queue and leave, and what is left afterwards is
 * dropped.
 */
#include "HttpWorkerPool.h"

#include <Logger/SeverityLogger.h>

#include <exception>

namespace Common::Detail
{
HttpWorkerPool::HttpWorkerPool(std::size_t threads)
{
    // Zero becomes one, so posted jobs always have a thread to run them.
    threads = threads == 0 ? 1 : threads;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
    {
        threads_.emplace_back([this] { Work(); });
    }
}

HttpWorkerPool::~HttpWorkerPool()
{
    Join();
}

bool HttpWorkerPool::NeedsWakeUp()
{
    // With 2 sleeping, 1 wake-up already sent and 3 jobs queued, 2 > 1 and 3 > 1, so this wakes
    // and counts 2; a further post finds 2 > 2 false and wakes no one.
    bool const wake = sleeping_ > wakeups_ && jobs_.size() > wakeups_;
    if (wake)
    {
        ++wakeups_;
    }
    return wake;
}

void HttpWorkerPool::Post(Job job)
{
    std::unique_lock lock(mutex_);
    if (joined_)
    {
        return;
    }
    jobs_.push_back(std::move(job));
    bool const wake = NeedsWakeUp();
    lock.unlock();
    if (wake)
    {
        wake_.notify_one();
    }
}

void HttpWorkerPool::Post(std::vector<Job>& jobs)
{
    std::unique_lock lock(mutex_);
    if (joined_)
    {
        lock.unlock();
        jobs.clear();
        return;
    }
    for (auto& job : jobs)
    {
        jobs_.push_back(std::move(job));
    }
    bool const wake = NeedsWakeUp();
    lock.unlock();
    jobs.clear();
    if (wake)
    {
        wake_.notify_one();
    }
}

void HttpWorkerPool::Join()
{
    {
        std::lock_guard lock(mutex_);
        if (joined_ || joining_)
        {
            return;
        }
        joining_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
    {
        thread.join();
    }
    threads_.clear();
    // Swapped out under the lock and destroyed at the end of the function, after the lock is gone.
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        joined_ = true;
        dropped.swap(jobs_);
    }
}

bool HttpWorkerPool::AwaitJob(std::unique_lock<std::mutex>& lock, Job& job)
{
    while (jobs_.empty())
    {
        if (joining_)
        {
            return false;
        }
        ++sleeping_;
        wake_.wait(lock, [this] { return !jobs_.empty() || joining_ || wakeups_ > 0; });
        --sleeping_;
        // Any woken thread takes one wake-up off the count. The check is needed because a thread
        // can also wake for joining_ or for a job that no wake-up was counted for.
        if (wakeups_ > 0)
        {
            --wakeups_;
        }
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
}

void HttpWorkerPool::Work()
{
    Job job;
    std::unique_lock lock(mutex_);
    while (AwaitJob(lock, job))
    {
        // More queued than the threads on their way: pass a wake-up on.
        bool const more = NeedsWakeUp();
        lock.unlock();
        if (more)
        {
            wake_.notify_one();
        }
        try
        {
            job();
        }
        catch (std::exception const& error)
        {
            TOLVO_LOG(Error) << "HTTP pool job failed: " << error.what();
        }
        catch (...)
        {
            TOLVO_LOG(Error) << "HTTP pool job failed.";
        }
        // Destroys the job's captures before the lock is taken again.
        job = nullptr;
        lock.lock();
    }
}
} // namespace Common::Detail
