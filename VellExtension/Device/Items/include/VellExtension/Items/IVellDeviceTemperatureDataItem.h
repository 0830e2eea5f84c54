#pragma once

// The item that keeps a device's temperature record: 24 bytes that only the
// status blocks read. Held by the device instance (outside its item tree) and
// called with the device's lock held.

#include <array>
#include <cstdint>

namespace VellExtension
{
class IVellDeviceTemperatureDataItem
{
public:
    using TemperatureData = std::array<std::uint8_t, 24>;

    // A copy of the record.
    virtual TemperatureData GetData() const = 0;

protected:
    ~IVellDeviceTemperatureDataItem() = default;
};
} // namespace VellExtension
