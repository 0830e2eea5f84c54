#pragma once

// A device instance held locked: while the object (or a copy, which shares
// it) lives, the server's recursive device mutex is held, and the instance is
// reachable as IVellDeviceInstance. Destruction drops the instance reference
// first and then the lock, which unlocks the device when it was the last
// holder. The server's lock must be released on the thread that took it, so
// a LockedVellDeviceInstance stays on its thread and lives for one callback or
// one operation; holding it across a blocking wait holds the device that long.
//
// FromHandle never returns without both the lock and an instance: an empty
// handle, an instance that has gone, a failed cast inside the server's lock,
// and a lock that yields no instance or one that is not an extension instance
// all raise NoInstanceException, and any lock taken so far is released.

#include <VellExtension/Items/IVellDeviceInstance.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace Common
{
class IDeviceInstanceHandle;
class ILockedDeviceInstance;
} // namespace Common

namespace VellExtension
{
class LockedVellDeviceInstance
{
public:
    class NoInstanceException : public std::exception
    {
    };

    LockedVellDeviceInstance(std::shared_ptr<Common::ILockedDeviceInstance> lock,
                             std::shared_ptr<IVellDeviceInstance> instance);
    LockedVellDeviceInstance(LockedVellDeviceInstance const&) = default;
    LockedVellDeviceInstance& operator=(LockedVellDeviceInstance const&) = default;
    virtual ~LockedVellDeviceInstance();

    // Locks the device behind the handle (waiting while another thread holds
    // it; re-entrant on this thread).
    static LockedVellDeviceInstance FromHandle(std::shared_ptr<Common::IDeviceInstanceHandle> handle);
    // As FromHandle, but never waits: nothing while another thread holds the
    // device.
    static std::optional<LockedVellDeviceInstance>
    TryFromHandle(std::shared_ptr<Common::IDeviceInstanceHandle> handle);

    IVellDeviceInstance* operator->() const { return instance_.get(); }
    IVellDeviceInstance& operator*() const { return *instance_; }

    // Calls `fn` with the instance while the lock is held; an empty `fn` raises
    // std::bad_function_call.
    void WithInstanceDo(std::function<void(std::shared_ptr<IVellDeviceInstance>)> const& fn) const;

private:
    static std::optional<LockedVellDeviceInstance> FromHandle(std::shared_ptr<Common::IDeviceInstanceHandle> handle,
                                                              bool wait);

    std::shared_ptr<Common::ILockedDeviceInstance> lock_;
    std::shared_ptr<IVellDeviceInstance> instance_;
};
} // namespace VellExtension
