#pragma once

// Builds device instances of one device model. Implemented by the device
// extension (one factory per model) and registered with the device layer,
// which keys its factory registry by GetTypeID and asks the factory for a new
// instance whenever a device of that model creates or recalls one. Devices
// hold their factory only weakly.

#include <memory>
#include <string>

namespace Common
{
class IDeviceInstance;

class IDeviceInstanceFactory
{
public:
    virtual ~IDeviceInstanceFactory() = default;

    // A fresh instance of the model, ready to be recalled or updated.
    virtual std::shared_ptr<IDeviceInstance> CreateDeviceInstance() = 0;
    // The device type ID: the model name, the same on every call.
    virtual std::string GetTypeID() const = 0;
    // The product type code of the model.
    virtual int GetProductID() const = 0;
};
} // namespace Common
