#pragma once

// Test doubles around the project manager: components and loaders, and the
// shared fake device layer (also device manager, factory registry and
// component host) holding real devices. Every call that matters to a recall
// is written to one call log, so tests can compare the order of calls.

#include <Fakes/Backend.h>
#include <Fakes/DeviceInstance.h>
#include <Fakes/DeviceLayer.h>

#include <Common/BackendInstance.h>
#include <Common/IDeviceComponent.h>
#include <Common/IDeviceComponentHost.h>
#include <Common/ISystemComponent.h>
#include <Common/ISystemComponentLoader.h>
#include <DeviceLayer/Device.h>

#include <functional>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ProjectFakes
{
using Fakes::CallLog;
using Fakes::FakeBackend;
using Fakes::FakeDeviceLayer;
using Fakes::FakeSubscriptionManager;
using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string const& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string ToText(Bytes const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The blobs as text, separated by commas.
inline std::string Joined(std::vector<Bytes> const& blobs)
{
    std::string text;
    for (auto const& blob : blobs)
    {
        text += (text.empty() ? "" : ",") + ToText(blob);
    }
    return text;
}

// Hooks a test sets to make one call fail.
struct ComponentHooks
{
    std::function<void()> onStoreSettings;
    std::function<void()> onRecallSettings;
    std::function<void()> onInitialize;
    std::function<void()> onAllInitialized;
    std::function<void()> onCheckDeviceData;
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
    // What CheckDeviceData does with them (the real extension reads each as
    // Initialize would).
    std::function<void(std::vector<Bytes> const&)> onCheck;

    void CheckDeviceData(std::vector<Bytes> const& deviceData) const override
    {
        log_->Add(id_ + ".CheckDeviceData(" + Joined(deviceData) + ")");
        if (onCheck)
        {
            onCheck(deviceData);
        }
        if (hooks_->onCheckDeviceData)
        {
            hooks_->onCheckDeviceData();
        }
    }

    void Initialize(Common::IDeviceComponentHost&, std::vector<Bytes> const& deviceData) override
    {
        log_->Add(id_ + ".Initialize(" + Joined(deviceData) + ")");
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

// The shared fake layer, whose devices are real DeviceLayer::Device objects
// with fake instances; their IDs derive from the names given to AddDevice.
class ProjectDeviceLayer : public Fakes::FakeDeviceLayer
{
public:
    using FakeDeviceLayer::FakeDeviceLayer;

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
        manager.Put(device, managed);
        return device;
    }

    std::vector<Common::DeviceID> Managed() { return manager.GetManagedDevices(); }
    std::vector<Common::DeviceID> Unmanaged() { return manager.GetUnmanagedDevices(); }

    // IDs that GetDevice reports as gone.
    std::set<Common::DeviceID>& vanish = manager.vanished;

private:
    std::vector<std::shared_ptr<Fakes::FakeFactory>> factories_;
};
} // namespace ProjectFakes
