/*
 * Supplies the real steady and wall clocks behind IClock, and converts steady time to a 32-bit
 * millisecond tick.
 */
#include <Vell/Clock.h>

namespace Vell
{
std::chrono::steady_clock::time_point SystemClock::SteadyNow() const
{
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::WallNow() const
{
    return std::chrono::system_clock::now();
}

IClock const& SystemClock::Instance()
{
    static SystemClock const clock;
    return clock;
}

// Keeps the low 32 bits of the millisecond count, so the tick wraps: 4294967301 ms gives 5.
std::uint32_t ToClockTick(std::chrono::steady_clock::time_point time)
{
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}
} // namespace Vell
