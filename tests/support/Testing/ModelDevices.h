#pragma once

// Devices of the real amplifier models: the extension's own model factories
// (every one it registers) on the server's real device layer
// (DeviceLayerHost). Create makes a managed virtual device of a model, whose
// active instance carries the item tree the model's factory builds, as the
// server makes a device that the front end adds offline. No device network
// is started. Header only: tests that use it link the server's core library.

#include <Testing/DeviceLayerHost.h>

#include <VellExtension/Core/VellManager.h>
#include <VellExtension/Trees/VellDeviceFactories.h>

#include <Common/IDevice.h>

#include <memory>
#include <string>

namespace Testing
{
class ModelDevices
{
public:
    ModelDevices()
    {
        for (auto const& registration : ::VellExtension::VellFactoryRegistrations())
        {
            host.layer->RegisterDeviceInstanceFactory(registration.make(manager));
        }
    }

    std::shared_ptr<Common::IDevice> Create(std::string const& typeID)
    {
        return host.layer->CreateVirtualDevice(typeID);
    }

    // Declared first: the factories and the instances they build use the
    // manager until the layer has released them (the instances own it, the
    // factories refer to it weakly).
    std::shared_ptr<::VellExtension::VellManager> manager = std::make_shared<::VellExtension::VellManager>();
    DeviceLayerHost host;
};
} // namespace Testing
