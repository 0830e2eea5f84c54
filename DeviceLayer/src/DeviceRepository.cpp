/*
 * Keeps devices by ID in a map under one mutex, each entry pairing a shared device pointer with a
 * shared per-entry mutex. Lookups copy a weak device pointer, the entry mutex or the list of IDs
 * out under the lock. ForEachDevice and Clear work on a copied or swapped-out map, so visitor code
 * and device destruction run without the lock. Replacing a device keeps its entry mutex, while
 * removing it drops both.
 */
#include <DeviceLayer/DeviceRepository.h>

#include <Common/IDevice.h>

#include <utility>

namespace DeviceLayer
{
void DeviceRepository::Initialize()
{
}

void DeviceRepository::Clear()
{
    std::map<Common::DeviceID, Entry> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(entries_);
    }
    // Devices are destroyed outside the mutex: a device's destruction
    // releases its instances, which may call back into the server.
}

std::shared_ptr<Common::IDevice> DeviceRepository::GetDevice(Common::DeviceID const& id)
{
    // Throws DeviceNotFoundException when no entry has the ID.
    auto device = FindDevice(id).lock();
    if (!device)
    {
        throw DeviceNotFoundException();
    }
    return device;
}

std::weak_ptr<Common::IDevice> DeviceRepository::FindDevice(Common::DeviceID const& id)
{
    std::lock_guard lock(mutex_);
    auto const found = entries_.find(id);
    if (found == entries_.end())
    {
        return {};
    }
    return found->second.device;
}

std::shared_ptr<std::mutex> DeviceRepository::GetDeviceEntryMutex(Common::DeviceID const& id)
{
    std::lock_guard lock(mutex_);
    auto const found = entries_.find(id);
    if (found == entries_.end())
    {
        // An unknown ID yields a null mutex pointer, which callers must check before locking.
        return {};
    }
    return found->second.entryMutex;
}

std::vector<Common::DeviceID> DeviceRepository::GetDeviceIDs()
{
    std::lock_guard lock(mutex_);
    std::vector<Common::DeviceID> ids;
    ids.reserve(entries_.size());
    for (auto const& entry : entries_)
    {
        ids.push_back(entry.first);
    }
    return ids;
}

void DeviceRepository::ForEachDevice(DeviceVisitor visitor)
{
    std::map<Common::DeviceID, Entry> copy;
    {
        std::lock_guard lock(mutex_);
        // The copy holds shared pointers, so each visited device stays alive even if RemoveDevice
        // runs during the visit; a visitor returning false stops the walk.
        copy = entries_;
    }
    for (auto const& entry : copy)
    {
        if (!visitor(entry.second.device))
        {
            break;
        }
    }
}

void DeviceRepository::AddDevice(std::shared_ptr<Common::IDevice> const& device)
{
    if (!device)
    {
        throw DeviceNotFoundException();
    }
    auto const id = device->GetDeviceID();
    // This is declared before the lock_guard, so it is destroyed after the lock is released and
    // the old device dies outside the mutex.
    std::shared_ptr<Common::IDevice> replaced;
    std::lock_guard lock(mutex_);
    auto const found = entries_.find(id);
    if (found != entries_.end())
    {
        // The entry mutex outlives the replacement of its device.
        replaced = std::exchange(found->second.device, device);
        return;
    }
    // Only a first insertion creates a fresh entry mutex.
    entries_.emplace(id, Entry{device, std::make_shared<std::mutex>()});
}

void DeviceRepository::RemoveDevice(Common::DeviceID const& id)
{
    // This is declared before the lock for the same reason as in AddDevice, so the removed device
    // is destroyed after the mutex is unlocked.
    std::shared_ptr<Common::IDevice> removed;
    std::lock_guard lock(mutex_);
    auto const found = entries_.find(id);
    if (found != entries_.end())
    {
        removed = std::move(found->second.device);
        entries_.erase(found);
    }
}
} // namespace DeviceLayer
