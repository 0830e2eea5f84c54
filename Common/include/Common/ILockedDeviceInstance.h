#pragma once

// A device instance in use: holds the device's recursive mutex from its
// creation (IDeviceInstanceHandle::Lock) to its destruction, which must happen
// on the locking thread, and keeps the instance alive meanwhile. It does not
// keep the mutex alive: its holder keeps the handle or the device.

#include <memory>

namespace Common
{
class IDeviceInstance;

class ILockedDeviceInstance
{
public:
    virtual std::shared_ptr<IDeviceInstance> GetInstance() = 0;
    virtual ~ILockedDeviceInstance() = default;
};
} // namespace Common
