#pragma once

// A fake device tree behind a fake backend, for calling the generic REST face
// directly: devices with instance entries and a recursive mutex, instances
// whose OCA objects are the fakes of FakeOcaObjects.h, a device manager with
// managed and unmanaged lists, a project manager with components, and a
// subscription manager that records what it is asked.

#include "FakeOcaObjects.h"

#include <Common/BackendInstance.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Common/IDeviceLayer.h>
#include <Common/IProjectDataProvider.h>
#include <Common/IProjectManager.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ISystemComponent.h>
#include <Common/ITolvoBackend.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/SubscriptionIdentifiers.h>
#include <DeviceLayer/IDeviceManager.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace APIFakes
{
using Classification = Common::DeviceInstanceClassification;

[[noreturn]] inline void Unused()
{
    throw std::logic_error("not used by the face");
}

inline Common::DeviceID DeviceIDOf(std::string const& text)
{
    return Common::DeviceIDFromString(text);
}

inline Common::DeviceInstanceID InstanceIDOf(std::string const& text)
{
    return Common::DeviceInstanceIDFromString(text);
}

// An instance whose objects are looked up by number. An object can be held by
// the instance (Add) or only referenced weakly (AddExpired, a reference whose
// object is gone).
class TreeInstance : public Common::IDeviceInstance
{
public:
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification identification) const override
    {
        auto const found = objects_.find(identification.ONo);
        if (found == objects_.end())
        {
            throw OCAModel::IOcaDevice::ObjectNotFoundException(identification);
        }
        return found->second;
    }
    std::string GetUniqueIdentificationString() const override { return "1"; }
    void Update() override {}
    bool Equals(Common::IDeviceInstance const&) const override { return false; }
    void SetMutable(bool) override {}
    Common::DeviceInstanceState GetState() const override { return Common::DeviceInstanceState::Online; }
    std::vector<std::uint8_t> Store() const override { return {}; }
    void Recall(std::vector<std::uint8_t> const&) override {}

    template <typename Object>
    Object& Add(std::uint32_t objectNumber)
    {
        auto object = std::make_shared<Object>();
        object->objectNumber = objectNumber;
        held_.push_back(object);
        objects_[objectNumber] = object;
        return *object;
    }

    Fakes::FakeBlock& AddBlock(std::uint32_t objectNumber, std::vector<std::uint32_t> const& members)
    {
        auto& block = Add<Fakes::FakeBlock>(objectNumber);
        for (std::uint32_t const member : members)
        {
            block.members.value.push_back(OCAModel::OcaObjectIdentification({1, 1, 1}, 2, member));
        }
        return block;
    }

    void AddExpired(std::uint32_t objectNumber) { objects_[objectNumber] = std::weak_ptr<OCAModel::IOcaRoot>(); }

private:
    std::vector<std::shared_ptr<OCAModel::IOcaRoot>> held_;
    std::map<std::uint32_t, std::weak_ptr<OCAModel::IOcaRoot>> objects_;
};

// A device with its entries in insertion order. Without an Active entry,
// GetActiveInstance fails as the device layer's device does when its
// implementation is broken.
class FakeDevice : public Common::IDevice
{
public:
    explicit FakeDevice(Common::DeviceID id) : id_(id) {}

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    Common::DeviceID GetDeviceID() const override { return id_; }
    std::string GetTypeID() const override { return "PLM"; }
    std::shared_ptr<std::recursive_mutex> GetMutex() const override { return mutex; }
    Common::DeviceInstanceEntry CreateInstance(Classification, std::int64_t) override { Unused(); }
    Common::DeviceState GetState() const override { return Common::DeviceState::InSync; }
    void RemoveInstance(Instance const&) override { Unused(); }
    void RemoveInstance(Common::DeviceInstanceID const&) override { Unused(); }
    void RemoveInactiveInstances() override { Unused(); }
    bool HasInstance(Instance const&) const override { Unused(); }
    Common::DeviceInstanceEntry GetInstance(Instance const& instance) const override { return GetInstance(*instance); }
    Common::DeviceInstanceEntry GetInstance(Common::DeviceInstanceID const& instanceID) const override
    {
        return Find([&](Common::DeviceInstanceEntry const& entry) { return entry.instanceID == instanceID; });
    }
    Common::DeviceInstanceEntry GetInstance(Common::IDeviceInstance const& instance) const override
    {
        return Find([&](Common::DeviceInstanceEntry const& entry) { return entry.instance.get() == &instance; });
    }
    Entries GetInstances(Classification) const override { Unused(); }
    Entries GetInstances() const override
    {
        std::lock_guard const lock(*mutex);
        return entries;
    }
    Common::DeviceInstanceEntry GetActiveInstance() const override
    {
        std::lock_guard const lock(*mutex);
        for (auto const& entry : entries)
        {
            if (entry.classification == Classification::Active)
            {
                return entry;
            }
        }
        throw std::runtime_error("FATAL, device impl. error, no active instance.");
    }
    Common::DeviceInstanceEntry GetOnlineIncomingInstance() const override { Unused(); }
    void ActivateInstance(Instance const&) override { Unused(); }
    void ActivateInstance(Common::DeviceInstanceID const&) override { Unused(); }
    void ReclassifyInstance(Instance const&, Classification) override { Unused(); }
    void ReclassifyInstance(Common::DeviceInstanceID const&, Classification) override { Unused(); }
    void UpdateInstance(Instance const&, bool) override { Unused(); }
    std::vector<std::uint8_t> Store() const override { Unused(); }
    void Recall(std::vector<std::uint8_t> const&) override { Unused(); }

