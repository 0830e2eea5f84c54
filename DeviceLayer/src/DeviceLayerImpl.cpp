/*
 * Keeps the layer's devices in two repositories, managed and unmanaged, and sends instance update
 * requests to a worker whose queue depends on an operation mode. An initialization lock switches
 * the layer to Initializing and an update lock to NotStarted; releasing either switches it back to
 * Normal. SetOperationMode serialises these switches under switchMutex_, while modeMutex_ guards
 * the mode and the two queue pointers. RequestDeviceUpdate copies a handle, then either
 * DeferredDeviceUpdates keeps it or it is pushed on the queue that fits the mode. State reads that
 * cannot take a device's mutex fall back to knownStates_, which state changes and published
 * updates keep current.
 */
#include <DeviceLayer/DeviceLayerImpl.h>

#include <Common/IAcquiredLock.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Common/ISubscriptionManager.h>
#include <Common/SubscriptionIdentifiers.h>
#include <Common/TolvoIDGenerator.h>
#include <DeviceLayer/DeferredDeviceUpdates.h>
#include <DeviceLayer/Device.h>
#include <DeviceLayer/DeviceInstanceHandle.h>
#include <DeviceLayer/DeviceInstanceUpdateWorker.h>
#include <DeviceLayer/DeviceManagerEvents.h>
#include <DeviceLayer/UniqueDeviceInstanceUpdateQueue.h>
#include <Logger/ParseJSON.h>
#include <Logger/SeverityLogger.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace DeviceLayer
{
// Both locks only switch the layer back to Normal when released; they are
// not counted.
class DeviceLayerImpl::InitializationLockImpl : public Common::IAcquiredLock
{
public:
    // Holds a raw pointer, so the layer must still exist when the lock is destroyed.
    explicit InitializationLockImpl(DeviceLayerImpl* layer) : layer_(layer) {}
    ~InitializationLockImpl() override { ReleaseTo(layer_); }

    // noexcept because it runs from destructors: a failed switch is only logged. If the layer is
    // already Normal, SetOperationMode returns at once, so releasing a second lock costs nothing.
    static void ReleaseTo(DeviceLayerImpl* layer) noexcept
    {
        try
        {
            layer->SetOperationMode(OperationMode::Normal);
        }
        catch (std::exception const& e)
        {
            TOLVO_LOG(Common::Error) << "Switching to Normal failed: " << e.what();
        }
        catch (...)
        {
            TOLVO_LOG(Common::Error) << "Switching to Normal failed.";
        }
    }

private:
    DeviceLayerImpl* layer_;
};

// Released exactly like the initialization lock; the two differ only in the mode their Acquire
// method set.
class DeviceLayerImpl::UpdateLockImpl : public Common::IAcquiredLock
{
public:
    explicit UpdateLockImpl(DeviceLayerImpl* layer) : layer_(layer) {}
    ~UpdateLockImpl() override { InitializationLockImpl::ReleaseTo(layer_); }

private:
    DeviceLayerImpl* layer_;
};

namespace
{
// The device-manager state of a managed device, by device state.
DeviceManagerState ManagedDeviceState(Common::DeviceState state)
{
    // Each device state maps to the manager state of the same name. NotReady, and any value the
    // switch does not list, ends in NotReady.
    switch (state)
    {
    case Common::DeviceState::Virtual:
        return DeviceManagerState::Virtual;
    case Common::DeviceState::Offline:
        return DeviceManagerState::Offline;
    case Common::DeviceState::InSync:
        return DeviceManagerState::InSync;
    case Common::DeviceState::Error:
        return DeviceManagerState::Error;
    case Common::DeviceState::OutOfSync:
        return DeviceManagerState::OutOfSync;
    case Common::DeviceState::NotReady:
        break;
    }
    return DeviceManagerState::NotReady;
}

// "log_level" words; any other text means Trace.
Common::Severity SeverityFromName(std::string const& name)
{
    // Built once on first use. The lookup is case-sensitive: "debug" gives Debug, but "Debug" or
    // "verbose" gives Trace.
    static std::map<std::string, Common::Severity> const severities{
        {"fatal", Common::Fatal}, {"error", Common::Error}, {"warning", Common::Warning},
        {"info", Common::Info},   {"debug", Common::Debug},
    };
    auto const found = severities.find(name);
    return found != severities.end() ? found->second : Common::Trace;
}
} // namespace

// The worker gets a reference to this layer and UpdateThreadCount threads.
DeviceLayerImpl::DeviceLayerImpl(Common::ISubscriptionManager& subscriptionManager)
    : updateWorker_(std::make_shared<DeviceInstanceUpdateWorker>(*this, UpdateThreadCount)),
      subscriptionManager_(subscriptionManager),
      layerMutex_(std::make_shared<std::recursive_mutex>())
{
}

DeviceLayerImpl::~DeviceLayerImpl()
{
    try
    {
        // Disposing drops both queues and stops the worker; a destructor must not throw, so any
        // failure is swallowed.
        SetOperationMode(OperationMode::Disposing);
    }
    catch (...)
    {
        // The worker's own destructor joins whatever is left.
    }
}

// ---- Operation modes -------------------------------------------------------

void DeviceLayerImpl::SetOperationMode(OperationMode mode)
{
    // One switch at a time, from its reading of the mode to the end of the
    // worker's drain and restart.
    std::lock_guard<std::mutex> switching(switchMutex_);
    {
        // Taken exclusively only to read the mode. Asking for the current mode again changes
        // nothing.
        std::lock_guard<std::shared_mutex> lock(modeMutex_);
        if (operationMode_ == mode)
        {
            return;
        }
    }
    // Each Switch method takes modeMutex_ itself, and switchMutex_ stays held through all of them.
    switch (mode)
    {
    case OperationMode::NotStarted:
        SwitchToNotStarted();
        break;
    case OperationMode::Initializing:
        SwitchToInitializing();
        break;
    case OperationMode::Normal:
        SwitchToNormal();
        break;
    case OperationMode::Disposing:
        SwitchToDisposing();
        break;
    }
}

void DeviceLayerImpl::SwitchToNotStarted()
{
    {
        std::lock_guard<std::shared_mutex> lock(modeMutex_);
        if (operationMode_ == OperationMode::Initializing)
        {
            TOLVO_LOG(Common::Error) << "Switching Operation Mode directly from Initializing to NotStarted.";
        }
        // normalQueue_ is kept, so QueueDeviceUpdate still pushes into it while NotStarted.
        // Because the worker is stopped, those requests wait in that queue.
        operationMode_ = OperationMode::NotStarted;
    }
    TOLVO_LOG(Common::Debug) << "Operation Mode switched to NotStarted.";
    // A running worker only warns at the start; the stop then lets its threads
    // finish the queue and joins them. A stopped one runs its queue to the end.
    updateWorker_->Start();
    // Requests left in the worker's queue from here on run when SwitchToNormal drains that queue,
    // or they are carried over by SwitchToInitializing.
    updateWorker_->Stop();
}

void DeviceLayerImpl::SwitchToInitializing()
{
    TOLVO_LOG(Common::Debug) << "Operation Mode flush pending updates...";
    {
        std::lock_guard<std::shared_mutex> lock(modeMutex_);
        // While the worker stops, NotStarted still routes requests into normalQueue_, just as
        // Normal does, and the loop below carries them over.
        operationMode_ = OperationMode::NotStarted;
    }
    updateWorker_->Stop();

    // Held to the end, through SetQueue, so no push can slip between emptying normalQueue_ and the
    // mode becoming Initializing.
    std::lock_guard<std::shared_mutex> lock(modeMutex_);
    auto queue = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    // Requests that reached the normal queue after the threads had drained it
    // (or while an update lock kept the worker stopped) run after the
    // initialization instead of being lost with that queue.
    if (normalQueue_)
    {
        while (auto handle = normalQueue_->Pop())
        {
            queue->Push(handle);
        }
    }
    initializationQueue_ = queue;
    // The worker is not started here: the initialization queue only collects requests, and they
    // run when SwitchToNormal drains it.
    operationMode_ = OperationMode::Initializing;
    TOLVO_LOG(Common::Debug) << "Operation Mode switched to Initializing.";
    updateWorker_->SetQueue(initializationQueue_);
    normalQueue_.reset();
}

void DeviceLayerImpl::SwitchToNormal()
{
    TOLVO_LOG(Common::Debug) << "Operation Mode switched to Normal.";
    std::shared_ptr<IDeviceInstanceUpdateQueue> normalQueue;
    {
        std::lock_guard<std::shared_mutex> lock(modeMutex_);
        // The fresh queue and the Normal mode are installed before the drain, so requests that
        // arrive during it wait in the new queue. They do not join the old one.
        normalQueue_ = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
        normalQueue = normalQueue_;
        operationMode_ = OperationMode::Normal;
    }
    // Everything collected in the worker's current queue runs to the end
    // before the first request of the new normal queue.
    updateWorker_->Start();
    // Start then Stop runs the worker's current queue to its end: the initialization queue, or the
    // previous normal queue after an update lock.
    updateWorker_->Stop();
    updateWorker_->SetQueue(normalQueue);
    {
        std::lock_guard<std::shared_mutex> lock(modeMutex_);
        // Reset only once the worker has its new queue; with the mode already Normal, nothing
        // pushes into it in the meantime.
        initializationQueue_.reset();
    }
    updateWorker_->Start();
}

void DeviceLayerImpl::SwitchToDisposing()
{
    TOLVO_LOG(Common::Debug) << "Operation Mode switched to Disposing.";
    {
        std::lock_guard<std::shared_mutex> lock(modeMutex_);
        // Both queues go before the worker stops, so every later request is dropped by
        // QueueDeviceUpdate with a Trace log.
        operationMode_ = OperationMode::Disposing;
        initializationQueue_.reset();
        normalQueue_.reset();
    }
    updateWorker_->Stop();
}

void DeviceLayerImpl::RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle)
{
    auto const given = handle.lock();
    // An expired handle gives null here and is dropped the same way as a handle of another type.
    auto const* own = dynamic_cast<DeviceInstanceHandle const*>(given.get());
    if (own == nullptr)
    {
        TOLVO_LOG(Common::Trace) << "Unknown handle type for requested device update for instance.";
        return;
    }
    // The queue keeps its own copy, never the caller's handle.
    auto copy = std::make_shared<DeviceInstanceHandle>(own->GetDeviceID(), own->GetMutex(), own->GetWeakInstance());
    // Keep answers true when DeferredDeviceUpdates has taken the request; otherwise it is queued
    // now.
    if (DeferredDeviceUpdates::Keep(*this, copy))
    {
        return;
    }
    QueueDeviceUpdate(copy);
}

