#include "DeviceWaitThreads.h"

#include <Logger/SeverityLogger.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace Common::Detail
{
struct DeviceWaitThreads::State
{
    using Threads = std::list<std::thread>;

    explicit State(std::chrono::milliseconds idle) : idleFor(idle) {}

    void Post(Job job);
    void Work(Threads::iterator self);
    void Join();

    std::chrono::milliseconds const idleFor;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable allEnded;
    std::deque<Job> jobs;
    // Threads waiting for a job.
    std::size_t idle = 0;
    bool joining = false;
    bool joined = false;
    // The threads that have not ended, and those that have and wait to be
    // joined; a thread moves itself from the first to the second.
    Threads running;
    Threads ended;
};

void DeviceWaitThreads::State::Post(Job job)
{
    Job dropped;
    Threads toJoin;
    {
        std::lock_guard const lock(mutex);
        toJoin.swap(ended);
        if (joined)
        {
            dropped = std::move(job);
        }
        else
        {
            jobs.push_back(std::move(job));
            // Every queued job needs a thread of its own: an idle one, or a
            // new one when the idle ones are spoken for.
            if (idle >= jobs.size())
            {
                wake.notify_one();
            }
            else
            {
                auto const self = running.emplace(running.end());
                try
                {
                    *self = std::thread([this, self] { Work(self); });
                }
                catch (std::exception const& error)
                {
                    // The job stays queued for the next thread that is free.
                    running.erase(self);
                    TOLVO_LOG(Error) << "No thread for a request about a device: " << error.what();
                }
            }
        }
    }
    for (auto& thread : toJoin)
    {
        thread.join();
    }
}

void DeviceWaitThreads::State::Work(Threads::iterator self)
{
    std::unique_lock lock(mutex);
    for (;;)
    {
        auto const idleUntil = std::chrono::steady_clock::now() + idleFor;
        ++idle;
        bool const hasJob = wake.wait_until(lock, idleUntil, [this] { return !jobs.empty() || joining; });
        --idle;
        if (!hasJob || jobs.empty())
        {
            break;
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        try
        {
            job();
        }
        catch (std::exception const& error)
        {
            TOLVO_LOG(Error) << "A request about a device failed: " << error.what();
        }
        catch (...)
        {
            TOLVO_LOG(Error) << "A request about a device failed.";
        }
        job = nullptr;
        lock.lock();
    }
    ended.splice(ended.end(), running, self);
    if (running.empty())
    {
        allEnded.notify_all();
    }
}

void DeviceWaitThreads::State::Join()
{
    std::deque<Job> dropped;
    Threads toJoin;
    {
        std::unique_lock lock(mutex);
        if (joining)
        {
            return;
        }
        joining = true;
        wake.notify_all();
        // Jobs that running jobs post meanwhile still run: a thread ends only
        // when nothing is queued.
        allEnded.wait(lock, [this] { return running.empty(); });
        joined = true;
        toJoin.swap(ended);
        dropped.swap(jobs);
    }
    for (auto& thread : toJoin)
    {
        thread.join();
    }
}

DeviceWaitThreads::DeviceWaitThreads(std::chrono::milliseconds idleFor)
    : state_(std::make_shared<State>(idleFor))
{
}

DeviceWaitThreads::~DeviceWaitThreads()
{
    Join();
}

void DeviceWaitThreads::Post(Job job)
{
    state_->Post(std::move(job));
}

std::function<void(DeviceWaitThreads::Job)> DeviceWaitThreads::Executor() const
{
    return [state = std::weak_ptr<State>(state_)](Job job) {
        if (auto const live = state.lock())
        {
            live->Post(std::move(job));
        }
    };
}

void DeviceWaitThreads::Join()
{
    state_->Join();
}

std::size_t DeviceWaitThreads::Threads() const
{
    std::lock_guard const lock(state_->mutex);
    return state_->running.size();
}

std::size_t DeviceWaitThreads::IdleThreads() const
{
    std::lock_guard const lock(state_->mutex);
    return state_->idle;
}
} // namespace Common::Detail
