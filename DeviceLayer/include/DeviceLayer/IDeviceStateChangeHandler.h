#pragma once

// Through this face the update worker reports what one instance update
// changed: the device, the active instance and the device state before and
// after. Called on the worker thread with the device's mutex held.

#include <Common/DeviceID.h>
#include <Common/IDevice.h>

#include <memory>

namespace DeviceLayer
{
class IDeviceStateChangeHandler
{
public:
    virtual ~IDeviceStateChangeHandler() = default;

    virtual void OnDeviceStateChanged(std::weak_ptr<Common::IDevice> device,
                                      Common::DeviceInstanceID const& activeInstanceBefore,
                                      Common::DeviceState stateBefore,
                                      Common::DeviceState stateAfter,
                                      Common::DeviceInstanceID const& activeInstanceAfter) = 0;
};
} // namespace DeviceLayer
