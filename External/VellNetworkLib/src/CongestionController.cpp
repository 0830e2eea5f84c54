/*
 * Holds back jobs for each queue key until earlier sends are acknowledged, then runs them on a
 * Scheduler pool. WaitThenCall files a job and its byte count in the frame's CongestionQueue,
 * which releases at most one front job per call when its window allows. Acknowledge lowers the
 * queue's unacknowledged bytes and may release the next job. Released jobs are counted in posting_
 * under the mutex and posted outside it. Stop followed by Join drops the queues, waits for posts
 * in flight and then destroys the pool.
 */
#include <Vell/CongestionController.h>

#include <Vell/Scheduler.h>

#include <algorithm>
#include <utility>

namespace Vell
{
// --- queue ---------------------------------------------------------------------------

std::optional<CongestionController::CongestionQueue::Job>
CongestionController::CongestionQueue::QueueThenRelease(std::uint64_t bytes, Job job, Precedence precedence)
{
    auto position = entries_.end();
    // Ahead entries go before the first normal one, so they keep their own arrival order but
    // overtake every waiting normal job.
    if (precedence == Precedence::Ahead)
    {
        position = std::find_if(entries_.begin(), entries_.end(),
                                [](Entry const& entry) { return entry.precedence != Precedence::Ahead; });
    }
    entries_.insert(position, Entry{bytes, std::move(job), precedence});
    return TryReleaseFront();
}

std::optional<CongestionController::CongestionQueue::Job> CongestionController::CongestionQueue::TryReleaseFront()
{
    if (entries_.empty() || !WindowAllowsFor(entries_.front().bytes))
    {
        return std::nullopt;
    }
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    IncreaseUnacknowledgedBytes(entry.bytes);
    return std::move(entry.job);
}

bool CongestionController::CongestionQueue::WindowAllowsFor(std::uint64_t bytes) const
{
    // A job with bytes waits until nothing is unacknowledged, so only one such job is outstanding
    // at a time; a zero-byte job needs only unacknowledged bytes within window_, and adds nothing
    // when released.
    return bytes != 0 ? unacknowledged_ == 0 : unacknowledged_ <= window_;
}

std::optional<CongestionController::CongestionQueue::Job> CongestionController::CongestionQueue::OnAck(std::uint64_t bytes)
{
    DecreaseUnacknowledgedBytes(bytes);
    return TryReleaseFront();
}

void CongestionController::CongestionQueue::DecreaseUnacknowledgedBytes(std::uint64_t bytes)
{
    // Clamps at zero: 100 outstanding bytes and an acknowledgement of 150 leave 0.
    unacknowledged_ = unacknowledged_ < bytes ? 0 : unacknowledged_ - bytes;
}

void CongestionController::CongestionQueue::IncreaseUnacknowledgedBytes(std::uint64_t bytes)
{
    unacknowledged_ += bytes;
}

// --- controller ----------------------------------------------------------------------

CongestionController::CongestionController() : scheduler_(std::make_shared<Scheduler>(ThreadCount, 0)) {}

CongestionController::~CongestionController()
{
    // Stop drops the waiting jobs, and Join then waits for posts in flight before the pool goes.
    Stop();
    Join();
}

bool CongestionController::WaitThenCall(std::uint64_t frameId, std::uint64_t bytes, std::function<void()> job,
                                        Precedence precedence)
{
    Released released;
    {
        std::lock_guard lock(mutex_);
        // After Stop no job is taken; the false return tells the caller its job was never queued.
        if (!running_)
        {
            return false;
        }
        released = Count(FindOrAllocateCongestionQueue(GetCongestionQueueKeyFromFrameId(frameId))
                             ->QueueThenRelease(bytes, std::move(job), precedence));
    }
    // Count ran under the mutex, so posting_ already covers this job if Join starts waiting before
    // the post.
    Post(std::move(released));
    return true;
}

void CongestionController::Acknowledge(std::uint64_t frameId, std::uint64_t bytes)
{
    Released released;
    {
        std::lock_guard lock(mutex_);
        auto const it = queues_.find(GetCongestionQueueKeyFromFrameId(frameId));
        if (it == queues_.end())
        {
            return;
        }
        released = Count(it->second->OnAck(bytes));
    }
    Post(std::move(released));
}

CongestionController::Released CongestionController::Count(std::optional<CongestionQueue::Job> job)
{
    // With no pool left after Join, a released job is dropped and not counted.
    if (!job || !scheduler_)
    {
        return {};
    }
    ++posting_;
    return {std::move(*job), scheduler_.get()};
}

void CongestionController::Post(Released released)
{
    if (released.pool == nullptr)
    {
        return;
    }
    // Lowers the count however the post ends, so that Join never waits for
    // a post that failed.
    struct Posted
    {
        CongestionController& controller;
        ~Posted()
        {
            std::lock_guard lock(controller.mutex_);
            if (--controller.posting_ == 0)
            {
                controller.allPosted_.notify_all();
            }
        }
    } posted{*this};
    // The pool stays while posting_ counts this post: Join waits for it.
    released.pool->Post(std::move(released.job));
}

void CongestionController::OnReceivedAck(std::uint64_t frameId, std::uint64_t bytes)
{
    Acknowledge(frameId, bytes);
}

void CongestionController::OnLostAck(std::uint64_t frameId, std::uint64_t bytes)
{
    // A lost acknowledgement frees its bytes like a received one, so the queue's window reopens
    // either way.
    Acknowledge(frameId, bytes);
}

void CongestionController::Stop()
{
    std::map<std::uint64_t, std::shared_ptr<CongestionQueue>> dropped;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        dropped.swap(queues_);
    }
    // The waiting jobs are destroyed here, outside the mutex: what they hold
    // may take locks of its own when it goes.
}

