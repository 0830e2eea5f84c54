/*
 * Names one instance of one device without keeping it alive: it holds the device ID, the device's
 * shared recursive mutex and a weak reference to the instance. Lock and TryLock hand out a
 * LockedDeviceInstance, which keeps the mutex locked and the instance alive until it is destroyed.
 */
#include <DeviceLayer/DeviceInstanceHandle.h>

#include <DeviceLayer/LockedDeviceInstance.h>

#include <stdexcept>
#include <utility>

namespace DeviceLayer
{
DeviceInstanceHandle::DeviceInstanceHandle(Common::DeviceID const& deviceID,
                                           std::shared_ptr<std::recursive_mutex> mutex,
                                           std::weak_ptr<Common::IDeviceInstance> instance)
    : deviceID_(deviceID), mutex_(std::move(mutex)), instance_(std::move(instance))
{
    if (!mutex_)
    {
        throw std::invalid_argument("A device instance handle needs the device's mutex.");
    }
}

std::shared_ptr<Common::ILockedDeviceInstance> DeviceInstanceHandle::Lock()
{
    auto instance = instance_.lock();
    if (!instance)
    {
        throw NoDeviceInstanceException();
    }
    return std::make_shared<LockedDeviceInstance>(*mutex_, std::move(instance));
}

std::shared_ptr<Common::ILockedDeviceInstance> DeviceInstanceHandle::TryLock()
{
    auto instance = instance_.lock();
    if (!instance)
    {
        throw NoDeviceInstanceException();
    }
    // The mutex is tried without waiting and then handed to LockedDeviceInstance through
    // adopt_lock. The release comes only after construction, so if construction throws, the
    // unique_lock still unlocks.
    std::unique_lock held(*mutex_, std::try_to_lock);
    if (!held)
    {
        return {};
    }
    auto locked = std::make_shared<LockedDeviceInstance>(*mutex_, std::adopt_lock, std::move(instance));
    held.release();
    return locked;
}

bool DeviceInstanceHandle::Equals(std::shared_ptr<Common::IDeviceInstanceHandle> const& other) const
{
    auto const* handle = dynamic_cast<DeviceInstanceHandle const*>(other.get());
    if (handle == nullptr || handle->deviceID_ != deviceID_)
    {
        return false;
    }
    // Two handles whose instances are both gone compare equal, since both lock() calls yield null.
    return instance_.lock() == handle->instance_.lock();
}
} // namespace DeviceLayer
