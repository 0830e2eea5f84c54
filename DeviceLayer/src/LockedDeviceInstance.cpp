/*
 * Holds a recursive mutex locked for the object's lifetime, together with a device instance. One
 * constructor locks the mutex itself, and the other adopts a lock the caller already holds. The
 * destructor releases the instance before unlocking.
 */
#include <DeviceLayer/LockedDeviceInstance.h>


#include <utility>

namespace DeviceLayer
{
LockedDeviceInstance::LockedDeviceInstance(std::recursive_mutex& mutex,
                                           std::shared_ptr<Common::IDeviceInstance> instance)
    : mutex_(&mutex)
{
    mutex_->lock();
    instance_ = std::move(instance);
}

LockedDeviceInstance::LockedDeviceInstance(std::recursive_mutex& mutex, std::adopt_lock_t,
                                           std::shared_ptr<Common::IDeviceInstance> instance)
    : mutex_(&mutex), instance_(std::move(instance))
{
}

LockedDeviceInstance::~LockedDeviceInstance()
{
    instance_.reset();
    mutex_->unlock();
}

std::shared_ptr<Common::IDeviceInstance> LockedDeviceInstance::GetInstance()
{
    return instance_;
}
} // namespace DeviceLayer
