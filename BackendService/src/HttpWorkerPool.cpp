#include "HttpWorkerPool.h"

#include "HttpSpin.h"

#include <Logger/SeverityLogger.h>

#include <exception>

namespace Common::Detail
{
HttpWorkerPool::HttpWorkerPool(std::size_t threads)
{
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

void HttpWorkerPool::Post(Job job)
{
    std::unique_lock lock(mutex_);
    if (joined_)
    {
        return;
    }
    jobs_.push_back(std::move(job));
    queued_.fetch_add(1, std::memory_order_release);
    // A thread that is polling, or one already being woken, takes the job.
    bool const wake = spinning_ == 0 && wakeups_ == 0 && sleeping_ > 0;
    if (wake)
    {
        ++wakeups_;
    }
    lock.unlock();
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
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        joined_ = true;
        dropped.swap(jobs_);
    }
}

bool HttpWorkerPool::TakeJob(std::unique_lock<std::mutex>& lock, Job& job)
{
    if (jobs_.empty())
    {
        return false;
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.fetch_sub(1, std::memory_order_relaxed);
    // More waiting than this thread takes: pass the wake-up on, so that a job
    // that blocks does not hold up the ones behind it. And when no thread is
    // left polling, wake one to take over: the wake-up then costs this
    // thread, not the I/O thread posting the next job.
    bool const more = (!jobs_.empty() || spinning_ == 0) && wakeups_ == 0 && sleeping_ > 0;
    if (more)
    {
        ++wakeups_;
    }
    lock.unlock();
    if (more)
    {
        wake_.notify_one();
    }
    return true;
}

bool HttpWorkerPool::AwaitJob(std::unique_lock<std::mutex>& lock, Job& job)
{
    while (!TakeJob(lock, job))
    {
        if (joining_)
        {
            return false;
        }
        if (spinning_ == 0)
        {
            ++spinning_;
            lock.unlock();
            SpinUntil([this] { return queued_.load(std::memory_order_acquire) != 0; });
            lock.lock();
            --spinning_;
            if (TakeJob(lock, job))
            {
                return true;
            }
            if (joining_)
            {
                return false;
            }
        }
        ++sleeping_;
        wake_.wait(lock, [this] { return !jobs_.empty() || joining_ || wakeups_ > 0; });
        --sleeping_;
        if (wakeups_ > 0)
        {
            --wakeups_;
        }
    }
    return true;
}

void HttpWorkerPool::Work()
{
    Job job;
    std::unique_lock lock(mutex_);
    while (AwaitJob(lock, job))
    {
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
        job = nullptr;
        lock.lock();
    }
}
} // namespace Common::Detail
