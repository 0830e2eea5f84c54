/*
 * Builds the LockedDevice that handlers hold: it looks the device up, keeps the device's mutex and
 * locks it, throwing for an unknown device or a device without a mutex.
 */
#include "DeviceLock.h"

#include "Services.h"

#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <DeviceLayer/IDeviceManager.h>

#include <stdexcept>

namespace BackendAPI::Detail
{
LockedDevice::LockedDevice(Common::DeviceID const& deviceID) : device(DeviceManager().GetDevice(deviceID))
{
    if (!device)
    {
        throw DeviceLayer::IDeviceManager::DeviceNotFoundException();
    }
    mutex = device->GetMutex();
    if (!mutex)
    {
        throw std::runtime_error("Device without a mutex.");
    }
    // Reached only when both are found, so a throw above leaves nothing locked.
    lock = std::unique_lock<std::recursive_mutex>(*mutex);
}

LockedDevice LockDevice(Common::DeviceID const& deviceID)
{
    return LockedDevice(deviceID);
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
