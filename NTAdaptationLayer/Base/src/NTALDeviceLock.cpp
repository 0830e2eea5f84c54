/*
 * Locks a device's recursive mutex by weak reference, throwing NTALFrameException with the owner's
 * ID when the device is gone.
 */
#include <NTAL/Base/NTALDeviceLock.h>

#include <NTAL/Base/NTALObjectException.h>

#include <Common/IDevice.h>

namespace NTAL
{
namespace
{
std::shared_ptr<std::recursive_mutex> MutexOf(std::weak_ptr<Common::IDevice> const& weakDevice,
                                              std::string const& ownerID)
{
    auto const device = weakDevice.lock();
    if (!device)
    {
        throw NTALFrameException(ownerID, NTALDeviceLock::DeviceGoneText);
    }
    // Shared, so the mutex outlives the device while locked.
    return device->GetMutex();
}
} // namespace

NTALDeviceLock::NTALDeviceLock(std::weak_ptr<Common::IDevice> const& device, std::string const& ownerID)
    : mutex_(MutexOf(device, ownerID)), lock_(*mutex_)
{
}

// May not own the mutex when another thread holds it; this never blocks.
NTALDeviceLock::NTALDeviceLock(std::weak_ptr<Common::IDevice> const& device, std::string const& ownerID,
                               std::try_to_lock_t)
    : mutex_(MutexOf(device, ownerID)), lock_(*mutex_, std::try_to_lock)
{
}
} // namespace NTAL
