#pragma once

// The library's view of time. Code that ages, times out or paces takes an
// IClock (SystemClock::Instance() in production) so tests can drive it with a
// manual clock: the steady clock for intervals and deadlines, the wall clock
// for the times that the protocol reports in seconds or milliseconds since the
// epoch. Implementations are safe to call from any thread.

#include <chrono>
#include <cstdint>

namespace Vell
{
class IClock
{
public:
    virtual ~IClock() = default;
    virtual std::chrono::steady_clock::time_point SteadyNow() const = 0;
    virtual std::chrono::system_clock::time_point WallNow() const = 0;
};

class SystemClock final : public IClock
{
public:
    std::chrono::steady_clock::time_point SteadyNow() const override;
    std::chrono::system_clock::time_point WallNow() const override;

    static IClock const& Instance();
};

// A steady time point as the library's 32-bit millisecond tick.
std::uint32_t ToClockTick(std::chrono::steady_clock::time_point time);
} // namespace Vell
