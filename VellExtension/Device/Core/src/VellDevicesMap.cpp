/*
 * Maps frame IDs to device instance handles behind a mutex. Iteration works on a copied snapshot,
 * so callbacks run without the mutex and may add or remove devices while they run. ForEach locks
 * each device in turn and passes it to the callback. It skips and logs devices whose handle yields
 * no Vell instance.
 */
#include <VellExtension/Core/VellDevicesMap.h>

#include <VellExtension/Core/LockedVellDeviceInstance.h>

#include <Logger/SeverityLogger.h>

#include <utility>

namespace VellExtension
{
void VellDevicesMap::AddDevice(std::uint64_t frameID, Handle handle)
{
    std::lock_guard lock(mutex_);
    // A second handle for the same frame ID replaces the first.
    devices_[frameID] = std::move(handle);
}

void VellDevicesMap::RemoveDevice(std::uint64_t frameID)
{
    std::lock_guard lock(mutex_);
    devices_.erase(frameID);
}

void VellDevicesMap::RemoveAllDevices()
{
    // The handles are released outside the mutex.
    std::map<std::uint64_t, Handle> removed;
    // The lock_guard is declared after removed and is destroyed first, so the handles in removed
    // are released once the mutex is free.
    std::lock_guard lock(mutex_);
    removed.swap(devices_);
}

VellDevicesMap::Handle VellDevicesMap::Lookup(std::uint64_t frameID) const
{
    std::lock_guard lock(mutex_);
    auto const found = devices_.find(frameID);
    // An unknown frame yields a null handle.
    return found == devices_.end() ? nullptr : found->second;
}

std::map<std::uint64_t, VellDevicesMap::Handle> VellDevicesMap::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return devices_;
}

void VellDevicesMap::ForEachHandle(std::function<void(std::uint64_t, Handle)> const& fn) const
{
    for (auto const& [frameID, handle] : Snapshot())
    {
        fn(frameID, handle);
    }
}

void VellDevicesMap::ForEach(std::function<void(std::uint64_t, LockedVellDeviceInstance&)> const& fn) const
{
    for (auto const& [frameID, handle] : Snapshot())
    {
        // Only a missing instance is caught; exceptions thrown by fn stop the loop and reach the
        // caller.
        try
        {
            // Waits for each device's lock in turn, so a busy device holds up the rest of the
            // loop.
            auto locked = LockedVellDeviceInstance::FromHandle(handle);
            fn(frameID, locked);
        }
        catch (LockedVellDeviceInstance::NoInstanceException const&)
        {
            LogDeviceWithoutInstance(frameID);
        }
    }
}

void VellDevicesMap::LogDeviceWithoutInstance(std::uint64_t frameID)
{
    TOLVO_LOG(Common::Warning) << "Vell Device [" << Common::FrameIDFormatter(frameID) << "] has no device instance!";
}
} // namespace VellExtension