    std::shared_ptr<TreeInstance> AddInstance(std::string const& instanceID, Classification classification)
    {
        auto instance = std::make_shared<TreeInstance>();
        entries.push_back({InstanceIDOf(instanceID), classification, 0, instance, mutex});
        return instance;
    }

    std::shared_ptr<std::recursive_mutex> mutex = std::make_shared<std::recursive_mutex>();
    Entries entries;

private:
    template <typename Match>
    Common::DeviceInstanceEntry Find(Match const& match) const
    {
        std::lock_guard const lock(*mutex);
        auto const found = std::find_if(entries.begin(), entries.end(), match);
        if (found == entries.end())
        {
            throw DeviceInstanceNotFoundException();
        }
        return *found;
    }

    Common::DeviceID id_;
};

// Managed and unmanaged devices in order. A device ID in `vanished` is listed
// but gone when asked for; a device in `stateless` is found but has no state
// (it went between the lookup and the state query).
class FakeDeviceManager : public DeviceLayer::IDeviceManager
{
public:
    std::shared_ptr<Common::IDevice> CreateVirtualDevice(std::string const&) override { Unused(); }
    void DisposeDevices() override { Unused(); }
    std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const& id) override
    {
        if (auto device = Lookup(id))
        {
            return device;
        }
        throw DeviceNotFoundException();
    }
    std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const& id) override { return Lookup(id); }
    std::weak_ptr<Common::IDevice> FindManagedDevice(Common::DeviceID const&) override { Unused(); }
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(Common::DeviceID const&) override { Unused(); }
    std::shared_ptr<Common::IDevice> GetDeviceFromInstance(Common::IDeviceInstance const& instance) override
    {
        std::lock_guard const lock(mutex_);
        for (auto const* list : {&managed, &unmanaged})
        {
            for (auto const& device : *list)
            {
                for (auto const& entry : device->entries)
                {
                    if (entry.instance.get() == &instance)
                    {
                        return device;
                    }
                }
            }
        }
        throw DeviceNotFoundException();
    }
    std::weak_ptr<Common::IDevice> LookupDevice(Common::DeviceID const& id) override { return Lookup(id); }
    DeviceLayer::DeviceManagerState GetDeviceState(Common::DeviceID const& id) override
    {
        std::lock_guard const lock(mutex_);
        if (stateless.count(id) != 0)
        {
            throw DeviceNotFoundException();
        }
        if (Index(managed, id))
        {
            return DeviceLayer::DeviceManagerState::InSync;
        }
        if (Index(unmanaged, id))
        {
            return DeviceLayer::DeviceManagerState::Unmanaged;
        }
        throw DeviceNotFoundException();
    }
    DeviceIDs GetDevices() override
    {
        DeviceIDs ids = GetManagedDevices();
        for (auto const& id : GetUnmanagedDevices())
        {
            ids.push_back(id);
        }
        return ids;
    }
    void UnmanageAllDevices() override { Unused(); }
    void ManageDevice(Common::DeviceID const& id) override { Move(unmanaged, managed, id, true); }
    void UnmanageDevice(Common::DeviceID const& id) override { Move(managed, unmanaged, id, false); }
    DeviceIDs GetManagedDevices() override { return IDs(managed); }
    DeviceIDs GetUnmanagedDevices() override { return IDs(unmanaged); }
    void ResolveOutOfSync(Common::DeviceID const&, DeviceLayer::OutOfSyncResolution) override { Unused(); }

    std::shared_ptr<FakeDevice> AddDevice(std::string const& id, bool isManaged)
    {
        auto device = std::make_shared<FakeDevice>(DeviceIDOf(id));
        std::lock_guard const lock(mutex_);
        (isManaged ? managed : unmanaged).push_back(device);
        return device;
    }

    std::vector<std::shared_ptr<FakeDevice>> managed;
    std::vector<std::shared_ptr<FakeDevice>> unmanaged;
    std::set<Common::DeviceID> vanished;
    std::set<Common::DeviceID> stateless;

