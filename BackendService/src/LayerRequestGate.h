#pragma once

// Internal to the HTTP layer: how many "ntal" requests may run the layer's
// verbs at once. A layer request may wait long (a factory reset up to 15 s, a
// discovery wait, a store of a project whose device is busy, and the requests
// behind them on the adapter's mutex); run on the pool's threads without a
// bound, such waits could take every thread, and the generic face with them.
// At most `most` run at once (the pool's threads but one); the others are
// queued here, holding no thread, and run in arrival order, each on the
// thread of a request that has ended, which takes the next one before it
// goes back to the pool.
//
// Threads: Run is called on pool threads. One mutex, a leaf, guards the count
// and the queue; requests run, and queued ones are destroyed, outside it. A
// request must not throw; one that does is logged at Error and the next one
// runs all the same.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace Common::Detail
{
class LayerRequestGate
{
public:
    using Request = std::function<void()>;

    // `most` of at least 1.
    explicit LayerRequestGate(std::size_t most);

    // Runs `request` on the calling thread when fewer than `most` run, then
    // whatever was queued meanwhile; otherwise queues it and returns at once.
    void Run(Request request);

    // How many run now; for tests.
    std::size_t Running() const;

private:
    // Takes the next queued request, or counts this runner out when none is
    // queued (false).
    bool TakeNext(Request& next);

    std::size_t const most_;
    mutable std::mutex mutex_;
    std::size_t running_ = 0;
    std::deque<Request> queued_;
};
} // namespace Common::Detail
