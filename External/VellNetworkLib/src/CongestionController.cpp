#include <Vell/CongestionController.h>

#include <Vell/Scheduler.h>

#include <algorithm>
#include <utility>

namespace Vell
{
// --- queue ---------------------------------------------------------------------------

CongestionController::CongestionQueue::CongestionQueue(std::shared_ptr<Scheduler> scheduler)
    : scheduler_(std::move(scheduler))
{
}

void CongestionController::CongestionQueue::QueueThenSchedule(std::uint64_t bytes, std::function<void()> job,
                                                             Precedence precedence)
{
    auto position = entries_.end();
    if (precedence == Precedence::Ahead)
    {
        position = std::find_if(entries_.begin(), entries_.end(),
                                [](Entry const& entry) { return entry.precedence != Precedence::Ahead; });
    }
    entries_.insert(position, Entry{bytes, std::move(job), precedence});
    TryPopAndScheduleFront();
}

void CongestionController::CongestionQueue::TryPopAndScheduleFront()
{
    if (entries_.empty() || !WindowAllowsFor(entries_.front().bytes))
    {
        return;
    }
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    IncreaseUnacknowledgedBytes(entry.bytes);
    if (scheduler_)
    {
        scheduler_->Post(std::move(entry.job));
    }
}

bool CongestionController::CongestionQueue::WindowAllowsFor(std::uint64_t bytes) const
{
    return bytes != 0 ? unacknowledged_ == 0 : unacknowledged_ <= window_;
}

void CongestionController::CongestionQueue::OnReceivedAck(std::uint64_t bytes)
{
    DecreaseUnacknowledgedBytes(bytes);
    TryPopAndScheduleFront();
}

void CongestionController::CongestionQueue::OnLostAck(std::uint64_t bytes)
{
    DecreaseUnacknowledgedBytes(bytes);
    TryPopAndScheduleFront();
}

void CongestionController::CongestionQueue::DecreaseUnacknowledgedBytes(std::uint64_t bytes)
{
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
    Stop();
    Join();
}

bool CongestionController::WaitThenCall(std::uint64_t frameId, std::uint64_t bytes, std::function<void()> job,
                                        Precedence precedence)
{
    std::lock_guard lock(mutex_);
    if (!running_)
    {
        return false;
    }
    FindOrAllocateCongestionQueue(GetCongestionQueueKeyFromFrameId(frameId))
        ->QueueThenSchedule(bytes, std::move(job), precedence);
    return true;
}

void CongestionController::Acknowledge(std::uint64_t frameId, std::uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    auto const it = queues_.find(GetCongestionQueueKeyFromFrameId(frameId));
    if (it != queues_.end())
    {
        it->second->OnReceivedAck(bytes);
    }
}

void CongestionController::OnReceivedAck(std::uint64_t frameId, std::uint64_t bytes)
{
    Acknowledge(frameId, bytes);
}

void CongestionController::OnLostAck(std::uint64_t frameId, std::uint64_t bytes)
{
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
        std::lock_guard lock(mutex_);
        if (running_)
        {
            return;
        }
        scheduler.swap(scheduler_);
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
    GarbageCollectCongestionQueues();
    auto queue = std::make_shared<CongestionQueue>(scheduler_);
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

std::size_t CongestionController::GetWaitingCount(std::uint64_t frameId) const
{
    std::lock_guard lock(mutex_);
    auto const it = queues_.find(GetCongestionQueueKeyFromFrameId(frameId));
    return it == queues_.end() ? 0 : it->second->GetWaitingCount();
}
} // namespace Vell
