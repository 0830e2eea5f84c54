#pragma once

// Internal to the HTTP server layer: the one place where a thread polls for
// work before it goes to sleep.
//
// Every request crosses threads twice: the I/O thread hands its head to the
// pool, and the pool hands the answer back. A thread that sleeps when it runs
// out of work has to be woken for the next crossing, which costs a system
// call on the waking side and the scheduler's latency on the woken one, per
// request. Polling for a short, bounded while after each piece of work lets
// the next hand-off find the thread awake; an idle server still sleeps.
// Measured with bench/http_bench.sh on one keep-alive connection, polling on
// both sides (the I/O thread and one pool thread at a time) about doubles the
// requests per second and halves the median latency against sleeping at
// once; with 64 connections the threads rarely run out of work and it makes
// no measurable difference.

#include <chrono>

namespace Common::Detail
{
// Long enough to bridge a client's turnaround on a keep-alive connection.
inline constexpr auto kSpinTime = std::chrono::microseconds(200);

// Calls `ready` until it returns true, for at most kSpinTime; returns whether
// it did.
template <typename Ready>
bool SpinUntil(Ready&& ready)
{
    auto const until = std::chrono::steady_clock::now() + kSpinTime;
    do
    {
        if (ready())
        {
            return true;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } while (std::chrono::steady_clock::now() < until);
    return false;
}
} // namespace Common::Detail
