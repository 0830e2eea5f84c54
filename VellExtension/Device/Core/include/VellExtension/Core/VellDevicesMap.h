#pragma once

// The frames the extension knows: frame ID -> the server's handle of the
// frame's device instance, in ascending frame ID. The map holds the handles;
// the instances stay the server's.
//
// Every operation holds the map's mutex only while the map is read or changed,
// never while a callback runs or a device is locked, so callbacks may change
// the map; a walk works on a copy taken at its start and does not see such
// changes. Any thread may call it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Common
{
class IDeviceInstanceHandle;
}

namespace VellExtension
{
class LockedVellDeviceInstance;

class VellDevicesMap
{
public:
    using Handle = std::shared_ptr<Common::IDeviceInstanceHandle>;

    VellDevicesMap() = default;
    virtual ~VellDevicesMap() = default;

    VellDevicesMap(VellDevicesMap const&) = delete;
    VellDevicesMap& operator=(VellDevicesMap const&) = delete;

    // Inserts, or replaces the handle of a known frame.
    void AddDevice(std::uint64_t frameID, Handle handle);
    void RemoveDevice(std::uint64_t frameID);
    void RemoveAllDevices();
    // The frame's handle, or an empty pointer.
    Handle Lookup(std::uint64_t frameID) const;

    // Calls `fn` for every entry of a copy of the map.
    void ForEachHandle(std::function<void(std::uint64_t, Handle)> const& fn) const;
    // Locks each device of a copy of the map in turn and calls `fn` with it,
    // releasing the lock before the next. A device without a usable instance
    // (from the lock or raised by `fn`) is logged at Warning and skipped;
    // other exceptions of `fn` leave the walk.
    void ForEach(std::function<void(std::uint64_t, LockedVellDeviceInstance&)> const& fn) const;
    // The Warning that a walk passes over the frame's device for.
    static void LogDeviceWithoutInstance(std::uint64_t frameID);

private:
    std::map<std::uint64_t, Handle> Snapshot() const;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Handle> devices_;
};
} // namespace VellExtension