void DeviceLayerImpl::QueueDeviceUpdate(std::shared_ptr<DeviceInstanceHandle> const& copy)
{
    // Shared, so requesters push concurrently, while mode switches take it exclusively and cannot
    // swap a queue under a push.
    std::shared_lock<std::shared_mutex> lock(modeMutex_);
    // NotStarted (an update lock) uses the normal queue, and Initializing uses the initialization
    // queue. Disposing, or a missing queue, drops the request.
    if ((operationMode_ == OperationMode::NotStarted || operationMode_ == OperationMode::Normal) && normalQueue_)
    {
        normalQueue_->Push(copy);
        return;
    }
    if (operationMode_ == OperationMode::Initializing && initializationQueue_)
    {
        initializationQueue_->Push(copy);
        return;
    }
    TOLVO_LOG(Common::Trace) << "Dropping Requested Device Update for Instance.";
}

// ---- Common::IDeviceLayer --------------------------------------------------

void DeviceLayerImpl::Dispose()
{
    DisposeDevices();
}

std::shared_ptr<Common::IAcquiredLock> DeviceLayerImpl::AcquireInitializationLock()
{
    // Made before the switch: if SetOperationMode throws, unwinding destroys this lock, which
    // switches the layer back to Normal.
    auto lock = std::make_shared<InitializationLockImpl>(this);
    SetOperationMode(OperationMode::Initializing);
    return lock;
}

