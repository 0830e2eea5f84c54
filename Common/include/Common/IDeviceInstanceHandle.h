#pragma once

// Names one device instance without owning it. The extension and the update
// queue hold handles; to use the instance they lock the handle and get a
// locked instance, which holds the device's mutex. Handles never change after
// construction, so they may be shared and compared on any thread.

#include <exception>
#include <memory>

namespace Common
{
class ILockedDeviceInstance;

class IDeviceInstanceHandle
{
public:
    // The instance behind the handle is gone.
    class NoDeviceInstanceException : public std::exception
    {
    };

    // Waits while another thread holds the device's mutex; re-entrant on the
    // thread that holds it. Throws NoDeviceInstanceException when the
    // instance is gone.
    virtual std::shared_ptr<ILockedDeviceInstance> Lock() = 0;
    // As Lock, but never waits: an empty pointer while another thread holds
    // the device's mutex.
    virtual std::shared_ptr<ILockedDeviceInstance> TryLock() = 0;
    // Same device and same instance (or both instances gone).
    virtual bool Equals(std::shared_ptr<IDeviceInstanceHandle> const& other) const = 0;
    virtual ~IDeviceInstanceHandle() = default;
};
} // namespace Common