private:
    using List = std::vector<std::shared_ptr<FakeDevice>>;

    static std::optional<std::size_t> Index(List const& list, Common::DeviceID const& id)
    {
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            if (list[i]->GetDeviceID() == id)
            {
                return i;
            }
        }
        return std::nullopt;
    }

    std::shared_ptr<FakeDevice> Lookup(Common::DeviceID const& id)
    {
        std::lock_guard const lock(mutex_);
        if (vanished.count(id) != 0)
        {
            return nullptr;
        }
        for (auto const* list : {&managed, &unmanaged})
        {
            if (auto const index = Index(*list, id))
            {
                return (*list)[*index];
            }
        }
        return nullptr;
    }

    DeviceIDs IDs(List const& list)
    {
        std::lock_guard const lock(mutex_);
        DeviceIDs ids;
        for (auto const& device : list)
        {
            ids.push_back(device->GetDeviceID());
        }
        for (auto const& id : vanished)
        {
            if (&list == &managed)
            {
                ids.push_back(id);
            }
        }
        return ids;
    }

    // Managing a managed device leaves it as it is; anything not in `from`
    // (or `to`, when allowed) is not found.
    void Move(List& from, List& to, Common::DeviceID const& id, bool alreadyThereIsFine)
    {
        std::lock_guard const lock(mutex_);
        if (alreadyThereIsFine && Index(to, id))
        {
            return;
        }
        auto const index = Index(from, id);
        if (!index)
        {
            throw DeviceNotFoundException();
        }
        to.push_back(from[*index]);
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(*index));
    }

    std::recursive_mutex mutex_;
};

class FakeDeviceLayer : public Common::IDeviceLayer
{
public:
    void Dispose() override { Unused(); }
    std::shared_ptr<Common::IAcquiredLock> AcquireInitializationLock() override { Unused(); }
    std::shared_ptr<Common::IAcquiredLock> AcquireUpdateLock() override { Unused(); }
    DeviceLayer::IDeviceManager* GetDeviceManager() override { return &manager; }
    DeviceLayer::IDeviceInstanceFactoryRegistry* GetDeviceInstanceFactoryRegistry() override { Unused(); }
    DeviceLayer::IDeviceStateChangeHandler* GetDeviceStateChangeHandler() override { Unused(); }
    std::vector<Common::DeviceID> GetDevices() override { return manager.GetDevices(); }

    FakeDeviceManager manager;
};

class FakeComponent : public Common::ISystemComponent
{
public:
    FakeComponent(std::string id, std::string settingsText) : settings(std::move(settingsText)), id_(std::move(id))
    {
    }

    std::string GetComponentID() const override { return id_; }
    std::vector<std::uint8_t> StoreSettings() const override { return {settings.begin(), settings.end()}; }
    void RecallSettings(std::vector<std::uint8_t> const& data) override { settings.assign(data.begin(), data.end()); }
    std::vector<std::uint8_t> StoreSessionSettings() const override { return {}; }
    void RecallSessionSettings(std::vector<std::uint8_t> const&) override {}
    void OnAllComponentsInitialized() override {}

    std::string settings;

private:
    std::string id_;
};