std::shared_ptr<Common::IAcquiredLock> DeviceLayerImpl::AcquireUpdateLock()
{
    auto lock = std::make_shared<UpdateLockImpl>(this);
    // NotStarted stops the worker, so requests queue up until the lock is released.
    SetOperationMode(OperationMode::NotStarted);
    return lock;
}

IDeviceManager* DeviceLayerImpl::GetDeviceManager()
{
    // The layer itself serves as the device manager and, below, as the state change handler.
    return this;
}

IDeviceInstanceFactoryRegistry* DeviceLayerImpl::GetDeviceInstanceFactoryRegistry()
{
    return &factoryRegistry_;
}

IDeviceStateChangeHandler* DeviceLayerImpl::GetDeviceStateChangeHandler()
{
    return this;
}

IDeviceManager::DeviceIDs DeviceLayerImpl::GetDevices()
{
    // Both lists at one moment: a device being moved is listed once.
    std::lock_guard<std::mutex> repositoriesLock(repositoriesMutex_);
    // Managed IDs come first, then unmanaged ones; neither getter takes the repositories mutex
    // itself.
    auto ids = GetManagedDevices();
    auto const unmanaged = GetUnmanagedDevices();
    ids.insert(ids.end(), unmanaged.begin(), unmanaged.end());
    return ids;
}

