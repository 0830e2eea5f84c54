#pragma once

// Test doubles of the device layer as the backend's services see it:
// - FakeDevice: a device with instance entries in insertion order and a
//   recursive mutex; without an Active entry, GetActiveInstance fails as the
//   device layer's device does when its implementation is broken.
// - FakeDeviceManager: managed and unmanaged devices (fake or real) in order,
//   with states, vanished and stateless devices a test sets.
// - FakeDeviceLayer: the manager, a factory registry that finds nothing, and
//   a component host that accepts everything, in one object as the real
//   layer is. With a call log, every call that changes the layer is written
//   to it, so tests can compare the order of calls.
// What no test has needed yet throws std::logic_error.

#include <Fakes/DeviceInstance.h>

#include <Common/IAcquiredLock.h>
#include <Common/IDevice.h>
#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceLayer.h>
#include <DeviceLayer/IDeviceInstanceFactoryRegistry.h>
#include <DeviceLayer/IDeviceManager.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Fakes
{
[[noreturn]] inline void Unused()
{
    throw std::logic_error("not used by the tests' code under test");
}

// Calls in the order they were made; thread-safe.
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

// Writes to the log when there is one.
inline void Note(std::shared_ptr<CallLog> const& log, std::string call)
{
    if (log)
    {
        log->Add(std::move(call));
    }
}

class FakeDevice : public Common::IDevice
{
public:
    using Classification = Common::DeviceInstanceClassification;

    explicit FakeDevice(Common::DeviceID id) : id_(id) {}

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    Common::DeviceID GetDeviceID() const override { return id_; }
    std::string GetTypeID() const override { return typeID; }
    std::shared_ptr<std::recursive_mutex> GetMutex() const override
    {
        Observe("GetMutex");
        return mutex;
    }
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
    Entries GetInstances(Classification classification) const override
    {
        std::lock_guard const lock(*mutex);
        Entries found;
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(found),
                     [&](Common::DeviceInstanceEntry const& entry) { return entry.classification == classification; });
        return found;
    }
    Entries GetInstances() const override
    {
        std::lock_guard const lock(*mutex);
        return entries;
    }
    Common::DeviceInstanceEntry GetActiveInstance() const override
    {
        Observe("GetActiveInstance");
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
    Common::DeviceInstanceEntry GetOnlineIncomingInstance() const override
    {
        return Find([](Common::DeviceInstanceEntry const& entry) {
            return entry.classification == Classification::Incoming && entry.instance &&
                   entry.instance->GetState() == Common::DeviceInstanceState::Online;
        });
    }
    void ActivateInstance(Instance const&) override { Unused(); }
    void ActivateInstance(Common::DeviceInstanceID const&) override { Unused(); }
    void ReclassifyInstance(Instance const&, Classification) override { Unused(); }
    void ReclassifyInstance(Common::DeviceInstanceID const&, Classification) override { Unused(); }
    void UpdateInstance(Instance const&, bool) override { Unused(); }
    std::vector<std::uint8_t> Store() const override { Unused(); }
    void Recall(std::vector<std::uint8_t> const&) override { Unused(); }

    // An online instance "1" under the ID, with an empty OCA tree.
    std::shared_ptr<FakeDeviceInstance> AddInstance(std::string const& instanceID, Classification classification)
    {
        auto instance = std::make_shared<FakeDeviceInstance>("1");
        instance->state = Common::DeviceInstanceState::Online;
        std::lock_guard const lock(*mutex);
        entries.push_back({Common::DeviceInstanceIDFromString(instanceID), classification, 0, instance, mutex});
        return instance;
    }

    std::shared_ptr<std::recursive_mutex> mutex = std::make_shared<std::recursive_mutex>();
    Entries entries;
    std::string typeID = "PLM";
    // Told the name of each GetMutex and GetActiveInstance call, on the
    // calling thread, before it answers: a test's way into the moments a
    // user of the device takes its lock and checks its active instance. Set
    // before other threads use the device.
    std::function<void(std::string_view call)> observer;

private:
    void Observe(std::string_view call) const
    {
        if (observer)
        {
            observer(call);
        }
    }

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

// Managed and unmanaged devices in order. A virtual device is a managed fake
// device of the type with one active instance, its ID counting up from
// 00000000-0000-0000-0000-00000000f001. A device ID in `vanished` is gone
// when asked for, and listed among the managed ones when no device has it; a
// device in `stateless` is found but has no state (it went between the lookup
// and the state query). A device's state is its entry in `states`, else
// InSync when managed and Unmanaged when not. `holders` names the
// device of an instance that no listed device holds.
class FakeDeviceManager : public DeviceLayer::IDeviceManager
{
public:
    using Devices = std::vector<std::shared_ptr<Common::IDevice>>;

    explicit FakeDeviceManager(std::shared_ptr<CallLog> log = nullptr) : log_(std::move(log)) {}

    std::shared_ptr<Common::IDevice> CreateVirtualDevice(std::string const& typeID) override
    {
        Note(log_, "create virtual " + typeID);
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012x", 0xf000U + ++virtualDevices_);
        auto device = std::make_shared<FakeDevice>(Common::DeviceIDFromString(id));
        device->typeID = typeID;
        device->AddInstance(id, Common::DeviceInstanceClassification::Active);
        Put(device, true);
        return device;
    }
    void DisposeDevices() override
    {
        Note(log_, "devices disposed");
        std::lock_guard const lock(mutex_);
        managed.clear();
        unmanaged.clear();
    }
    std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const& id) override
    {
        if (auto device = Lookup(id))
        {
            return device;
        }
        throw DeviceNotFoundException();
    }
    std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const& id) override { return Lookup(id); }
    std::weak_ptr<Common::IDevice> FindManagedDevice(Common::DeviceID const& id) override
    {
        return LookupIn(managed, id);
    }
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(Common::DeviceID const& id) override
    {
        return LookupIn(unmanaged, id);
    }
    std::shared_ptr<Common::IDevice> GetDeviceFromInstance(Common::IDeviceInstance const& instance) override
    {
        std::lock_guard const lock(mutex_);
        for (auto const* list : {&managed, &unmanaged})
        {
            for (auto const& device : *list)
            {
                for (auto const& entry : device->GetInstances())
                {
                    if (entry.instance.get() == &instance)
                    {
                        return device;
                    }
                }
            }
        }
        if (auto const found = holders.find(&instance); found != holders.end())
        {
            return found->second;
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
        if (auto const found = states.find(id); found != states.end())
        {
            return found->second;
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
    void ManageDevice(Common::DeviceID const& id) override
    {
        Note(log_, "manage " + id.ToString());
        Move(unmanaged, managed, id, true);
    }
    void UnmanageDevice(Common::DeviceID const& id) override { Move(managed, unmanaged, id, false); }
    // Writes "restore <id>"; a listed device of the ID stays.
    void RestoreManagedDevice(std::shared_ptr<Common::IDevice> const& device) override
    {
        if (!device)
        {
            throw DeviceNotFoundException();
        }
        Note(log_, "restore " + device->GetDeviceID().ToString());
        if (!Lookup(device->GetDeviceID()))
        {
            Put(device, true);
        }
    }
    DeviceIDs GetManagedDevices() override { return IDs(managed); }
    DeviceIDs GetUnmanagedDevices() override { return IDs(unmanaged); }
    // Writes "resolve <id> <resolution number>" to `resolved`.
    void ResolveOutOfSync(Common::DeviceID const& id, DeviceLayer::OutOfSyncResolution resolution) override
    {
        std::lock_guard const lock(mutex_);
        resolved.push_back("resolve " + id.ToString() + " " + std::to_string(static_cast<int>(resolution)));
    }

    std::shared_ptr<FakeDevice> AddDevice(std::string const& id, bool isManaged)
    {
        auto device = std::make_shared<FakeDevice>(Common::DeviceIDFromString(id));
        Put(device, isManaged);
        return device;
    }
    // Lists the device (fake or real), in place of one with its ID.
    void Put(std::shared_ptr<Common::IDevice> const& device, bool isManaged = true)
    {
        Remove(device->GetDeviceID());
        std::lock_guard const lock(mutex_);
        (isManaged ? managed : unmanaged).push_back(device);
    }
    void Remove(Common::DeviceID const& id)
    {
        std::lock_guard const lock(mutex_);
        for (auto* list : {&managed, &unmanaged})
        {
            std::erase_if(*list, [&](auto const& device) { return device->GetDeviceID() == id; });
        }
    }

    Devices managed;
    Devices unmanaged;
    std::set<Common::DeviceID> vanished;
    std::set<Common::DeviceID> stateless;
    std::map<Common::DeviceID, DeviceLayer::DeviceManagerState> states;
    std::map<Common::IDeviceInstance const*, std::shared_ptr<Common::IDevice>> holders;
    std::vector<std::string> resolved;

private:
    static std::optional<std::size_t> Index(Devices const& list, Common::DeviceID const& id)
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

    std::shared_ptr<Common::IDevice> LookupIn(Devices const& list, Common::DeviceID const& id)
    {
        std::lock_guard const lock(mutex_);
        if (vanished.count(id) != 0)
        {
            return nullptr;
        }
        auto const index = Index(list, id);
        return index ? list[*index] : nullptr;
    }

    std::shared_ptr<Common::IDevice> Lookup(Common::DeviceID const& id)
    {
        if (auto device = LookupIn(managed, id))
        {
            return device;
        }
        return LookupIn(unmanaged, id);
    }

    DeviceIDs IDs(Devices const& list)
    {
        std::lock_guard const lock(mutex_);
        DeviceIDs ids;
        for (auto const& device : list)
        {
            ids.push_back(device->GetDeviceID());
        }
        if (&list == &managed)
        {
            for (auto const& id : vanished)
            {
                if (!Index(managed, id) && !Index(unmanaged, id))
                {
                    ids.push_back(id);
                }
            }
        }
        return ids;
    }

    // Managing a managed device leaves it as it is; anything not in `from`
    // (or `to`, when allowed) is not found.
    void Move(Devices& from, Devices& to, Common::DeviceID const& id, bool alreadyThereIsFine)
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

    std::shared_ptr<CallLog> log_;
    std::recursive_mutex mutex_;
    unsigned virtualDevices_ = 0;
};

// The initialization lock: its release is logged.
class FakeInitializationLock : public Common::IAcquiredLock
{
public:
    explicit FakeInitializationLock(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    ~FakeInitializationLock() override { Note(log_, "init unlock"); }

private:
    std::shared_ptr<CallLog> log_;
};

class FakeDeviceLayer : public Common::IDeviceLayer,
                        public DeviceLayer::IDeviceInstanceFactoryRegistry,
                        public Common::IDeviceComponentHost
{
public:
    explicit FakeDeviceLayer(std::shared_ptr<CallLog> log = nullptr) : manager(log), log_(std::move(log)) {}

    // Common::IDeviceLayer
    void Dispose() override { Note(log_, "device layer disposed"); }
    std::shared_ptr<Common::IAcquiredLock> AcquireInitializationLock() override
    {
        Note(log_, "init lock");
        return std::make_shared<FakeInitializationLock>(log_);
    }
    std::shared_ptr<Common::IAcquiredLock> AcquireUpdateLock() override { Unused(); }
    DeviceLayer::IDeviceManager* GetDeviceManager() override { return &manager; }
    DeviceLayer::IDeviceInstanceFactoryRegistry* GetDeviceInstanceFactoryRegistry() override { return this; }
    DeviceLayer::IDeviceStateChangeHandler* GetDeviceStateChangeHandler() override { Unused(); }
    std::vector<Common::DeviceID> GetDevices() override { return manager.GetDevices(); }

    // DeviceLayer::IDeviceInstanceFactoryRegistry
    void Clear() override { Note(log_, "registry cleared"); }
    void Register(std::shared_ptr<Common::IDeviceInstanceFactory> const&) override {}
    void Unregister(std::string const&) override {}
    std::shared_ptr<Common::IDeviceInstanceFactory> Find(std::string const& typeID) override
    {
        throw DeviceInstanceFactoryNotFoundException(typeID);
    }

    // Common::IDeviceComponentHost
    std::shared_ptr<Common::IDeviceInstanceHandle> AddIncomingDeviceInstance(std::string const&,
                                                                             std::string const&) override
    {
        return nullptr;
    }
    void RegisterDeviceInstanceFactory(std::shared_ptr<Common::IDeviceInstanceFactory> const&) override {}
    void UnregisterDeviceInstanceFactory(std::string const&) override {}
    void InvalidateDeviceInstance(std::weak_ptr<Common::IDeviceInstanceHandle> const&) override {}

    FakeDeviceManager manager;

private:
    std::shared_ptr<CallLog> log_;
};
} // namespace Fakes
