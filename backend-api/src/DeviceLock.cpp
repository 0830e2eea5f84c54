#include "DeviceLock.h"

#include "Services.h"

#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <DeviceLayer/IDeviceManager.h>

#include <stdexcept>

namespace BackendAPI::Detail
{
LockedDevice LockDevice(Common::DeviceID const& deviceID)
{
    LockedDevice locked;
    locked.device = DeviceManager().GetDevice(deviceID);
    if (!locked.device)
    {
        throw DeviceLayer::IDeviceManager::DeviceNotFoundException();
    }
    locked.mutex = locked.device->GetMutex();
    if (!locked.mutex)
    {
        throw std::runtime_error("Device without a mutex.");
    }
    locked.lock = std::unique_lock<std::recursive_mutex>(*locked.mutex);
    return locked;
}

Common::IDeviceInstance& InstanceOf(Common::DeviceInstanceEntry const& entry)
{
    if (!entry.instance)
    {
        throw std::runtime_error("Device instance entry without an instance.");
    }
    return *entry.instance;
}
} // namespace BackendAPI::Detail