// ---- Component host ----------------------------------------------------------

std::shared_ptr<Common::IDevice> DeviceLayerImpl::CreateDevice(std::string const& deviceTypeID,
                                                               std::string const& uniqueID)
{
    auto const factory = factoryRegistry_.Find(deviceTypeID);
    // Each device gets its own new recursive mutex; nothing is added to a repository here.
    return Device::CreateForName(factory, uniqueID, std::make_shared<std::recursive_mutex>());
}

std::shared_ptr<Common::IDeviceInstanceHandle> DeviceLayerImpl::AddIncomingDeviceInstance(
    std::string const& deviceTypeID, std::string const& uniqueID)
{
    auto const id = Common::TolvoIDGenerator::GenerateDeviceID(uniqueID);
    std::shared_ptr<Common::IDevice> device;
    OperationMode mode;
    // The lookup and the addition of a new device are one step under the
    // layer mutex, so two discoveries of one device add it once; the new
    // device (its first instance is made under its own mutex) is made before
    // that step, as no device's mutex is taken under the layer mutex: a
    // thread that holds a device's mutex may ask for an instance (a revival).
    std::shared_ptr<Common::IDevice> made;
    // First pass: nothing is found and made is empty, so a device is created outside the lock.
    // Second pass: if another thread added one meanwhile, that one is used and made is discarded;
    // otherwise made is added. The loop ends as soon as a device is at hand.
    for (;;)
    {
        {
            std::lock_guard<std::recursive_mutex> layerLock(*layerMutex_);
            {
                std::shared_lock<std::shared_mutex> lock(modeMutex_);
                // The mode is read together with the lookup and decides which instance is handed
                // out below.
                mode = operationMode_;
            }
            device = LookupDevice(id).lock();
            if (!device && made)
            {
                unmanagedDevices_.AddDevice(made);
                TOLVO_LOG(Common::Debug) << "Created new device [" << made->GetDeviceID() << "]";
                device = made;
            }
        }
        if (device)
        {
            break;
        }
        made = CreateDevice(deviceTypeID, uniqueID);
    }

    std::lock_guard<std::recursive_mutex> deviceLock(*device->GetMutex());
    // Managing and unmanaging move a device under its mutex, so this answer
    // holds until the instance is chosen.
    bool const managed = managedDevices_.FindDevice(id).lock() == device;
    Common::DeviceInstanceEntry entry;
    // A managed device outside Initializing gets a new Incoming instance stamped with the system
    // time. During Initializing, or for an unmanaged device, the handle points at the active
    // instance.
    if (managed && mode != OperationMode::Initializing)
    {
        TOLVO_LOG(Common::Debug) << "Adding a new incoming instance to device [" << id << "]";
        entry = device->CreateInstance(Common::DeviceInstanceClassification::Incoming, Device::SystemTime());
    }
    else
    {
        TOLVO_LOG(Common::Trace) << "Using active instance in device [" << id << "]";
        entry = device->GetActiveInstance();
    }
    return std::make_shared<DeviceInstanceHandle>(id, entry.mutex, entry.instance);
}

void DeviceLayerImpl::RegisterDeviceInstanceFactory(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory)
{
    factoryRegistry_.Register(factory);
}

void DeviceLayerImpl::UnregisterDeviceInstanceFactory(std::string const& deviceTypeID)
{
    factoryRegistry_.Unregister(deviceTypeID);
}

void DeviceLayerImpl::InvalidateDeviceInstance(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle)
{
    try
    {
        // RequestDeviceUpdate would drop an expired handle with only a Trace log; here it is
        // reported as a warning.
        if (handle.expired())
        {
            TOLVO_LOG(Common::Warning) << "Invalidate expired device not possible.";
            return;
        }
        RequestDeviceUpdate(handle);
    }
    catch (Common::IDeviceInstanceHandle::NoDeviceInstanceException const&)
    {
        TOLVO_LOG(Common::Error) << "Invalidate device failed since device is unknown to us.";
    }
    catch (IDeviceManager::DeviceNotFoundException const&)
    {
        TOLVO_LOG(Common::Error) << "Invalidate device failed since device is unknown to us.";
    }
    catch (std::exception const& e)
    {
        // Callers are network threads: nothing may reach them.
        TOLVO_LOG(Common::Error) << "Invalidate device failed: " << e.what();
    }
    catch (...)
    {
        TOLVO_LOG(Common::Error) << "Invalidate device failed.";
    }
}

