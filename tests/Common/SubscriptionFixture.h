#pragma once

// A backend for subscription-manager tests: a device layer whose device
// manager finds real devices by ID, each instance of which carries a fake OCA
// tree with a subscription manager (object 4) and one property object (4096).
// The backend is the global instance while the fixture lives.

#include "FakeOcaTree.h"

#include <Common/BackendInstance.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Common/IDeviceLayer.h>
#include <Common/IEvent.h>
#include <Common/IEventHandler.h>
#include <Common/ITolvoBackend.h>
#include <Common/SubscriptionIdentifiers.h>
#include <Common/TolvoSubscriptionManager.h>

#include <DeviceLayer/Device.h>
#include <DeviceLayer/IDeviceManager.h>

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
class TreeFactory : public Common::IDeviceInstanceFactory
{
public:
    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override
    {
        auto instance = std::make_shared<FakeOcaDevice>();
        instance->uniqueID = "frame-" + std::to_string(++counter_);
        instance->Add(std::make_shared<FakeOcaSubscriptionManager>());
        instance->Add(std::make_shared<FakeObject>(4096, "Dev.Gain"));
        instance->Add(std::make_shared<FakeObject>(4097, "Dev.Mute"));
        return instance;
    }
    std::string GetTypeID() const override { return "FakeAmp"; }
    int GetProductID() const override { return 1; }

private:
    int counter_ = 0;
};

class FakeDeviceManager : public DeviceLayer::IDeviceManager
{
public:
    void Put(std::shared_ptr<Common::IDevice> const& device)
    {
        std::lock_guard const lock(mutex_);
        devices_[device->GetDeviceID()] = device;
    }
    void Remove(Common::DeviceID const& id)
    {
        std::lock_guard const lock(mutex_);
        devices_.erase(id);
    }

    std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const& id) override
    {
        std::lock_guard const lock(mutex_);
        auto const found = devices_.find(id);
        if (found == devices_.end())
        {
            throw DeviceNotFoundException();
        }
        return found->second;
    }
    std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const& id) override
    {
        std::lock_guard const lock(mutex_);
        auto const found = devices_.find(id);
        return found == devices_.end() ? std::weak_ptr<Common::IDevice>() : found->second;
    }
    std::weak_ptr<Common::IDevice> FindManagedDevice(Common::DeviceID const& id) override { return FindDevice(id); }
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(Common::DeviceID const&) override { return {}; }
    std::weak_ptr<Common::IDevice> LookupDevice(Common::DeviceID const& id) override { return FindDevice(id); }
    std::shared_ptr<Common::IDevice> CreateVirtualDevice(std::string const&) override { return nullptr; }
    void DisposeDevices() override {}
    std::shared_ptr<Common::IDevice> GetDeviceFromInstance(Common::IDeviceInstance const&) override
    {
        throw DeviceNotFoundException();
    }
    DeviceLayer::DeviceManagerState GetDeviceState(Common::DeviceID const&) override
    {
        return DeviceLayer::DeviceManagerState::InSync;
    }
    DeviceIDs GetDevices() override { return {}; }
    void UnmanageAllDevices() override {}
    void ManageDevice(Common::DeviceID const&) override {}
    void UnmanageDevice(Common::DeviceID const&) override {}
    DeviceIDs GetManagedDevices() override { return {}; }
    DeviceIDs GetUnmanagedDevices() override { return {}; }
    void ResolveOutOfSync(Common::DeviceID const&, DeviceLayer::OutOfSyncResolution) override {}

private:
    std::mutex mutex_;
    std::map<Common::DeviceID, std::shared_ptr<Common::IDevice>> devices_;
};

class FakeDeviceLayer : public Common::IDeviceLayer
{
public:
    void Dispose() override {}
    std::shared_ptr<Common::IAcquiredLock> AcquireInitializationLock() override { return nullptr; }
    std::shared_ptr<Common::IAcquiredLock> AcquireUpdateLock() override { return nullptr; }
    DeviceLayer::IDeviceManager* GetDeviceManager() override { return &manager; }
    DeviceLayer::IDeviceInstanceFactoryRegistry* GetDeviceInstanceFactoryRegistry() override { return nullptr; }
    DeviceLayer::IDeviceStateChangeHandler* GetDeviceStateChangeHandler() override { return nullptr; }
    std::vector<Common::DeviceID> GetDevices() override { return {}; }

    FakeDeviceManager manager;
};

class FakeBackend : public Common::ITolvoBackend
{
public:
    Common::IBackendAPI* GetBackendAPI() const override { return nullptr; }
    Common::ISystemLayer* GetSystemLayer() const override { return nullptr; }
    Common::IDeviceLayer* GetDeviceLayer() const override { return &layer; }
    Common::ISubscriptionManager* GetSubscriptionManager() const override { return subscriptions.get(); }
    Common::IProjectManager* GetProjectManager() const override { return nullptr; }
    Common::IDeviceComponentHost* GetDeviceComponentHost() const override { return nullptr; }

    mutable FakeDeviceLayer layer;
    std::unique_ptr<Common::TolvoSubscriptionManager> subscriptions =
        std::make_unique<Common::TolvoSubscriptionManager>();
};

// Counts its events and keeps their names; thread-safe.
class RecordingHandler : public Common::IEventHandler
{
public:
    void OnEvent(std::weak_ptr<Common::IEvent> const& event) override
    {
        auto const live = event.lock();
        {
            std::lock_guard const lock(mutex_);
            names_.push_back(live ? live->GetName() : "<gone>");
            last_ = live;
        }
        ++count;
        if (onEvent)
        {
            onEvent(event);
        }
    }

    std::vector<std::string> Names() const
    {
        std::lock_guard const lock(mutex_);
        return names_;
    }
    std::shared_ptr<Common::IEvent> Last() const
    {
        std::lock_guard const lock(mutex_);
        return last_;
    }

    std::atomic<int> count{0};
    std::function<void(std::weak_ptr<Common::IEvent> const&)> onEvent;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::shared_ptr<Common::IEvent> last_;
};

class SubscriptionFixture
{
public:
    SubscriptionFixture() { Common::SetBackendInstance(backend); }
    ~SubscriptionFixture() { Common::SetBackendInstance({}); }

    SubscriptionFixture(SubscriptionFixture const&) = delete;
    SubscriptionFixture& operator=(SubscriptionFixture const&) = delete;

    Common::TolvoSubscriptionManager& Manager() { return *backend->subscriptions; }

    std::shared_ptr<Common::IDevice> AddDevice()
    {
        auto device = DeviceLayer::Device::Create(factory, std::make_shared<std::recursive_mutex>());
        backend->layer.manager.Put(device);
        return device;
    }

    static FakeOcaDevice& Tree(Common::DeviceInstanceEntry const& entry)
    {
        return dynamic_cast<FakeOcaDevice&>(*entry.instance);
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

    std::shared_ptr<TreeFactory> factory = std::make_shared<TreeFactory>();
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};
} // namespace Fakes
