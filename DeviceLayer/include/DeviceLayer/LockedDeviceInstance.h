#pragma once

// Holds a device's recursive mutex from construction to destruction and the
// instance meanwhile. The mutex is not owned: whoever holds the locked
// instance keeps the handle or the device alive. Destroy it on the thread
// that made it.

#include <Common/ILockedDeviceInstance.h>

#include <memory>
#include <mutex>

namespace DeviceLayer
{
class LockedDeviceInstance : public Common::ILockedDeviceInstance
{
public:
    // Waits for the mutex, then keeps the instance.
    LockedDeviceInstance(std::recursive_mutex& mutex, std::shared_ptr<Common::IDeviceInstance> instance);
    // Takes over a mutex the caller has locked.
    LockedDeviceInstance(std::recursive_mutex& mutex, std::adopt_lock_t,
                         std::shared_ptr<Common::IDeviceInstance> instance);
    // Releases the instance, then the mutex.
    ~LockedDeviceInstance() override;

    LockedDeviceInstance(LockedDeviceInstance const&) = delete;
    LockedDeviceInstance& operator=(LockedDeviceInstance const&) = delete;

    std::shared_ptr<Common::IDeviceInstance> GetInstance() override;

private:
    std::recursive_mutex* mutex_;
    std::shared_ptr<Common::IDeviceInstance> instance_;
};
} // namespace DeviceLayer
