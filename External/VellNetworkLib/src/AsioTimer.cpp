/*
 * Runs callbacks on an io_context after a delay in milliseconds, using one steady_timer for every
 * wait. WaitFor files each callback in a deadline-ordered multiset under a ticket, and CancelWait
 * removes a wait by its ticket. Whenever the earliest entry changes, the pending wait is cancelled
 * and the timer re-armed for the new earliest deadline. The completion handler runs every callback
 * whose deadline has passed, then re-arms for the rest.
 */
#include <Network/AsioTimer.h>

#include "ThreadBoundary.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

namespace Network
{
namespace
{
using Clock = std::chrono::steady_clock;

// Ordered by deadline alone, so waits with equal deadlines keep their insertion order, and only
// the ticket tells one wait from another.
struct Waitable
{
    std::uint32_t ticket;
    Clock::time_point deadline;
    std::function<void()> function;

    bool operator<(Waitable const& other) const { return deadline < other.deadline; }
};
} // namespace

struct AsioTimer::Impl : std::enable_shared_from_this<AsioTimer::Impl>
{
    explicit Impl(boost::asio::io_context& context) : context(context), timer(context) {}

    boost::asio::io_context& context;
    boost::asio::steady_timer timer;
    std::multiset<Waitable> waits;
    // Recursive because the due callbacks run while it is held, and they may call WaitFor or
    // CancelWait on the same thread.
    std::recursive_mutex mutex;
    std::atomic<std::uint32_t> nextTicket{1};

    // Arms the timer for the earliest wait; under the mutex.
    void UpdateTimer()
    {
        if (waits.empty())
        {
            return;
        }
        timer.expires_at(waits.begin()->deadline);
        // A weak reference: a completion that arrives after the Impl is gone finds nothing to lock
        // and does nothing.
        std::weak_ptr<Impl> self = shared_from_this();
        timer.async_wait([self](boost::system::error_code const& error) {
            if (auto impl = self.lock())
            {
                impl->OnWaitComplete(error);
            }
        });
    }

    // Cancels a pending asynchronous wait of the timer; under the mutex.
    void CancelTimer() { timer.cancel(); }

    void OnWaitComplete(boost::system::error_code const& error)
    {
        // A cancelled wait completes with operation_aborted and is ignored; the re-arm that
        // cancelled it has its own completion coming.
        if (error)
        {
            return;
        }
        std::lock_guard lock(mutex);
        // A wait cancelled and re-armed meanwhile may complete without error;
        // only the walk decides what is due.
        auto const now = Clock::now();
        std::vector<std::function<void()>> due;
        auto it = waits.begin();
        // Strictly earlier, so a wait whose deadline equals now stays for the next completion.
        while (it != waits.end() && it->deadline < now)
        {
            // The function is not part of the ordering, so moving it out before the erase leaves
            // the set sorted.
            due.push_back(std::move(const_cast<Waitable&>(*it).function));
            it = waits.erase(it);
        }
        if (it != waits.end() && due.empty())
        {
            // Woken before the earliest deadline: wait on for it.
            UpdateTimer();
            return;
        }
        // When some waits were due and others remain, the timer is re-armed before the callbacks
        // run, so a callback that adds or cancels waits finds it armed.
        if (it != waits.end())
        {
            CancelTimer();
            UpdateTimer();
        }
        for (auto& function : due)
        {
            Vell::Detail::RunGuarded("Timer function", function);
        }
    }
};

AsioTimer::AsioTimer(boost::asio::io_context& context) : impl_(std::make_shared<Impl>(context)) {}

AsioTimer::~AsioTimer()
{
    std::lock_guard lock(impl_->mutex);
    impl_->waits.clear();
    impl_->CancelTimer();
}

std::uint32_t AsioTimer::GenerateTicketNumber()
{
    return impl_->nextTicket.fetch_add(1);
}

std::uint32_t AsioTimer::WaitFor(std::uint32_t milliseconds, std::function<void()> function)
{
    auto const ticket = GenerateTicketNumber();
    std::lock_guard lock(impl_->mutex);
    auto const deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    auto const inserted = impl_->waits.insert(Waitable{ticket, deadline, std::move(function)});
    // multiset::insert places a key after its equals, so this holds only for a deadline strictly
    // earlier than every pending one.
    if (inserted == impl_->waits.begin())
    {
        impl_->CancelTimer();
        impl_->UpdateTimer();
    }
    return ticket;
}

bool AsioTimer::CancelWait(std::uint32_t ticket)
{
    std::lock_guard lock(impl_->mutex);
    auto& waits = impl_->waits;
    for (auto it = waits.begin(); it != waits.end(); ++it)
    {
        if (it->ticket == ticket)
        {
            // Only removing the earliest wait moves the timer's target; if the set is now empty,
            // UpdateTimer leaves the timer unarmed.
            bool const wasEarliest = it == waits.begin();
            waits.erase(it);
            if (wasEarliest)
            {
                impl_->CancelTimer();
                impl_->UpdateTimer();
            }
            return true;
        }
    }
    return false;
}
} // namespace Network
