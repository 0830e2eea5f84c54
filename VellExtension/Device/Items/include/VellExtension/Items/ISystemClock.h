#pragma once

// The extension's clock: wall-clock time in whole milliseconds since the Unix
// epoch. The alive handlers of the device instances measure with it how long a
// device has been silent; the extension hands out its one RealTimeSystemClock.
// Implementations have no state of their own and may be called from any thread.

#include <cstdint>

namespace VellExtension
{
class ISystemClock
{
public:
    virtual std::uint64_t Now() const = 0;

protected:
    ~ISystemClock() = default;
};
} // namespace VellExtension