// ---- Common::ISystemComponent ----------------------------------------------

std::string DeviceLayerImpl::GetComponentID() const
{
    return "DeviceLayerImpl";
}

std::vector<std::uint8_t> DeviceLayerImpl::StoreSettings() const
{
    // Nothing is stored; RecallSettings only reads "log_level".
    return {};
}

void DeviceLayerImpl::RecallSettings(std::vector<std::uint8_t> const& settings)
{
    // Empty settings leave the log filter as it is.
    if (settings.empty())
    {
        return;
    }
    auto const json = Serialization::ParseJSON(
        std::string_view(reinterpret_cast<char const*>(settings.data()), settings.size()));
    if (json.is_object() && json.contains("log_level"))
    {
        // For example, {"log_level":"warning"} sets Warning. A log_level that is not a string
        // makes nlohmann's get throw, and the exception leaves this method.
        Common::SeverityLogger::SetFilterLevel(SeverityFromName(json.at("log_level").get<std::string>()));
    }
}

std::vector<std::uint8_t> DeviceLayerImpl::StoreSessionSettings() const
{
    return {};
}

// Session settings and the all-initialized notice need no work here.
void DeviceLayerImpl::RecallSessionSettings(std::vector<std::uint8_t> const&) {}

void DeviceLayerImpl::OnAllComponentsInitialized() {}

// ---- Device manager ----------------------------------------------------------

std::shared_ptr<Common::IDevice> DeviceLayerImpl::CreateVirtualDevice(std::string const& typeID)
{
    auto const factory = factoryRegistry_.Find(typeID);
    std::shared_ptr<Common::IDevice> device;
    {
        std::lock_guard<std::recursive_mutex> layerLock(*layerMutex_);
        device = Device::Create(factory, std::make_shared<std::recursive_mutex>());
        // A virtual device goes straight into the managed repository, without an unmanaged stage.
        managedDevices_.AddDevice(device);
    }
    auto const id = device->GetDeviceID();
    TOLVO_LOG(Common::Trace) << "Created Virtual Device [" << id << "]";
    // Its instance belongs to no component that could ask for its first
    // update, and only an update gives it a state (virtual).
    auto const active = device->GetActiveInstance();
    auto const handle = std::make_shared<DeviceInstanceHandle>(id, active.mutex, active.instance);
    // The request goes through DeferredDeviceUpdates or the queue like any other, before
    // DeviceFound is published.
    RequestDeviceUpdate(handle);
    PublishDeviceDiscovery(id, Common::IDeviceManagerDeviceDiscoveryEvent::DeviceFound);
    return device;
}

void DeviceLayerImpl::DisposeDevices()
{
    // Disposing first, so the worker is stopped and the queues are gone before factories, devices
    // and remembered states are cleared.
    SetOperationMode(OperationMode::Disposing);
    factoryRegistry_.Clear();
    managedDevices_.Clear();
    unmanagedDevices_.Clear();
    std::lock_guard<std::mutex> knownLock(knownStatesMutex_);
    knownStates_.clear();
}

std::shared_ptr<Common::IDevice> DeviceLayerImpl::GetDevice(Common::DeviceID const& id)
{
    if (auto device = FindDevice(id).lock())
    {
        return device;
    }
    // Thrown with the id when neither repository holds a live device.
    throw DeviceNotFoundException(id);
}

std::weak_ptr<Common::IDevice> DeviceLayerImpl::FindDevice(Common::DeviceID const& id)
{
    // A move between the repositories holds this mutex too, so a device being
    // moved is found in one of them, never in neither.
    std::lock_guard<std::mutex> repositoriesLock(repositoriesMutex_);
    // The managed repository is searched first, so it wins if both hold the id.
    auto device = managedDevices_.FindDevice(id);
    if (!device.expired())
    {
        return device;
    }
    return unmanagedDevices_.FindDevice(id);
}

std::weak_ptr<Common::IDevice> DeviceLayerImpl::FindManagedDevice(Common::DeviceID const& id)
{
    // These single-repository lookups do not take the repositories mutex.
    return managedDevices_.FindDevice(id);
}

