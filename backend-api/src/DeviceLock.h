#pragma once

// A device looked up by ID and held under its recursive mutex until the value
// is destroyed. Handlers take it once, from the device lookup (the choice of
// the active instance included) to their return. The updates that the device
// asks for meanwhile wait for the unlock (DeviceUpdateDeferral), so no update
// worker wakes only to wait for this lock.

#include <Common/DeviceID.h>
#include <Common/DeviceInstanceEntry.h>
#include <DeviceLayer/DeviceUpdateDeferral.h>

#include <memory>
#include <mutex>

namespace Common
{
class IDevice;
class IDeviceInstance;
} // namespace Common

namespace BackendAPI::Detail
{
struct LockedDevice
{
    // Throws as LockDevice.
    explicit LockedDevice(Common::DeviceID const& deviceID);

    // Declared first: opened before the lock, ended after the unlock.
    DeviceLayer::DeviceUpdateDeferral deferral;
    std::shared_ptr<Common::IDevice> device;
    std::shared_ptr<std::recursive_mutex> mutex;
    // Declared last, so it is released before the mutex reference.
    std::unique_lock<std::recursive_mutex> lock;
};

// Throws DeviceLayer::IDeviceManager::DeviceNotFoundException for an unknown
// ID.
LockedDevice LockDevice(Common::DeviceID const& deviceID);

// The entry's instance; std::runtime_error for an entry without one.
Common::IDeviceInstance& InstanceOf(Common::DeviceInstanceEntry const& entry);
} // namespace BackendAPI::Detail
