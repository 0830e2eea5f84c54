/*
 * Holds device instance factories keyed by their type ID, at most one per ID, under a mutex so
 * registration and lookup may run on different threads. Registering a factory whose type ID is
 * already present replaces the earlier one. Find throws for an unknown type, and GetFactories
 * returns a fresh list that later changes leave untouched.
 */
#include <DeviceLayer/DeviceInstanceFactoryRegistry.h>

#include <Common/IDeviceInstanceFactory.h>

#include <stdexcept>

namespace DeviceLayer
{
DeviceInstanceFactoryRegistry::~DeviceInstanceFactoryRegistry()
{
    Clear();
}

void DeviceInstanceFactoryRegistry::Clear()
{
    std::lock_guard lock(mutex_);
    factories_.clear();
}

void DeviceInstanceFactoryRegistry::Register(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory)
{
    if (!factory)
    {
        throw std::invalid_argument("Cannot register an empty device instance factory.");
    }
    std::lock_guard lock(mutex_);
    // Inserts or replaces, keyed by the type ID the factory reports at registration.
    factories_.insert_or_assign(factory->GetTypeID(), factory);
}

void DeviceInstanceFactoryRegistry::Unregister(std::string const& typeID)
{
    std::lock_guard lock(mutex_);
    factories_.erase(typeID);
}

std::shared_ptr<Common::IDeviceInstanceFactory> DeviceInstanceFactoryRegistry::Find(std::string const& typeID)
{
    std::lock_guard lock(mutex_);
    auto const found = factories_.find(typeID);
    if (found == factories_.end())
    {
        throw DeviceInstanceFactoryNotFoundException(typeID);
    }
    return found->second;
}

std::shared_ptr<DeviceInstanceFactoryRegistry::FactoryList> DeviceInstanceFactoryRegistry::GetFactories() const
{
    std::lock_guard lock(mutex_);
    auto list = std::make_shared<FactoryList>();
    list->reserve(factories_.size());
    for (auto const& entry : factories_)
    {
        list->push_back(entry.second);
    }
    return list;
}
} // namespace DeviceLayer