std::weak_ptr<Common::IDevice> DeviceLayerImpl::FindUnmanagedDevice(Common::DeviceID const& id)
{
    return unmanagedDevices_.FindDevice(id);
}

std::shared_ptr<Common::IDevice> DeviceLayerImpl::GetDeviceFromInstance(Common::IDeviceInstance const& instance)
{
    std::vector<std::weak_ptr<Common::IDevice>> devices;
    {
        std::lock_guard<std::recursive_mutex> layerLock(*layerMutex_);
        std::lock_guard<std::mutex> repositoriesLock(repositoriesMutex_);
        // Only weak pointers are collected under the locks; the instance search runs after both
        // are released.
        auto const collect = [&devices](std::shared_ptr<Common::IDevice> device) {
            devices.push_back(device);
            return true;
        };
        managedDevices_.ForEachDevice(collect);
        unmanagedDevices_.ForEachDevice(collect);
    }
    for (auto const& weak : devices)
    {
        auto const device = weak.lock();
        if (!device)
        {
            continue;
        }
        for (auto const& entry : device->GetInstances())
        {
            // Matched by address, so only the very instance object counts. Devices that expired
            // meanwhile are skipped above, and no match throws without an id.
            if (entry.instance.get() == &instance)
            {
                return device;
            }
        }
    }
    throw DeviceNotFoundException();
}

std::weak_ptr<Common::IDevice> DeviceLayerImpl::LookupDevice(Common::DeviceID const& id)
{
    // Used by AddIncomingDeviceInstance while it holds the layer mutex.
    return FindDevice(id);
}

DeviceManagerState DeviceLayerImpl::GetDeviceState(Common::DeviceID const& id)
{
    std::shared_ptr<Common::IDevice> managed;
    {
        std::lock_guard<std::mutex> repositoriesLock(repositoriesMutex_);
        // An unmanaged device answers Unmanaged whatever its own state.
        if (!unmanagedDevices_.FindDevice(id).expired())
        {
            return DeviceManagerState::Unmanaged;
        }
        managed = managedDevices_.FindDevice(id).lock();
    }
    if (!managed)
    {
        throw DeviceNotFoundException(id);
    }
    // Outside the repositories mutex: the state takes the device's mutex.
    if (auto const state = ReadStateWithoutWaiting(*managed))
    {
        return ManagedDeviceState(*state);
    }
    // Held by another thread and never read before: nothing to answer but
    // what it holds.
    auto const state = managed->GetState();
    // Remembered, so the next read while the mutex is busy does not wait again.
    RememberState(id, state);
    return ManagedDeviceState(state);
}

std::optional<Common::DeviceState> DeviceLayerImpl::ReadStateWithoutWaiting(Common::IDevice const& device)
{
    auto const mutex = device.GetMutex();
    // A recursive mutex also yields to try_lock by a thread that already holds it, so operations
    // running under the device's mutex read the current state.
    std::unique_lock<std::recursive_mutex> deviceLock(*mutex, std::try_to_lock);
    auto const id = device.GetDeviceID();
    if (deviceLock)
    {
        auto const state = device.GetState();
        RememberState(id, state);
        return state;
    }
    // Another thread holds the device: the answer is the remembered state, or nothing if the
    // device was never read.
    std::lock_guard<std::mutex> knownLock(knownStatesMutex_);
    auto const known = knownStates_.find(id);
    if (known == knownStates_.end())
    {
        return std::nullopt;
    }
    return known->second;
}

void DeviceLayerImpl::RememberState(Common::DeviceID const& id, Common::DeviceState state)
{
    std::lock_guard<std::mutex> knownLock(knownStatesMutex_);
    // Inserts on first use, overwrites afterwards.
    knownStates_[id] = state;
}

IDeviceManager::DeviceIDs DeviceLayerImpl::GetManagedDevices()
{
    return managedDevices_.GetDeviceIDs();
}

IDeviceManager::DeviceIDs DeviceLayerImpl::GetUnmanagedDevices()
{
    return unmanagedDevices_.GetDeviceIDs();
}

