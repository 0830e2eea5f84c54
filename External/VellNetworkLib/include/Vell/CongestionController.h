#pragma once

// Stop-and-wait per frame: decides when a request may go on the wire.
//
// The network facade hands every send attempt to WaitThenCall as a job with the
// frame id and the request's size in bytes. Each frame has a first-in-first-out
// queue; its front entry is released when WindowAllowsFor(front bytes) holds:
// an entry of N > 0 bytes only while nothing of the frame is unacknowledged, an
// entry of 0 bytes while at most Window bytes are. Releasing adds the bytes to
// the unacknowledged count and hands the job to the caller, which posts it to
// the controller's pool of five threads; at most one entry goes per call.
// OnReceivedAck and OnLostAck (same accounting) take the bytes off again,
// never below 0, and try the front.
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
// all of queuing, acknowledgement, collection and Stop; nothing is run or
// posted under it. Every send and every answer of every frame passes through
// it, so it is held only for the bookkeeping: posting wakes a pool thread,
// and a waker that the woken thread preempted would otherwise keep the
// mutex, and every other frame's sends and answers behind it, until the
// scheduler ran it again. A job released under the mutex is posted right
// after it is released; a count of such posts in progress lets Join wait for
// them. Any thread may call every operation.
//
// Stop: running := false, every queue is dropped with its waiting jobs unrun;
// later WaitThenCall returns false and acknowledgements find no queue. Jobs
// already released still run. Join (after Stop) waits for the posts in
// progress, then stops the pool and joins its threads, dropping posted jobs
// that have not started; the destructor does both. Neither may be called on
// one of the pool's own threads.

#include <Vell/Exception.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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
        using Job = std::function<void()>;

        // Each returns the job it released (at most one), for the caller to
        // post once it has let go of the controller's mutex.
        std::optional<Job> QueueThenRelease(std::uint64_t bytes, Job job, Precedence precedence = Precedence::InOrder);
        std::optional<Job> TryReleaseFront();
        bool WindowAllowsFor(std::uint64_t bytes) const;
        std::optional<Job> OnAck(std::uint64_t bytes);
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

    // A job released under the mutex and the pool it goes to; no pool when
    // nothing was released (or the pool is gone).
    struct Released
    {
        CongestionQueue::Job job;
        Scheduler* pool = nullptr;
    };
    // Under the mutex: counts the released job in posting_.
    Released Count(std::optional<CongestionQueue::Job> job);
    // With the mutex released: posts the job, then lowers the count.
    void Post(Released released);

    std::map<std::uint64_t, std::shared_ptr<CongestionQueue>> queues_;
    std::shared_ptr<Scheduler> scheduler_;
    mutable std::mutex mutex_;
    bool running_ = true;
    // Jobs released but not yet posted, under the mutex: raised at the
    // release, lowered after the post. Join waits for 0 before it lets the
    // pool go. The count is lowered under the mutex so that a poster is done
    // with the controller once Join can see 0 (the owner may then destroy it).
    std::size_t posting_ = 0;
    std::condition_variable allPosted_;
};
} // namespace Vell
