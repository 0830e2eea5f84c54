#pragma once

// The device layer's registry of device-instance factories, keyed by device
// type ID. The extension registers one factory per model when it is
// initialized and unregisters them when it is unloaded; the layer looks a
// factory up whenever it creates a device of a type ID.

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace Common
{
class IDeviceInstanceFactory;
}

namespace DeviceLayer
{
class IDeviceInstanceFactoryRegistry
{
public:
    // No factory is registered under the type ID. Keeps a copy of the type ID
    // it was asked for, which what() names.
    class DeviceInstanceFactoryNotFoundException : public std::exception
    {
    public:
        explicit DeviceInstanceFactoryNotFoundException(std::string typeID)
            : typeID_(std::move(typeID)), text_("No device instance factory for type ID '" + typeID_ + "'.")
        {
        }
        std::string const& GetTypeID() const noexcept { return typeID_; }
        char const* what() const noexcept override { return text_.c_str(); }

    private:
        std::string typeID_;
        std::string text_;
    };

    virtual ~IDeviceInstanceFactoryRegistry() = default;

    virtual void Clear() = 0;
    // Stores the factory under its own type ID, replacing any factory stored
    // there. The factory must not be empty.
    virtual void Register(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory) = 0;
    // An absent type ID is ignored.
    virtual void Unregister(std::string const& typeID) = 0;
    // Throws DeviceInstanceFactoryNotFoundException when none is stored.
    virtual std::shared_ptr<Common::IDeviceInstanceFactory> Find(std::string const& typeID) = 0;
};
} // namespace DeviceLayer