void DeviceLayerImpl::ManageDevice(Common::DeviceID const& id)
{
    // This first check runs without locks; an already managed device gives no event.
    if (!managedDevices_.FindDevice(id).expired())
    {
        return;
    }
    auto const device = unmanagedDevices_.FindDevice(id).lock();
    if (!device)
    {
        throw DeviceNotFoundException(id);
    }
    {
        std::lock_guard<std::recursive_mutex> deviceLock(*device->GetMutex());
        std::lock_guard<std::mutex> repositoriesLock(repositoriesMutex_);
        // Repeated under the device mutex and then the repositories mutex, since the lookups above
        // could be stale by now.
        if (!managedDevices_.FindDevice(id).expired())
        {
            return; // managed meanwhile by another caller
        }
        if (unmanagedDevices_.FindDevice(id).lock() != device)
        {
            throw DeviceNotFoundException(id); // forgotten meanwhile
        }
        unmanagedDevices_.RemoveDevice(id);
        managedDevices_.AddDevice(device);
    }
    // An update, not a discovery: the device was already known as unmanaged.
    PublishDeviceUpdate(id);
}

void DeviceLayerImpl::RestoreManagedDevice(std::shared_ptr<Common::IDevice> const& device)
{
    if (!device)
    {
        throw DeviceNotFoundException();
    }
    auto const id = device->GetDeviceID();
    {
        std::lock_guard<std::recursive_mutex> layerLock(*layerMutex_);
        std::lock_guard<std::mutex> repositoriesLock(repositoriesMutex_);
        // A device already present in either repository is left alone, and no event is published.
        if (!managedDevices_.FindDevice(id).expired() || !unmanagedDevices_.FindDevice(id).expired())
        {
            return;
        }
        managedDevices_.AddDevice(device);
    }
    // Its instance's state is read afresh: one whose extension has gone since
    // it was last updated answers as offline now.
    Common::DeviceInstanceEntry active;
    {
        std::lock_guard<std::recursive_mutex> deviceLock(*device->GetMutex());
        active = device->GetActiveInstance();
    }
    // The handle to the active instance goes through RequestDeviceUpdate like any other request.
    RequestDeviceUpdate(std::make_shared<DeviceInstanceHandle>(id, active.mutex, active.instance));
    PublishDeviceUpdate(id);
}

void DeviceLayerImpl::UnmanageDevice(Common::DeviceID const& id)
{
    auto const device = managedDevices_.FindDevice(id).lock();
    if (!device)
    {
        throw DeviceNotFoundException(id);
    }
    // Held for the rest of the method; ResolveOutOfSync takes this recursive mutex again.
    std::lock_guard<std::recursive_mutex> deviceLock(*device->GetMutex());
    if (managedDevices_.FindDevice(id).lock() != device)
    {
        throw DeviceNotFoundException(id); // unmanaged meanwhile by another caller
    }
    if (device->GetState() == Common::DeviceState::OutOfSync)
    {
        // DeviceWins activates the online incoming instance as it is, without the project's data.
        ResolveOutOfSync(id, OutOfSyncResolution::DeviceWins);
    }
    auto const active = device->GetActiveInstance().instance;
    auto const state = active->GetState();
    // Only an active instance that is neither Offline nor Virtual moves to the unmanaged
    // repository. A virtual device from CreateVirtualDevice is removed and reported lost instead.
    bool const stays = state != Common::DeviceInstanceState::Offline && state != Common::DeviceInstanceState::Virtual;
    {
        std::lock_guard<std::mutex> repositoriesLock(repositoriesMutex_);
        managedDevices_.RemoveDevice(id);
        if (stays)
        {
            unmanagedDevices_.AddDevice(device);
        }
    }
    if (stays)
    {
        active->SetMutable(true);
        PublishDeviceUpdate(id);
    }
    else
    {
        PublishDeviceDiscovery(id, Common::IDeviceManagerDeviceDiscoveryEvent::DeviceLost);
    }
}

void DeviceLayerImpl::UnmanageAllDevices()
{
    // Works on a copy of the IDs; an ID that has been unmanaged meanwhile makes UnmanageDevice
    // throw, which ends the loop.
    for (auto const& id : GetManagedDevices())
    {
        UnmanageDevice(id);
    }
}

