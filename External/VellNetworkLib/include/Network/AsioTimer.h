#pragma once

// Any number of one-shot waits multiplexed onto one steady timer of an
// existing I/O context. Each wait is a deadline, a function and a ticket by
// which it can be cancelled. Waits are kept earliest first (equal deadlines in
// the order they were added) and the timer is armed only for the earliest.
//
// Threads and locks: WaitFor and CancelWait may be called from any thread;
// tickets come from an atomic counter (the first is 1). Expired functions run on
// a thread of the context, one after the other in deadline order, under the
// timer's mutex; the mutex is recursive, so a function may itself call WaitFor
// or CancelWait of the same timer. A function that throws is logged at Error
// and the remaining expired functions still run.
//
// Every wait runs at most once. A wait cancelled after its function was taken
// out for running is no longer found (CancelWait is false) and still runs.
// Destruction waits for a running function to return, then drops every pending
// wait unrun.

#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio
{
class io_context;
}

namespace Network
{
class AsioTimer
{
public:
    explicit AsioTimer(boost::asio::io_context& context);
    ~AsioTimer();

    AsioTimer(AsioTimer const&) = delete;
    AsioTimer& operator=(AsioTimer const&) = delete;

    // Runs the function once, `milliseconds` from now; returns its ticket.
    std::uint32_t WaitFor(std::uint32_t milliseconds, std::function<void()> function);

    // Removes a pending wait unrun; false when no pending wait has the ticket.
    bool CancelWait(std::uint32_t ticket);

    std::uint32_t GenerateTicketNumber();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};
} // namespace Network
