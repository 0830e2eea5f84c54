#pragma once

// A backend for subscription-manager tests: a device layer whose device
// manager finds real devices by ID, each instance of which carries a fake OCA
// tree with a subscription manager (object 4) and one property object (4096).
// The backend is the global instance while the fixture lives.

#include <Fakes/Backend.h>
#include <Fakes/DeviceInstance.h>
#include <Fakes/EventHandler.h>

#include <Common/BackendInstance.h>
#include <Common/IDevice.h>
#include <Common/IEvent.h>
#include <Common/IEventHandler.h>
#include <Common/SubscriptionIdentifiers.h>
#include <Common/TolvoSubscriptionManager.h>

#include <DeviceLayer/Device.h>

#include <OCAModel/OcaEventData.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Fakes
{
class SubscriptionFixture
{
public:
    SubscriptionFixture()
    {
        factory->prepare = [](FakeDeviceInstance& instance) {
            instance.state = Common::DeviceInstanceState::Online;
            instance.Add(std::make_shared<FakeOcaSubscriptionManager>());
            instance.Add(MakeObject<FakeObject>(4096, "Dev.Gain"));
            instance.Add(MakeObject<FakeObject>(4097, "Dev.Mute"));
        };
        backend->subscriptionManager = subscriptions.get();
        Common::SetBackendInstance(backend);
    }
    ~SubscriptionFixture() { Common::SetBackendInstance({}); }

    SubscriptionFixture(SubscriptionFixture const&) = delete;
    SubscriptionFixture& operator=(SubscriptionFixture const&) = delete;

    Common::TolvoSubscriptionManager& Manager() { return *subscriptions; }

    std::shared_ptr<Common::IDevice> AddDevice()
    {
        auto device = DeviceLayer::Device::Create(factory, std::make_shared<std::recursive_mutex>());
        backend->layer.manager.Put(device);
        return device;
    }

    static FakeDeviceInstance& Tree(Common::DeviceInstanceEntry const& entry)
    {
        return dynamic_cast<FakeDeviceInstance&>(*entry.instance);
    }
    static std::shared_ptr<FakeOcaSubscriptionManager> OcaManager(Common::DeviceInstanceEntry const& entry)
    {
        return std::dynamic_pointer_cast<FakeOcaSubscriptionManager>(
            Tree(entry).GetObject(OCAModel::OcaObjectIdentification({}, 1, 4)).lock());
    }

    static Common::DeviceInstanceEventSubscriptionIdentifier
    InstanceEvent(Common::IDevice const& device, Common::DeviceInstanceEntry const& entry,
                  std::uint32_t emitter = 4096, OCAModel::OcaEventID eventID = {1, 1})
    {
        return {device.GetDeviceID(), entry.instanceID, OCAModel::OcaEvent{emitter, eventID}};
    }

    // An object of the instance changes, on a thread that holds the
    // device's mutex, as an item transfer or a setter does.
    static void RaiseOcaEvent(Common::IDevice const& device, Common::DeviceInstanceEntry const& entry,
                              std::uint32_t emitter = 4096, OCAModel::OcaEventID eventID = {1, 1})
    {
        std::lock_guard const lock(*device.GetMutex());
        auto const data = std::make_shared<OCAModel::OcaEventData>(emitter, eventID);
        OcaManager(entry)->PublishEvent(data);
    }

    // Each instance carries the tree: subscription manager (4), gain (4096) and
    // mute (4097).
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>("FakeAmp", 1);
    std::unique_ptr<Common::TolvoSubscriptionManager> subscriptions =
        std::make_unique<Common::TolvoSubscriptionManager>();
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};
} // namespace Fakes
