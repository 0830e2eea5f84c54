#pragma once

// A component that drives devices: it is given the device layer's host face
// and the project's device data blobs when it is initialized.
//
// CheckDeviceData lets the project manager refuse a project whose devices the
// component could not take before it tears the running project down: it
// throws what Initialize would throw for these blobs (a blob it cannot read,
// data its devices refuse) and changes nothing. Initialize may still fail on
// what only shows then (its device network, the host).

#include <Common/ISystemComponent.h>

#include <cstdint>
#include <vector>

namespace Common
{
class IDeviceComponentHost;

class IDeviceComponent : public ISystemComponent
{
public:
    // `host` may be kept until the component is unloaded. `deviceData` holds
    // one blob per device, in the project package's device order.
    virtual void Initialize(IDeviceComponentHost& host,
                            std::vector<std::vector<std::uint8_t>> const& deviceData) = 0;
    virtual void CheckDeviceData(std::vector<std::vector<std::uint8_t>> const& deviceData) const = 0;
};
} // namespace Common
