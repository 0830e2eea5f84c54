#include <VellExtension/Core/RealTimeSystemClock.h>

#include <chrono>

namespace VellExtension
{
RealTimeSystemClock::RealTimeSystemClock(Vell::IClock const& clock) : clock_(clock)
{
}

std::uint64_t RealTimeSystemClock::Now() const
{
    // Converted by type, not by a fixed divisor: the wall clock's tick is
    // nanoseconds here, and the alive handler's 15-second rule needs
    // milliseconds whatever the tick is.
    auto const sinceEpoch = clock_.WallNow().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}
} // namespace VellExtension