void CongestionController::Join()
{
    std::shared_ptr<Scheduler> scheduler;
    {
        std::unique_lock lock(mutex_);
        // Join does its work only after Stop; while the controller runs it returns at once.
        if (running_)
        {
            return;
        }
        scheduler.swap(scheduler_);
        // A job released before Stop may still be on its way into the pool.
        allPosted_.wait(lock, [this] { return posting_ == 0; });
    }
    // Stops the pool and joins its threads; posted jobs not yet started go.
    scheduler.reset();
}

std::shared_ptr<CongestionController::CongestionQueue>
CongestionController::FindOrAllocateCongestionQueue(std::uint64_t key)
{
    auto const it = queues_.find(key);
    if (it != queues_.end())
    {
        return it->second;
    }
    // Collection runs only when a new key arrives, and removes every queue with nothing
    // unacknowledged; the caller's shared_ptr keeps a returned queue alive either way.
    GarbageCollectCongestionQueues();
    auto queue = std::make_shared<CongestionQueue>();
    queues_.emplace(key, queue);
    return queue;
}

void CongestionController::GarbageCollectCongestionQueues()
{
    for (auto it = queues_.begin(); it != queues_.end();)
    {
        if (it->second->GetUnacknowledgedBytes() == 0)
        {
            it = queues_.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

bool CongestionController::HasQueue(std::uint64_t frameId) const
{
    std::lock_guard lock(mutex_);
    return queues_.count(GetCongestionQueueKeyFromFrameId(frameId)) != 0;
}

std::uint64_t CongestionController::GetUnacknowledgedBytes(std::uint64_t frameId) const
{
    std::lock_guard lock(mutex_);
    auto const it = queues_.find(GetCongestionQueueKeyFromFrameId(frameId));
    return it == queues_.end() ? 0 : it->second->GetUnacknowledgedBytes();
}

// Both counts read 0 when the frame's key has no queue, whether one was never made or it was
// collected.
std::size_t CongestionController::GetWaitingCount(std::uint64_t frameId) const
{
    std::lock_guard lock(mutex_);
    auto const it = queues_.find(GetCongestionQueueKeyFromFrameId(frameId));
    return it == queues_.end() ? 0 : it->second->GetWaitingCount();
}
} // namespace Vell
