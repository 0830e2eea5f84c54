#pragma once

// The device layer's instance handle: the device ID, a shared reference to the
// device's recursive mutex (so the mutex lives at least as long as the handle)
// and a weak reference to the instance. It keeps neither the device nor the
// instance alive; once the instance's last owner released it, Lock fails. The
// fields never change after construction.

#include <Common/DeviceID.h>
#include <Common/IDeviceInstanceHandle.h>

#include <memory>
#include <mutex>

namespace Common
{
class IDeviceInstance;
}

namespace DeviceLayer
{
class DeviceInstanceHandle : public Common::IDeviceInstanceHandle
{
public:
    // Throws std::invalid_argument for an empty mutex.
    DeviceInstanceHandle(Common::DeviceID const& deviceID,
                         std::shared_ptr<std::recursive_mutex> mutex,
                         std::weak_ptr<Common::IDeviceInstance> instance);

    std::shared_ptr<Common::ILockedDeviceInstance> Lock() override;
    std::shared_ptr<Common::ILockedDeviceInstance> TryLock() override;
    // Not equal: an empty reference, another kind of handle, another device.
    // Otherwise equal when both name the same live instance or both
    // instances are gone.
    bool Equals(std::shared_ptr<Common::IDeviceInstanceHandle> const& other) const override;

    Common::DeviceID GetDeviceID() const { return deviceID_; }
    // The same device, mutex and instance: for code that keeps its own copy.
    std::shared_ptr<std::recursive_mutex> GetMutex() const { return mutex_; }
    std::weak_ptr<Common::IDeviceInstance> GetWeakInstance() const { return instance_; }

private:
    Common::DeviceID const deviceID_;
    std::shared_ptr<std::recursive_mutex> const mutex_;
    std::weak_ptr<Common::IDeviceInstance> const instance_;
};
} // namespace DeviceLayer
