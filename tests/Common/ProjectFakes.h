#pragma once

// Test doubles around the project manager: components and loaders, a device
// layer that is also the device manager, factory registry and component
// host, a subscription manager and a backend that hands them out. Every call
// that matters to a recall is written to one call log, so tests can compare
// the order of calls.

#include "../DeviceLayer/FakeDeviceInstance.h"

#include <Common/BackendInstance.h>
#include <Common/IAcquiredLock.h>
#include <Common/IDeviceComponent.h>
#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceLayer.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ISystemComponent.h>
#include <Common/ISystemComponentLoader.h>
#include <Common/ITolvoBackend.h>
#include <DeviceLayer/Device.h>
#include <DeviceLayer/IDeviceInstanceFactoryRegistry.h>
#include <DeviceLayer/IDeviceManager.h>

#include <functional>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ProjectFakes
{
using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string const& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string ToText(Bytes const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class CallLog
{
public:
    void Add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Hooks a test sets to make one call fail.
struct ComponentHooks
{
    std::function<void()> onStoreSettings;
    std::function<void()> onRecallSettings;
    std::function<void()> onInitialize;
    std::function<void()> onAllInitialized;
};

template <typename Base>
class FakeComponentOf : public Base
{
public:
    FakeComponentOf(std::string id, std::shared_ptr<CallLog> log, std::shared_ptr<ComponentHooks> hooks)
        : id_(std::move(id)), log_(std::move(log)), hooks_(std::move(hooks))
    {
    }

    std::string GetComponentID() const override { return id_; }
    Bytes StoreSettings() const override
    {
        if (hooks_->onStoreSettings)
        {
            hooks_->onStoreSettings();
        }
        return ToBytes(settings);
    }
    void RecallSettings(Bytes const& value) override
    {
        log_->Add(id_ + ".RecallSettings(" + ToText(value) + ")");
        if (hooks_->onRecallSettings)
        {
            hooks_->onRecallSettings();
        }
        settings = ToText(value);
    }
    Bytes StoreSessionSettings() const override
    {
        log_->Add(id_ + ".StoreSessionSettings");
        return ToBytes(sessionSettings);
    }
    void RecallSessionSettings(Bytes const& value) override
    {
        log_->Add(id_ + ".RecallSessionSettings(" + ToText(value) + ")");
        sessionSettings = ToText(value);
    }
    void OnAllComponentsInitialized() override
    {
        log_->Add(id_ + ".OnAllComponentsInitialized");
        if (hooks_->onAllInitialized)
        {
            hooks_->onAllInitialized();
        }
    }

    std::string settings;
    std::string sessionSettings;

protected:
    std::string id_;
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<ComponentHooks> hooks_;
};

using FakeComponent = FakeComponentOf<Common::ISystemComponent>;

class FakeDeviceComponent : public FakeComponentOf<Common::IDeviceComponent>
{
public:
    using FakeComponentOf::FakeComponentOf;

    // What Initialize does with the blobs besides logging them (the real
    // extension creates one device per blob).
    std::function<void(std::vector<Bytes> const&)> onBlobs;

    void Initialize(Common::IDeviceComponentHost&, std::vector<Bytes> const& deviceData) override
    {
        std::string text;
        for (auto const& blob : deviceData)
        {
            text += (text.empty() ? "" : ",") + ToText(blob);
        }
        log_->Add(id_ + ".Initialize(" + text + ")");
        if (onBlobs)
        {
            onBlobs(deviceData);
        }
        if (hooks_->onInitialize)
        {
            hooks_->onInitialize();
        }
    }
};

// Owns the component it made until Unload; `keep` makes Unload leave it
// alive, as the device layer's builtin loader does.
class FakeLoader : public Common::ISystemComponentLoader
{
public:
    using Factory = std::function<std::shared_ptr<Common::ISystemComponent>()>;

    FakeLoader(std::string name, std::shared_ptr<CallLog> log, Factory factory, bool keep = false)
        : name_(std::move(name)), log_(std::move(log)), factory_(std::move(factory)), keep_(keep)
    {
    }

    std::weak_ptr<Common::ISystemComponent> Load() override
    {
        ++loads;
        log_->Add("load " + name_);
        if (!component)
        {
            component = factory_();
        }
        return component;
    }
    void Unload(std::weak_ptr<Common::ISystemComponent> unloaded) override
    {
        ++unloads;
        log_->Add("unload " + name_);
        if (!keep_ && unloaded.lock() == component)
        {
            component.reset();
        }
    }

    std::shared_ptr<Common::ISystemComponent> component;
    int loads = 0;
    int unloads = 0;

private:
    std::string name_;
    std::shared_ptr<CallLog> log_;
    Factory factory_;
    bool keep_;
};

class FakeInitializationLock : public Common::IAcquiredLock
{
public:
    explicit FakeInitializationLock(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    ~FakeInitializationLock() override { log_->Add("init unlock"); }

private:
    std::shared_ptr<CallLog> log_;
};

// Devices are real DeviceLayer::Device objects with fake instances; their
// IDs derive from the names given to AddDevice.
class FakeDeviceLayer : public Common::IDeviceLayer,
                        public DeviceLayer::IDeviceManager,
                        public DeviceLayer::IDeviceInstanceFactoryRegistry,
                        public Common::IDeviceComponentHost
{
public:
    explicit FakeDeviceLayer(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    // A device of the type made under `name`, holding `blob` in its active
    // instance; managed or unmanaged.
    std::shared_ptr<Common::IDevice> AddDevice(std::string const& typeID, std::string const& name,
                                               std::string const& blob, bool managed = true)
    {
        auto factory = std::make_shared<Fakes::FakeFactory>(typeID);
        factories_.push_back(factory);
        auto device = DeviceLayer::Device::CreateForName(factory, name, std::make_shared<std::recursive_mutex>(),
                                                         [] { return std::int64_t{1000}; });
        Fakes::AsFake(device->GetActiveInstance().instance).configuration = blob;
        (managed ? managed_ : unmanaged_).push_back(device);
        return device;
    }

    std::vector<Common::DeviceID> Managed() const { return Ids(managed_); }
    std::vector<Common::DeviceID> Unmanaged() const { return Ids(unmanaged_); }

    // Common::IDeviceLayer
    void Dispose() override { log_->Add("device layer disposed"); }
    std::shared_ptr<Common::IAcquiredLock> AcquireInitializationLock() override
    {
        log_->Add("init lock");
        return std::make_shared<FakeInitializationLock>(log_);
    }
    std::shared_ptr<Common::IAcquiredLock> AcquireUpdateLock() override { return nullptr; }
    DeviceLayer::IDeviceManager* GetDeviceManager() override { return this; }
    DeviceLayer::IDeviceInstanceFactoryRegistry* GetDeviceInstanceFactoryRegistry() override { return this; }
    DeviceLayer::IDeviceStateChangeHandler* GetDeviceStateChangeHandler() override { return nullptr; }
    std::vector<Common::DeviceID> GetDevices() override
    {
        auto ids = Managed();
        for (auto const& id : Unmanaged())
        {
            ids.push_back(id);
        }
        return ids;
    }

    // DeviceLayer::IDeviceManager
    std::shared_ptr<Common::IDevice> CreateVirtualDevice(std::string const&) override { return nullptr; }
    void DisposeDevices() override
    {
        log_->Add("devices disposed");
        managed_.clear();
        unmanaged_.clear();
    }
    std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const& id) override
    {
        if (vanish.count(id) != 0)
        {
            throw DeviceNotFoundException();
        }
        for (auto const* list : {&managed_, &unmanaged_})
        {
            for (auto const& device : *list)
            {
                if (device->GetDeviceID() == id)
                {
                    return device;
                }
            }
        }
        throw DeviceNotFoundException();
    }
    std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const&) override { return {}; }
    std::weak_ptr<Common::IDevice> FindManagedDevice(Common::DeviceID const&) override { return {}; }
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(Common::DeviceID const&) override { return {}; }
    std::shared_ptr<Common::IDevice> GetDeviceFromInstance(Common::IDeviceInstance const&) override
    {
        throw DeviceNotFoundException();
    }
    std::weak_ptr<Common::IDevice> LookupDevice(Common::DeviceID const&) override { return {}; }
    DeviceLayer::DeviceManagerState GetDeviceState(Common::DeviceID const&) override
    {
        return DeviceLayer::DeviceManagerState::NotReady;
    }
    void UnmanageAllDevices() override {}
    void ManageDevice(Common::DeviceID const& id) override
    {
        log_->Add("manage " + id.ToString());
        for (auto it = unmanaged_.begin(); it != unmanaged_.end(); ++it)
        {
            if ((*it)->GetDeviceID() == id)
            {
                managed_.push_back(*it);
                unmanaged_.erase(it);
                return;
            }
        }
        throw DeviceNotFoundException();
    }
    void UnmanageDevice(Common::DeviceID const&) override {}
    DeviceIDs GetManagedDevices() override { return Managed(); }
    DeviceIDs GetUnmanagedDevices() override { return Unmanaged(); }
    void ResolveOutOfSync(Common::DeviceID const&, DeviceLayer::OutOfSyncResolution) override {}

    // Common::IDeviceComponentHost
    std::shared_ptr<Common::IDeviceInstanceHandle> AddIncomingDeviceInstance(std::string const&,
                                                                             std::string const&) override
    {
        return nullptr;
    }
    void RegisterDeviceInstanceFactory(std::shared_ptr<Common::IDeviceInstanceFactory> const&) override {}
    void UnregisterDeviceInstanceFactory(std::string const&) override {}
    void InvalidateDeviceInstance(std::weak_ptr<Common::IDeviceInstanceHandle> const&) override {}

    // DeviceLayer::IDeviceInstanceFactoryRegistry
    void Clear() override { log_->Add("registry cleared"); }
    void Register(std::shared_ptr<Common::IDeviceInstanceFactory> const&) override {}
    void Unregister(std::string const&) override {}
    std::shared_ptr<Common::IDeviceInstanceFactory> Find(std::string const& typeID) override
    {
        throw DeviceInstanceFactoryNotFoundException(typeID);
    }

    // IDs that GetDevice reports as gone.
    std::set<Common::DeviceID> vanish;

private:
    static std::vector<Common::DeviceID> Ids(std::vector<std::shared_ptr<Common::IDevice>> const& devices)
    {
        std::vector<Common::DeviceID> ids;
        for (auto const& device : devices)
        {
            ids.push_back(device->GetDeviceID());
        }
        return ids;
    }

    std::shared_ptr<CallLog> log_;
    std::vector<std::shared_ptr<Fakes::FakeFactory>> factories_;
    std::vector<std::shared_ptr<Common::IDevice>> managed_;
    std::vector<std::shared_ptr<Common::IDevice>> unmanaged_;
};

class FakeSubscriptionManager : public Common::ISubscriptionManager
{
public:
    explicit FakeSubscriptionManager(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    void Dispose() override { log_->Add("subscriptions disposed"); }
    void Subscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override {}
    void Unsubscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override
    {
    }
    void Publish(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEvent> const&) override {}

private:
    std::shared_ptr<CallLog> log_;
};

class FakeBackend : public Common::ITolvoBackend
{
public:
    FakeBackend(Common::IDeviceLayer* deviceLayer, Common::ISubscriptionManager* subscriptions,
                Common::IProjectManager* projectManager, Common::IDeviceComponentHost* host)
        : deviceLayer_(deviceLayer), subscriptions_(subscriptions), projectManager_(projectManager), host_(host)
    {
    }

    Common::IBackendAPI* GetBackendAPI() const override { return nullptr; }
    Common::ISystemLayer* GetSystemLayer() const override { return nullptr; }
    Common::IDeviceLayer* GetDeviceLayer() const override { return deviceLayer_; }
    Common::ISubscriptionManager* GetSubscriptionManager() const override { return subscriptions_; }
    Common::IProjectManager* GetProjectManager() const override { return projectManager_; }
    Common::IDeviceComponentHost* GetDeviceComponentHost() const override { return host_; }

private:
    Common::IDeviceLayer* deviceLayer_;
    Common::ISubscriptionManager* subscriptions_;
    Common::IProjectManager* projectManager_;
    Common::IDeviceComponentHost* host_;
};
} // namespace ProjectFakes
