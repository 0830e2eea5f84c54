/*
 * Admits requests under named shared or exclusive keys. A request starts when its keys are free,
 * its side has a place and no earlier waiting request meets its keys; otherwise it is queued.
 * Enter decides under the one mutex. RunHere runs a request, releases its keys and uses
 * TakeStartable to start queued ones, keeping the first of its own side on the current thread and
 * giving the rest to HandOn. held_ counts the keys of running requests, waiting_ those of queued
 * ones, and queued_ stays in turn order so steps from Continue land at their request's turn.
 */
#include "RequestGate.h"

#include <Logger/SeverityLogger.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace Common::Detail
{
namespace
{
// The turn of the request whose step this thread runs: its next step takes
// it over (Continue).
thread_local std::uint64_t runningTurn = 0;
} // namespace

bool RequestGate::KeyUse::Excludes(RequestKey::Access access) const
{
    // A running exclusive holder excludes every access; shared holders exclude only an exclusive
    // request. E.g. shared=2, exclusive=0: a Shared request passes, an Exclusive one is excluded.
    return exclusive > 0 || (access == RequestKey::Access::Exclusive && shared > 0);
}

RequestGate::RequestGate(std::size_t most, std::size_t mostDevices, std::size_t queueLimit, Executor post,
                         Executor wait)
    : most_(std::max<std::size_t>(most, 1)), mostDevices_(std::max<std::size_t>(mostDevices, 1)),
      queueLimit_(queueLimit), post_(std::move(post)), wait_(std::move(wait))
{
}

RequestGate::Side RequestGate::SideOf(RequestKeys const& keys)
{
    // One device key anywhere in the list puts the whole request on the device side.
    return std::any_of(keys.begin(), keys.end(), IsDeviceKey) ? Side::Devices : Side::Pool;
}

bool RequestGate::HasPlace(Side side) const
{
    return side == Side::Devices ? runningOnDevices_ < mostDevices_ : runningOnPool_ < most_;
}

std::size_t& RequestGate::RunningOn(Side side)
{
    return side == Side::Devices ? runningOnDevices_ : runningOnPool_;
}

bool RequestGate::Run(RequestKeys keys, Request request)
{
    auto const side = SideOf(keys);
    return Enter(Entry{std::move(keys), std::move(request), side}, Arrival::New);
}

void RequestGate::Continue(RequestKeys keys, Request request)
{
    auto const side = SideOf(keys);
    // runningTurn is the turn RunHere set on this thread for the running step, so the next step
    // keeps its request's place in the order.
    Enter(Entry{std::move(keys), std::move(request), side, runningTurn}, Arrival::NextStep);
}

bool RequestGate::Enter(Entry entry, Arrival arrival)
{
    if (arrival == Arrival::NextStep)
    {
        // Queued in its turn, it starts now unless a request that came
        // before its own waits for what it needs; those after it wait behind
        // it.
        std::vector<Entry> started;
        {
            std::lock_guard const lock(mutex_);
            // A next step is always queued first and then started only by TakeStartable, so an
            // earlier waiting request that meets its keys still goes first.
            QueueInTurn(std::move(entry));
            started = TakeStartable();
        }
        // Its caller is still running the step before it.
        for (auto& each : started)
        {
            HandOn(std::move(each));
        }
        return true;
    }
    {
        std::lock_guard const lock(mutex_);
        // Every new request takes a turn, including one refused below.
        entry.turn = nextTurn_++;
        // Checking waiting_ keeps a new request behind any queued one whose keys it meets, even
        // when the running requests alone would let it in.
        bool const startsNow = HasPlace(entry.side) && !Meets(held_, entry.keys) && !Meets(waiting_, entry.keys);
        if (!startsNow)
        {
            // Only new requests count against queueLimit_; a refused one never reaches waiting_ or
            // queued_.
            if (queued_.size() >= queueLimit_)
            {
                return false;
            }
            QueueInTurn(std::move(entry));
            return true;
        }
        Add(held_, entry.keys);
        ++RunningOn(entry.side);
    }
    // A device request always goes to the wait executor, so it never occupies the caller's pool
    // thread.
    if (entry.side == Side::Pool)
    {
        RunHere(std::move(entry));
    }
    else
    {
        HandOn(std::move(entry));
    }
    return true;
}

void RequestGate::QueueInTurn(Entry entry)
{
    Add(waiting_, entry.keys);
    // Inserting before the first later turn puts a step after queued entries of the same or
    // earlier turns.
    auto const after = std::find_if(queued_.begin(), queued_.end(),
                                    [turn = entry.turn](Entry const& each) { return each.turn > turn; });
    queued_.insert(after, std::move(entry));
}

void RequestGate::RunHere(Entry entry)
{
    for (;;)
    {
        try
        {
            // Set before each run so a Continue called from inside the request reads its turn.
            runningTurn = entry.turn;
            entry.request();
        }
        catch (std::exception const& error)
        {
            TOLVO_LOG(Error) << "A request failed: " << error.what();
        }
        catch (...)
        {
            TOLVO_LOG(Error) << "A request failed.";
        }
        // The request that ran goes here, outside the lock.
        entry.request = nullptr;
        std::vector<Entry> started;
        {
            std::lock_guard const lock(mutex_);
            Remove(held_, entry.keys);
            --RunningOn(entry.side);
            started = TakeStartable();
        }
        // TakeStartable already counted every started entry as running. This thread takes the
        // place of the first one of its own side; the others are handed on.
        auto const next = std::find_if(started.begin(), started.end(),
                                       [side = entry.side](Entry const& each) { return each.side == side; });
        for (auto each = started.begin(); each != started.end(); ++each)
        {
            if (each != next)
            {
                HandOn(std::move(*each));
            }
        }
        if (next == started.end())
        {
            return;
        }
        // Looping instead of recursing keeps the stack flat however many requests follow one
        // another.
        entry = std::move(*next);
    }
}

void RequestGate::HandOn(Entry entry)
{
    auto const& executor = entry.side == Side::Devices ? wait_ : post_;
    // The captured shared pointer keeps the gate alive until the handed-on request has run.
    executor([gate = shared_from_this(), entry = std::move(entry)]() mutable { gate->RunHere(std::move(entry)); });
}

bool RequestGate::Meets(KeyUses const& uses, RequestKeys const& keys)
{
    return std::any_of(keys.begin(), keys.end(), [&](RequestKey const& key) {
        auto const found = uses.find(key.name);
        // E.g. uses {x: shared=1} and keys {x Exclusive} meet; keys {x Shared} or {y Exclusive} do
        // not.
        return found != uses.end() && found->second.Excludes(key.access);
    });
}

void RequestGate::Add(KeyUses& uses, RequestKeys const& keys)
{
    for (RequestKey const& key : keys)
    {
        auto& use = uses[key.name];
        ++(key.access == RequestKey::Access::Exclusive ? use.exclusive : use.shared);
    }
}

void RequestGate::Remove(KeyUses& uses, RequestKeys const& keys)
{
    for (RequestKey const& key : keys)
    {
        auto const found = uses.find(key.name);
        // A name that is not present is skipped.
        if (found == uses.end())
        {
            continue;
        }
        --(key.access == RequestKey::Access::Exclusive ? found->second.exclusive : found->second.shared);
        // A name with no users is erased, so the maps hold only keys in use.
        if (found->second.Empty())
        {
            uses.erase(found);
        }
    }
}

std::vector<RequestGate::Entry> RequestGate::TakeStartable()
{
    std::vector<Entry> started;
    // The keys of the requests passed over so far: a later request that
    // meets one of them waits behind it.
    KeyUses passed;
    for (auto entry = queued_.begin(); entry != queued_.end();)
    {
        // A passed-over entry still adds its keys to `passed`. E.g. queued A (x exclusive, no
        // place) then B (x shared): B meets A in `passed` and waits too.
        if (!HasPlace(entry->side) || Meets(held_, entry->keys) || Meets(passed, entry->keys))
        {
            Add(passed, entry->keys);
            ++entry;
            continue;
        }
        // Its keys move from waiting_ to held_ in the same step as it leaves the queue.
        Remove(waiting_, entry->keys);
        Add(held_, entry->keys);
        ++RunningOn(entry->side);
        started.push_back(std::move(*entry));
        entry = queued_.erase(entry);
    }
    return started;
}

std::size_t RequestGate::Running() const
{
    std::lock_guard const lock(mutex_);
    return runningOnPool_ + runningOnDevices_;
}

std::size_t RequestGate::Queued() const
{
    std::lock_guard const lock(mutex_);
    return queued_.size();
}
} // namespace Common::Detail
