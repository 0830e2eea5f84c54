#pragma once

// The lock of a frame or channel for one operation: its device's recursive
// mutex (Common::IDevice::GetMutex), the mutex that the device layer, the
// update workers, the frame and all its channels share. The device itself is
// not kept alive; the mutex is, so a device released while the operation runs
// cannot take the locked mutex with it. Unlocked when the lock is destroyed,
// also when an exception leaves the operation. The device updates asked for
// meanwhile wait for the unlock (DeviceLayer::DeviceUpdateDeferral).
//
// A device reference that is empty or has expired throws NTALFrameException
// with the owner's ID and "Frame no longer exist".

#include <DeviceLayer/DeviceUpdateDeferral.h>

#include <memory>
#include <mutex>
#include <string>

namespace Common
{
class IDevice;
}

namespace NTAL
{
class NTALDeviceLock
{
public:
    static constexpr char const* DeviceGoneText = "Frame no longer exist";

    NTALDeviceLock(std::weak_ptr<Common::IDevice> const& device, std::string const& ownerID);
    // Takes the lock only when no other thread holds it (the calling thread
    // may: the mutex is recursive); OwnsLock says whether it did.
    NTALDeviceLock(std::weak_ptr<Common::IDevice> const& device, std::string const& ownerID, std::try_to_lock_t);

    bool OwnsLock() const { return lock_.owns_lock(); }

    NTALDeviceLock(NTALDeviceLock const&) = delete;
    NTALDeviceLock& operator=(NTALDeviceLock const&) = delete;

private:
    // Declared first: opened before the lock, ended after the unlock.
    DeviceLayer::DeviceUpdateDeferral deferral_;
    // Released after the lock.
    std::shared_ptr<std::recursive_mutex> mutex_;
    std::unique_lock<std::recursive_mutex> lock_;
};
} // namespace NTAL
