#pragma once

// The server's real device layer as the extension's host in tests, started the
// way the backend starts it (its update threads run), publishing its events
// nowhere. Header only: tests that use it link the server's core library.
// Also a factory of instances that are not the extension's, for the paths
// where the host hands the extension a foreign instance.

#include <Common/IDeviceInstance.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Common/IJSONDeserializer.h>
#include <Common/IJSONSerializer.h>
#include <Common/ISubscriptionManager.h>
#include <DeviceLayer/DeviceLayerImpl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Testing
{
class NullSubscriptionManager final : public Common::ISubscriptionManager
{
public:
    void Dispose() override {}
    void Subscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override {}
    void Unsubscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override
    {
    }
    void Publish(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEvent> const&) override {}
};

struct DeviceLayerHost
{
    DeviceLayerHost() { layer->AcquireInitializationLock().reset(); }

    NullSubscriptionManager events;
    std::unique_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(events);
};

// A device instance of some other component.
class ForeignDeviceInstance final : public Common::IDeviceInstance
{
public:
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification identification) const override
    {
        throw OCAModel::IOcaDevice::ObjectNotFoundException(std::move(identification));
    }
    std::string GetUniqueIdentificationString() const override { return "FOREIGN"; }
    void Update() override {}
    bool Equals(Common::IDeviceInstance const& other) const override { return &other == this; }
    void SetMutable(bool) override {}
    Common::DeviceInstanceState GetState() const override { return Common::DeviceInstanceState::Virtual; }
    std::vector<std::uint8_t> Store() const override { return {}; }
    void Recall(std::vector<std::uint8_t> const&) override {}
};

class ForeignDeviceFactory final : public Common::IDeviceInstanceFactory
{
public:
    ForeignDeviceFactory(std::string typeID, int productID) : typeID_(std::move(typeID)), productID_(productID) {}

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override
    {
        return std::make_shared<ForeignDeviceInstance>();
    }
    std::string GetTypeID() const override { return typeID_; }
    int GetProductID() const override { return productID_; }

private:
    std::string typeID_;
    int productID_;
};
} // namespace Testing