// Loaded components in load order; `loadable` names what GetComponent can
// load (exactly those names). Store, Recall and RecallFromHistory throw what
// the test sets, else record.
class FakeProjectManager : public Common::IProjectManager
{
public:
    void Dispose() override {}
    void RegisterComponentLoader(std::string const&, std::shared_ptr<Common::ISystemComponentLoader>) override
    {
        Unused();
    }
    std::shared_ptr<Common::ISystemComponent> GetComponent(std::string const& name) override
    {
        for (auto const& component : loaded)
        {
            if (component->GetComponentID() == name)
            {
                return component;
            }
        }
        if (std::find(loadable.begin(), loadable.end(), name) == loadable.end())
        {
            throw Common::ProjectStoreRecallException(Common::ProjectFailureKind::ComponentFailed,
                                                     "Component '" + name + "' not found.");
        }
        loaded.push_back(std::make_shared<FakeComponent>(name, "{}"));
        return loaded.back();
    }
    void UnloadComponent(std::string const& name) override
    {
        if (std::erase_if(loaded, [&](auto const& component) { return component->GetComponentID() == name; }) == 0)
        {
            throw Common::ComponentNotLoadedException(name);
        }
        calls.push_back("unload " + name);
    }
    std::vector<std::string> GetComponentNames() override
    {
        std::vector<std::string> names;
        for (auto const& component : loaded)
        {
            names.push_back(component->GetComponentID());
        }
        return names;
    }
    std::vector<std::uint8_t> Store() override
    {
        if (failure)
        {
            failure();
        }
        return {package.begin(), package.end()};
    }
    void Recall(Common::IProjectDataProvider& provider) override
    {
        std::string const name = provider.GetProjectInfo().name;
        if (failure)
        {
            failure();
        }
        calls.push_back("recall " + name);
    }
    void RecallFromHistory() override
    {
        if (failure)
        {
            failure();
        }
        calls.push_back("recall from history");
    }
    void SetName(std::string const&) override { Unused(); }
    std::string GetName() override { Unused(); }
    std::string GetDescription() override { Unused(); }
    std::string GetOwner() override { Unused(); }
    std::int64_t GetTimestamp() override { Unused(); }
    std::string GetVersion() override { Unused(); }
    std::string GetFileName() override { return "Show_v1.0.xml"; }

    std::vector<std::shared_ptr<FakeComponent>> loaded;
    std::vector<std::string> loadable;
    std::string package = "<Package/>";
    std::function<void()> failure;
    std::vector<std::string> calls;
};

// Writes each call as one line: "subscribe discovery", "unsubscribe update
// <id>", "subscribe instance <id> <iid> <object> <level>.<index>".
class RecordingSubscriptionManager : public Common::ISubscriptionManager
{
public:
    void Dispose() override {}
    void Subscribe(Common::ISubscriptionIdentifier const& identifier,
                   std::weak_ptr<Common::IEventHandler> const&) override
    {
        lines.push_back("subscribe " + Describe(identifier));
    }
    void Unsubscribe(Common::ISubscriptionIdentifier const& identifier,
                     std::weak_ptr<Common::IEventHandler> const&) override
    {
        lines.push_back("unsubscribe " + Describe(identifier));
    }
    void Publish(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEvent> const&) override { Unused(); }

    static std::string Describe(Common::ISubscriptionIdentifier const& identifier)
    {
        std::ostringstream text;
        if (auto const* instance = dynamic_cast<Common::DeviceInstanceEventSubscriptionIdentifier const*>(&identifier))
        {
            auto const& event = instance->GetEvent();
            text << "instance " << instance->GetDeviceID() << " " << instance->GetDeviceInstanceID() << " "
                 << event.EmitterONo << " " << event.EventID.DefLevel << "." << event.EventID.EventIndex;
        }
        else if (auto const* update =
                     dynamic_cast<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier const*>(&identifier))
        {
            text << "update " << update->GetDeviceID();
        }
        else if (dynamic_cast<Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier const*>(&identifier))
        {
            text << "discovery";
        }
        else
        {
            text << "unknown";
        }
        return text.str();
    }

    std::vector<std::string> lines;
};

class FakeBackend : public Common::ITolvoBackend
{
public:
    Common::IBackendAPI* GetBackendAPI() const override { return nullptr; }
    Common::ISystemLayer* GetSystemLayer() const override { return nullptr; }
    Common::IDeviceLayer* GetDeviceLayer() const override { return &layer; }
    Common::ISubscriptionManager* GetSubscriptionManager() const override
    {
        return realSubscriptions != nullptr ? realSubscriptions : &subscriptions;
    }
    Common::IProjectManager* GetProjectManager() const override { return &projects; }
    Common::IDeviceComponentHost* GetDeviceComponentHost() const override { return nullptr; }

    mutable FakeDeviceLayer layer;
    mutable RecordingSubscriptionManager subscriptions;
    mutable FakeProjectManager projects;
    // Takes the place of the recording subscription manager when set.
    Common::ISubscriptionManager* realSubscriptions = nullptr;
};
} // namespace APIFakes
