#pragma once

// What a device component (the extension) may ask of the server: factory
// registration, incoming device instances and update requests. The device
// layer implements it; components get it when they are initialized, or reach
// it through the backend (ITolvoBackend) or the global accessors.

#include <memory>
#include <string>

namespace Common
{
class IDeviceInstanceFactory;
class IDeviceInstanceHandle;

class IDeviceComponentHost
{
public:
    virtual ~IDeviceComponentHost() = default;

    // Finds or creates the device for the component's unique identification
    // of a physical device and returns a handle to the instance the component
    // is to drive. Throws when no factory is registered for a new device's
    // type ID, and what the device creation throws.
    virtual std::shared_ptr<IDeviceInstanceHandle> AddIncomingDeviceInstance(std::string const& deviceTypeID,
                                                                             std::string const& uniqueID) = 0;
    virtual void RegisterDeviceInstanceFactory(std::shared_ptr<IDeviceInstanceFactory> const& factory) = 0;
    virtual void UnregisterDeviceInstanceFactory(std::string const& deviceTypeID) = 0;
    // Asks for an update of the instance behind the handle. Any thread; never
    // throws and never waits for a device.
    virtual void InvalidateDeviceInstance(std::weak_ptr<IDeviceInstanceHandle> const& handle) = 0;
};
} // namespace Common
