#pragma once

// A component that drives devices: it is given the device layer's host face
// and the project's device data blobs when it is initialized.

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
};
} // namespace Common
