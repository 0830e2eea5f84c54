/*
 * Pairs a device instance with the lock that guards it, so that holding the pair means holding the
 * lock. Handles become pairs through the waiting form FromHandle and the non-waiting form
 * TryFromHandle, which share one private builder. The builder turns every way of finding no usable
 * instance into NoInstanceException. The one exception is a lock that TryLock cannot get at once,
 * which TryFromHandle reports as an empty optional.
 */
#include <VellExtension/Core/LockedVellDeviceInstance.h>

#include <Common/IDeviceInstanceHandle.h>
#include <Common/ILockedDeviceInstance.h>

#include <typeinfo>
#include <utility>

namespace VellExtension
{
LockedVellDeviceInstance::LockedVellDeviceInstance(std::shared_ptr<Common::ILockedDeviceInstance> lock,
                                                   std::shared_ptr<IVellDeviceInstance> instance)
    : lock_(std::move(lock)), instance_(std::move(instance))
{
}

LockedVellDeviceInstance::~LockedVellDeviceInstance()
{
    // The instance goes before the lock that protects it.
    instance_.reset();
    lock_.reset();
}

LockedVellDeviceInstance LockedVellDeviceInstance::FromHandle(std::shared_ptr<Common::IDeviceInstanceHandle> handle)
{
    // The waiting form unwraps the optional at once and returns the pair itself.
    return *FromHandle(std::move(handle), true);
}

std::optional<LockedVellDeviceInstance>
LockedVellDeviceInstance::TryFromHandle(std::shared_ptr<Common::IDeviceInstanceHandle> handle)
{
    return FromHandle(std::move(handle), false);
}

std::optional<LockedVellDeviceInstance>
LockedVellDeviceInstance::FromHandle(std::shared_ptr<Common::IDeviceInstanceHandle> handle, bool wait)
{
    // A null handle is reported the same way as a handle with no instance.
    if (!handle)
    {
        throw NoInstanceException();
    }
    std::shared_ptr<Common::ILockedDeviceInstance> lock;
    std::shared_ptr<Common::IDeviceInstance> instance;
    try
    {
        lock = wait ? handle->Lock() : handle->TryLock();
        if (!lock)
        {
            // This empty result is produced when the lock call returns no lock, which is how
            // TryLock reports a lock it cannot get now.
            return std::nullopt;
        }
        instance = lock->GetInstance();
    }
    catch (Common::IDeviceInstanceHandle::NoDeviceInstanceException const&)
    {
        throw NoInstanceException();
    }
    catch (std::bad_cast const&)
    {
        throw NoInstanceException();
    }
    // The lock stays held through the cast; if the cast fails, lock is released as the function
    // unwinds.
    auto vellInstance = std::dynamic_pointer_cast<IVellDeviceInstance>(std::move(instance));
    if (!vellInstance)
    {
        // Nobody could use such a lock: callers reach the instance without
        // testing it.
        throw NoInstanceException();
    }
    return LockedVellDeviceInstance(std::move(lock), std::move(vellInstance));
}

void LockedVellDeviceInstance::WithInstanceDo(std::function<void(std::shared_ptr<IVellDeviceInstance>)> const& fn) const
{
    if (!fn)
    {
        // An empty function is refused with the same exception calling it would raise, before the
        // instance is touched.
        throw std::bad_function_call();
    }
    fn(instance_);
}
} // namespace VellExtension
