#pragma once

// The registry of device-instance factories: an ordered map from type ID
// (plain string order, so lookups are case-sensitive) to one shared factory,
// guarded by one mutex. Every operation runs under that mutex and may be
// called from any thread; the only factory call made under it is GetTypeID.
//
// The registry keeps its factories alive; devices hold them weakly, so once
// the extension and the registry have released a factory its devices keep
// their instances but can create or recall no more.

#include <DeviceLayer/IDeviceInstanceFactoryRegistry.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DeviceLayer
{
class DeviceInstanceFactoryRegistry : public IDeviceInstanceFactoryRegistry
{
public:
    using FactoryList = std::vector<std::shared_ptr<Common::IDeviceInstanceFactory>>;

    DeviceInstanceFactoryRegistry() = default;
    ~DeviceInstanceFactoryRegistry() override;

    DeviceInstanceFactoryRegistry(DeviceInstanceFactoryRegistry const&) = delete;
    DeviceInstanceFactoryRegistry& operator=(DeviceInstanceFactoryRegistry const&) = delete;

    void Clear() override;
    // Throws std::invalid_argument for an empty factory.
    void Register(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory) override;
    void Unregister(std::string const& typeID) override;
    std::shared_ptr<Common::IDeviceInstanceFactory> Find(std::string const& typeID) override;

    // A new list of every stored factory, in type-ID order.
    std::shared_ptr<FactoryList> GetFactories() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Common::IDeviceInstanceFactory>> factories_;
};
} // namespace DeviceLayer
