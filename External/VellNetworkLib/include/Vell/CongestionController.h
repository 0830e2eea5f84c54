#pragma once

// Stop-and-wait per frame: decides when a request may go on the wire.
//
// The network facade hands every send attempt to WaitThenCall as a job with the
// frame id and the request's size in bytes. Each frame has a first-in-first-out
// queue; its front entry is released when WindowAllowsFor(front bytes) holds:
// an entry of N > 0 bytes only while nothing of the frame is unacknowledged, an
// entry of 0 bytes while at most Window bytes are. Releasing adds the bytes to
// the unacknowledged count and posts the job to the controller's pool of five
// threads; at most one entry goes per call. OnReceivedAck and OnLostAck (same
// accounting) take the bytes off again, never below 0, and try the front.
// So each frame has at most one request outstanding while different frames are
// served in parallel.
//
// Precedence: a job queued Ahead goes in front of every InOrder job of its
// frame (behind the Ahead jobs already waiting, which keep their order). The
// facade queues the attempts of a request whose caller is blocked waiting for
// it that way, so that the wait is bounded by its own attempts plus the one
// attempt on the wire, not by the frame's backlog of other requests.
//
// Queues whose unacknowledged count is 0 are collected lazily, only when a
// frame without a queue sends; a queue with a request outstanding survives.
//
// Threads and locks: one mutex guards the map and every queue and is held for
// all of queuing, acknowledgement, collection and Stop. Jobs are only posted
// under it, never run. Any thread may call every operation.
//
// Stop: running := false, every queue is dropped with its waiting jobs unrun;
// later WaitThenCall returns false and acknowledgements find no queue. Jobs
// already posted still run. Join (after Stop) stops the pool and joins its
// threads, dropping posted jobs that have not started; the destructor does
// both. Neither may be called on one of the pool's own threads.

#include <Vell/Exception.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

class Scheduler;

namespace Vell
{
// A job that could not be queued in time. Queuing here never waits, so it is
// never raised; callers of the facade turn it into a failed send all the same.
class CongestionWaitTimeoutException : public Exception
{
public:
    using Exception::Exception;
};

class CongestionController
{
public:
    static constexpr std::uint64_t Window = 560;
    static constexpr std::size_t ThreadCount = 5;

    enum class Precedence
    {
        InOrder,
        Ahead,
    };

    class CongestionQueue
    {
    public:
        explicit CongestionQueue(std::shared_ptr<Scheduler> scheduler);

        void QueueThenSchedule(std::uint64_t bytes, std::function<void()> job,
                               Precedence precedence = Precedence::InOrder);
        void TryPopAndScheduleFront();
        bool WindowAllowsFor(std::uint64_t bytes) const;
        void OnReceivedAck(std::uint64_t bytes);
        void OnLostAck(std::uint64_t bytes);
        void DecreaseUnacknowledgedBytes(std::uint64_t bytes);
        void IncreaseUnacknowledgedBytes(std::uint64_t bytes);
        std::uint64_t GetUnacknowledgedBytes() const { return unacknowledged_; }
        std::size_t GetWaitingCount() const { return entries_.size(); }

    private:
        struct Entry
        {
            std::uint64_t bytes;
            std::function<void()> job;
            Precedence precedence;
        };

        std::list<Entry> entries_;
        std::shared_ptr<Scheduler> scheduler_;
        std::uint64_t window_ = Window;
        std::uint64_t unacknowledged_ = 0;
    };

    CongestionController();
    ~CongestionController();

    CongestionController(CongestionController const&) = delete;
    CongestionController& operator=(CongestionController const&) = delete;

    // Queues the job and returns at once; false (nothing queued) once stopped.
    bool WaitThenCall(std::uint64_t frameId, std::uint64_t bytes, std::function<void()> job,
                      Precedence precedence = Precedence::InOrder);
    void OnReceivedAck(std::uint64_t frameId, std::uint64_t bytes);
    void OnLostAck(std::uint64_t frameId, std::uint64_t bytes);
    void Stop();
    void Join();

    static std::uint64_t GetCongestionQueueKeyFromFrameId(std::uint64_t frameId) { return frameId; }

    // For tests: the frame's unacknowledged bytes and waiting entries, or
    // nothing when it has no queue.
    bool HasQueue(std::uint64_t frameId) const;
    std::uint64_t GetUnacknowledgedBytes(std::uint64_t frameId) const;
    std::size_t GetWaitingCount(std::uint64_t frameId) const;

private:
    std::shared_ptr<CongestionQueue> FindOrAllocateCongestionQueue(std::uint64_t key);
    void GarbageCollectCongestionQueues();
    void Acknowledge(std::uint64_t frameId, std::uint64_t bytes);

    std::map<std::uint64_t, std::shared_ptr<CongestionQueue>> queues_;
    std::shared_ptr<Scheduler> scheduler_;
    mutable std::mutex mutex_;
    bool running_ = true;
};
} // namespace Vell
