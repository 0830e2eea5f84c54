#pragma once

// Internal to the HTTP layer: the one gate that every request of either face
// passes when it may wait (for the project, a job of the front end's face, a
// busy amplifier's device). Run on the pool's threads without a bound, such
// waits could take every thread, and with them every other request, the
// event streams' heads included.
//
// The rule: a request names what it may wait for as keys (Common/
// RequestKeys.h: the project, the adaptation layer's adapter mutex, a
// device), each shared or exclusive. It starts at once when
//   - no running request holds one of its keys in a way that excludes it
//     (exclusive against any, shared against exclusive),
//   - no request that arrived before it and still waits does so either (so
//     requests about one key keep their arrival order, and a change of the
//     project waiting for reads to end is not overtaken by later reads), and
//   - its side has a place: a request that names a device runs on the
//     device threads (`wait`, DeviceWaitThreads.h), at most `mostDevices`
//     at once; any other runs on the pool (on the calling thread, or handed
//     on with `post`), at most `most` at once (the pool's threads but one).
// Otherwise it is queued, holding no thread. So a request waiting for a busy
// amplifier never holds a pool thread: device keys are exclusive, so the
// device threads running number the devices that have a request running,
// and a request about any other device starts at once, however many are
// busy. Of the other waits (the project, the layer's long runs) at most one
// per exclusive key holds a pool thread, and never the whole pool. Whenever a
// gated request ends, the queue is walked in arrival order and every request
// that may start now is started: the first of its own side on the thread of
// the request that ended, the others handed to their side.
//
// A request may go through the gate in steps, each with keys of its own: a
// running step hands the next one on with Continue, which enters the gate as
// a new request would while the running step keeps its keys until it
// returns, but in its request's turn: ahead of the waiting requests that
// arrived after its request, behind those that arrived before. So a "/ntal"
// request looks its frame up under the layer's key and then waits for the
// frame's device under the device's key alone: it never holds the one while
// it waits for the other, and requests about one device keep the order they
// arrived in whatever steps they went through (one that went back to look
// its frame up again after a change of the project is not overtaken by one
// that arrived during the change).
//
// Past `queueLimit` queued requests Run refuses: the caller answers 503 and
// nothing runs. Continue never refuses: its request was let in already, and
// leaves one place as it takes the next. A request queued for a client that
// has gone still runs in its turn (a change is made, as it would have been
// had the client stayed); its answer goes nowhere.
//
// Threads: Run is called on pool threads. One mutex, a leaf, guards the
// running counts, the held keys and the queue; requests run, are handed on
// and are destroyed outside it. A request must not throw; one that does is
// logged at Error and the gate goes on all the same.

#include <Common/RequestKeys.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Common::Detail
{
class RequestGate : public std::enable_shared_from_this<RequestGate>
{
public:
    using Request = std::function<void()>;
    // Runs a job on another thread, never on the calling one.
    using Executor = std::function<void(std::function<void()>)>;

    // Requests queued at most before Run refuses.
    static constexpr std::size_t kDefaultQueueLimit = 256;
    // Requests about devices running at most, each on a thread of its own.
    static constexpr std::size_t kDefaultMostDevices = 256;

    // `most` and `mostDevices` of at least 1. Made shared: requests handed
    // on keep the gate.
    RequestGate(std::size_t most, std::size_t mostDevices, std::size_t queueLimit, Executor post, Executor wait);

    // When `request` may start now (see above): runs it on the calling
    // thread, then whatever it let start, or, when it names a device, hands
    // it to the device threads. Otherwise queues it. Returns at once but for
    // the run here. False, with `request` dropped unrun, when the queue is
    // full. `keys` must not be empty.
    [[nodiscard]] bool Run(RequestKeys keys, Request request);
    // From a request that the gate runs: the request's next step, under
    // `keys`, as Run would take it but never refused and never run on the
    // calling thread. `keys` must not be empty.
    void Continue(RequestKeys keys, Request request);

    // For tests.
    std::size_t Running() const;
    std::size_t Queued() const;

private:
    // Where a request runs, and whose places it takes.
    enum class Side
    {
        Pool,
        Devices,
    };

    struct Entry
    {
        RequestKeys keys;
        Request request;
        Side side = Side::Pool;
        // The turn of the request it is a step of: the order of arrival.
        std::uint64_t turn = 0;
    };

    // How the running requests hold one key, and how the queued ones ask
    // for it.
    struct KeyUse
    {
        std::size_t shared = 0;
        std::size_t exclusive = 0;
        bool Excludes(RequestKey::Access access) const;
        bool Empty() const { return shared == 0 && exclusive == 0; }
    };
    using KeyUses = std::map<std::string, KeyUse, std::less<>>;

    // How a request enters: new (Run) or as the next step of one (Continue).
    enum class Arrival
    {
        New,
        NextStep,
    };

    // Under the lock, then outside it: starts the entry at once, on this
    // thread when it is new and of the pool, or queues it (false when a new
    // one finds the queue full).
    bool Enter(Entry entry, Arrival arrival);
    static Side SideOf(RequestKeys const& keys);
    // Under the lock: whether `side` has a place for one more request.
    bool HasPlace(Side side) const;
    std::size_t& RunningOn(Side side);
    // Runs `entry`, and then the requests of its side that its end lets
    // start, on this thread (a thread of its side); hands the others on.
    void RunHere(Entry entry);
    // Hands `entry` to a thread of its side.
    void HandOn(Entry entry);
    // Under the lock: whether `keys` meets one of `uses`.
    static bool Meets(KeyUses const& uses, RequestKeys const& keys);
    static void Add(KeyUses& uses, RequestKeys const& keys);
    static void Remove(KeyUses& uses, RequestKeys const& keys);
    // Under the lock: the queued requests that may start now, in arrival
    // order, counted as running and their keys held.
    std::vector<Entry> TakeStartable();
    // Under the lock: queues `entry` in its turn (the queue is in turn order).
    void QueueInTurn(Entry entry);

    std::size_t const most_;
    std::size_t const mostDevices_;
    std::size_t const queueLimit_;
    Executor const post_;
    Executor const wait_;

    mutable std::mutex mutex_;
    std::size_t runningOnPool_ = 0;
    std::size_t runningOnDevices_ = 0;
    KeyUses held_;
    KeyUses waiting_;
    std::deque<Entry> queued_;
    std::uint64_t nextTurn_ = 0;
};
} // namespace Common::Detail
