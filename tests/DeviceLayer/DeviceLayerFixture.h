#pragma once

// A device layer with one registered fake factory, a recording subscription
// manager and a log capture, for the tests of the layer and its update worker.

#include <Fakes/Backend.h>
#include <Fakes/DeviceInstance.h>
#include <Testing/LogCapture.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Common/ILockedDeviceInstance.h>
#include <Common/ISubscriptionManager.h>
#include <Common/SubscriptionIdentifiers.h>
#include <DeviceLayer/DeviceInstanceHandle.h>
#include <DeviceLayer/DeviceLayerImpl.h>
#include <DeviceLayer/DeviceManagerEvents.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Testing
{
inline std::string Text(Common::DeviceID const& id)
{
    return id.ToString();
}
inline std::string Text(Common::DeviceInstanceID const& id)
{
    return id.ToString();
}

class DeviceLayerFixture : public ::testing::Test
{
public:
    static constexpr char const* Model = "FakeModel";

    DeviceLayerFixture() { layer->RegisterDeviceInstanceFactory(factory); }

    // Starts the update threads the way the backend does.
    void Start() { layer->AcquireInitializationLock().reset(); }

    // A discovered device's handle; the device is created unmanaged.
    std::shared_ptr<Common::IDeviceInstanceHandle> Discover(std::string const& uniqueID)
    {
        return layer->AddIncomingDeviceInstance(Model, uniqueID);
    }
    std::shared_ptr<Common::IDevice> DeviceOf(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle)
    {
        return layer->GetDevice(dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*handle).GetDeviceID());
    }
    // The fake instance behind a handle (taken under the device's mutex).
    Fakes::FakeDeviceInstance& FakeOf(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle)
    {
        auto locked = handle->Lock();
        return Fakes::AsFake(locked->GetInstance());
    }

    // Records the order in which instances are updated, by the name given.
    void Track(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle, std::string const& name)
    {
        FakeOf(handle).onUpdate = [this, name](Fakes::FakeDeviceInstance&) {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(name);
        };
    }
    // A discovered device whose updates are recorded under its unique ID.
    std::shared_ptr<Common::IDeviceInstanceHandle> DiscoverTracked(std::string const& uniqueID)
    {
        auto handle = Discover(uniqueID);
        Track(handle, uniqueID);
        return handle;
    }
    std::vector<std::string> Order()
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        return order;
    }

    // Declared first: the layer's threads have stopped before they go.
    LogCapture log;
    std::mutex orderMutex;
    std::vector<std::string> order;
    Fakes::FakeSubscriptionManager events;
    std::shared_ptr<Fakes::FakeFactory> factory = std::make_shared<Fakes::FakeFactory>(Model);
    std::unique_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(events);
};
} // namespace Testing
