#pragma once

// The system clock of the extension, read through the device network library's
// clock seam so that tests can hand the manager a manual clock. Now() is the
// wall clock's time since the epoch, truncated to whole milliseconds; it is a
// wall-clock reading, so it goes back when the computer's clock is set back.

#include <VellExtension/Items/ISystemClock.h>

#include <Vell/Clock.h>

#include <cstdint>

namespace VellExtension
{
class RealTimeSystemClock final : public ISystemClock
{
public:
    // `clock` must outlive this object.
    explicit RealTimeSystemClock(Vell::IClock const& clock = Vell::SystemClock::Instance());

    std::uint64_t Now() const override;

private:
    Vell::IClock const& clock_;
};
} // namespace VellExtension