void DeviceLayerImpl::ResolveOutOfSync(Common::DeviceID const& id, OutOfSyncResolution resolution)
{
    auto const device = managedDevices_.FindDevice(id).lock();
    // An unknown or unmanaged device, or one without an online incoming instance, leaves
    // everything unchanged with no event.
    if (!device)
    {
        return;
    }
    std::lock_guard<std::recursive_mutex> deviceLock(*device->GetMutex());
    Common::DeviceInstanceEntry incoming;
    try
    {
        incoming = device->GetOnlineIncomingInstance();
    }
    catch (Common::IDevice::DeviceInstanceNotFoundException const&)
    {
        return;
    }
    auto const active = device->GetActiveInstance();
    switch (resolution)
    {
    case OutOfSyncResolution::ProjectWins:
        // ProjectWins first copies the active instance's stored data into the incoming instance,
        // then activates it.
        incoming.instance->Recall(active.instance->Store());
        device->ActivateInstance(incoming.instance);
        break;
    case OutOfSyncResolution::DeviceWins:
        device->ActivateInstance(incoming.instance);
        break;
    default:
        // Thrown while the device mutex is held; unwinding releases it and no event is published.
        throw std::runtime_error("Unsupported OOS resolution.");
    }
    // The incoming instance is announced as the new active one and the old active instance as the
    // previous one.
    PublishInstanceActivation(id, incoming.instanceID, active.instanceID);
}

// ---- State changes and events --------------------------------------------------

void DeviceLayerImpl::OnDeviceStateChanged(std::weak_ptr<Common::IDevice> weakDevice,
                                           Common::DeviceInstanceID const& activeInstanceBefore,
                                           Common::DeviceState stateBefore,
                                           Common::DeviceState stateAfter,
                                           Common::DeviceInstanceID const& activeInstanceAfter)
{
    auto const device = weakDevice.lock();
    if (!device)
    {
        return;
    }
    std::lock_guard<std::recursive_mutex> deviceLock(*device->GetMutex());
    auto const id = device->GetDeviceID();
    // Remembered first, so readers that cannot wait see the new state.
    RememberState(id, stateAfter);
    // Only unmanaged devices are removed; a managed device that goes Offline or Virtual stays and
    // is announced as usual.
    if ((stateAfter == Common::DeviceState::Virtual || stateAfter == Common::DeviceState::Offline) &&
        managedDevices_.FindDevice(id).expired())
    {
        // An unmanaged device that goes offline is forgotten.
        RemoveDevice(id);
        return;
    }
    if (activeInstanceBefore != activeInstanceAfter)
    {
        // The arguments are swapped to match PublishInstanceActivation's order of active instance,
        // then previous.
        PublishInstanceActivation(id, activeInstanceAfter, activeInstanceBefore);
    }
    // A new active instance with an unchanged state gives only the activation event.
    if (stateBefore != stateAfter)
    {
        PublishDeviceUpdate(id);
    }
}

void DeviceLayerImpl::RemoveDevice(Common::DeviceID const& id)
{
    {
        std::lock_guard<std::mutex> repositoriesLock(repositoriesMutex_);
        managedDevices_.RemoveDevice(id);
        unmanagedDevices_.RemoveDevice(id);
    }
    {
        std::lock_guard<std::mutex> knownLock(knownStatesMutex_);
        // The remembered state goes with the device, so a later device with this id starts unread.
        knownStates_.erase(id);
    }
    PublishDeviceDiscovery(id, Common::IDeviceManagerDeviceDiscoveryEvent::DeviceLost);
}

void DeviceLayerImpl::PublishDeviceUpdate(Common::DeviceID const& id)
{
    // Published under the device's mutex where the operation holds it: the
    // state the event announces is remembered for readers that cannot wait.
    if (auto const device = FindDevice(id).lock())
    {
        // Only refreshes knownStates_, and only when the mutex is free or held by this thread; the
        // returned state itself is not used.
        ReadStateWithoutWaiting(*device);
    }
    auto const event = std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(id);
    // Update events are keyed by device id; activation and discovery events use a single
    // identifier for all devices.
    subscriptionManager_.Publish(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(id), event);
}

void DeviceLayerImpl::PublishInstanceActivation(Common::DeviceID const& id,
                                                Common::DeviceInstanceID const& activeInstanceID,
                                                Common::DeviceInstanceID const& previousInstanceID)
{
    auto const event =
        std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(id, activeInstanceID, previousInstanceID);
    subscriptionManager_.Publish(Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(), event);
}

void DeviceLayerImpl::PublishDeviceDiscovery(Common::DeviceID const& id, int status)
{
    // status carries a DeviceFound or DeviceLost value of the discovery event.
    auto const event = std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(id, status);
    subscriptionManager_.Publish(Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), event);
}
} // namespace DeviceLayer
