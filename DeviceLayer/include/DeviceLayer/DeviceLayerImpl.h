#pragma once

// The server's one device layer. It keeps the devices (managed: part of the
// project; unmanaged: discovered only) and the factories that build their
// instances, hosts the device components, offers the device manager and turns
// update requests into runs of the update worker according to its operation
// mode:
//
//   NotStarted    update lock held (or never started): requests collect in
//                 the normal queue, none runs;
//   Initializing  initialization lock held: requests collect in the
//                 initialization queue, none runs; they run first on release;
//   Normal        requests run on the worker's 10 threads as they arrive;
//   Disposing     requests are dropped.
//
// The locks are modes, not mutexes: an invalidation never waits for a lock
// holder, only briefly for the mode mutex. Releasing either lock switches to
// Normal, whatever other locks are alive. So no two holders may overlap, and
// none do: the initialization lock is held by a project's recall, reset or
// start-up, the update lock by the front end's discovery settings, each under
// the project manager's project lock (IProjectManager::HoldProject), which
// keeps them apart whichever face started them.
//
// Modes are switched (a lock taken or released, Dispose, the destructor)
// from any number of threads, one switch at a time: the switch mutex is held
// for the whole of a switch, from its reading of the mode to the end of the
// worker's start, stop and drain, so each switch finds the mode and the
// worker as the previous one left them, and one switch's stop never meets
// another's start. Invalidations never take it: they go on under the mode
// mutex alone while a switch drains. The layer takes no device's lock under
// it, but the drain waits for the running updates, which hold their devices'
// locks (and may queue requests and ask for instances). So a thread that
// holds a device's lock must never switch modes, and an update thread must
// never switch while another thread holds the switch mutex: that switch's
// drain would wait for the update, which waits for the switch. Nothing does:
// modes are switched by the backend's start and stop, project recalls and
// the discovery settings, on the main thread and HTTP pool threads, holding
// no device's lock.
//
// The mode mutex is shared: invalidations take it shared, as each only reads
// the mode and pushes into the queue it names (the queue has its own mutex),
// so the many threads that invalidate at once never wait for each other, and
// one whose push wakes an update thread, which then may run first, keeps no
// other invalidation waiting. Everything else takes it exclusively, so a
// push still lies wholly before or after a mode switch (none lands in a
// queue after the switch has drained it).
//
// Threads: mode switches come from the main thread and HTTP pool threads;
// invalidations from any thread (mostly the extension's network threads);
// state changes from the update threads, which hold the device's mutex.
//
// Devices: the layer mutex makes the lookup and the addition of a device one
// step, so two discoveries of one device add it once (a device made for the
// second is dropped). The repositories
// mutex makes every lookup across both repositories and every move between
// them (managing, unmanaging, removal) one step each, so a device being moved
// is always found in one repository: a discovery meanwhile finds it rather
// than creating a second device with its ID, and an update finds its device.
// Moves also hold the device's own mutex, so whoever holds that mutex sees the
// device stay managed or unmanaged.
//
// Device states for readers that must not wait (the device list): each time
// a device's state is read under its mutex (an update's report, an event
// published under the mutex, a state query that found the mutex free) it is
// remembered; a query that finds the mutex held by another thread answers
// the remembered state, which is always one the device had between two
// operations, never a half-done one. The known-states mutex guards that
// table and is taken alone or last.
//
// Lock order: layer mutex, then the mutex of a virtual device created under
// it, then the repositories mutex. No discovered device's mutex is taken
// under the layer mutex (AddIncomingDeviceInstance makes a new device before
// it takes the layer mutex to add it, and locks the device after releasing
// it), so a thread that holds a device's mutex may take the layer mutex: the
// extension asks for an instance of a device it holds when it revives it. A
// device's mutex, then the repositories mutex
// (moves); layer mutex, then mode mutex (AddIncomingDeviceInstance reads the
// mode). Switches: switch mutex, then mode mutex, then the worker's
// lifecycle mutex or worker mutex, then the queue's mutex. The switch mutex
// comes first: the layer takes it under none of its own mutexes and takes
// neither the layer, repositories or known-states mutex nor a device's under
// it. The repositories mutex is held only around repository operations,
// never while calling a device or publishing. The worker is started and
// stopped without the mode mutex, so invalidations go on while it drains;
// only the hand-over of the initialization queue to the stopped worker takes
// the worker's lifecycle and worker mutex under the mode mutex (no stop holds
// the lifecycle mutex then: stops come only from switches). Events are
// published under a device's mutex where the operation holds it.

#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceLayer.h>
#include <Common/ISystemComponent.h>
#include <DeviceLayer/DeviceInstanceFactoryRegistry.h>
#include <DeviceLayer/DeviceRepository.h>
#include <DeviceLayer/IDeviceManager.h>
#include <DeviceLayer/IDeviceStateChangeHandler.h>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace Common
{
class ISubscriptionManager;
}

namespace DeviceLayer
{
class DeviceInstanceHandle;
class DeviceInstanceUpdateWorker;
class IDeviceInstanceUpdateQueue;

enum class OperationMode : std::int32_t
{
    NotStarted = 0,
    Initializing = 1,
    Normal = 2,
    Disposing = 3,
};

class DeviceLayerImpl : public Common::IDeviceLayer,
                        public IDeviceManager,
                        public Common::IDeviceComponentHost,
                        public Common::ISystemComponent,
                        public IDeviceStateChangeHandler
{
public:
    static constexpr std::uint64_t UpdateThreadCount = 10;

    // Publishes device-manager events to `subscriptionManager`, which must
    // outlive the layer. Nothing starts until the first lock is released.
    explicit DeviceLayerImpl(Common::ISubscriptionManager& subscriptionManager);
    // Switches to Disposing, which stops the update threads.
    ~DeviceLayerImpl() override;

    DeviceLayerImpl(DeviceLayerImpl const&) = delete;
    DeviceLayerImpl& operator=(DeviceLayerImpl const&) = delete;

    // Common::IDeviceLayer
    void Dispose() override;
    std::shared_ptr<Common::IAcquiredLock> AcquireInitializationLock() override;
    std::shared_ptr<Common::IAcquiredLock> AcquireUpdateLock() override;
    IDeviceManager* GetDeviceManager() override;
    IDeviceInstanceFactoryRegistry* GetDeviceInstanceFactoryRegistry() override;
    IDeviceStateChangeHandler* GetDeviceStateChangeHandler() override;
    DeviceIDs GetDevices() override;

    // IDeviceManager
    std::shared_ptr<Common::IDevice> CreateVirtualDevice(std::string const& typeID) override;
    void DisposeDevices() override;
    std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const& id) override;
    std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const& id) override;
    std::weak_ptr<Common::IDevice> FindManagedDevice(Common::DeviceID const& id) override;
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(Common::DeviceID const& id) override;
    std::shared_ptr<Common::IDevice> GetDeviceFromInstance(Common::IDeviceInstance const& instance) override;
    std::weak_ptr<Common::IDevice> LookupDevice(Common::DeviceID const& id) override;
    DeviceManagerState GetDeviceState(Common::DeviceID const& id) override;
    void UnmanageAllDevices() override;
    void ManageDevice(Common::DeviceID const& id) override;
    void UnmanageDevice(Common::DeviceID const& id) override;
    // Lists it under the layer mutex (as a discovery's lookup and addition)
    // and the repositories mutex, not the device's: a device no repository
    // lists is one that no discovery or move can meet. Then, under the
    // device's mutex alone, takes its active instance and asks for its
    // update, which reads its state afresh.
    void RestoreManagedDevice(std::shared_ptr<Common::IDevice> const& device) override;
    DeviceIDs GetManagedDevices() override;
    DeviceIDs GetUnmanagedDevices() override;
    // Resolution 0: the project's data wins; 1: the device's data wins.
    // Throws std::runtime_error "Unsupported OOS resolution." for others.
    void ResolveOutOfSync(Common::DeviceID const& id, OutOfSyncResolution resolution) override;

    // Common::IDeviceComponentHost
    std::shared_ptr<Common::IDeviceInstanceHandle> AddIncomingDeviceInstance(std::string const& deviceTypeID,
                                                                             std::string const& uniqueID) override;
    void RegisterDeviceInstanceFactory(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory) override;
    void UnregisterDeviceInstanceFactory(std::string const& deviceTypeID) override;
    void InvalidateDeviceInstance(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle) override;

    // Common::ISystemComponent, as component "DeviceLayerImpl"; its only
    // setting is "log_level".
    std::string GetComponentID() const override;
    std::vector<std::uint8_t> StoreSettings() const override;
    void RecallSettings(std::vector<std::uint8_t> const& settings) override;
    std::vector<std::uint8_t> StoreSessionSettings() const override;
    void RecallSessionSettings(std::vector<std::uint8_t> const& sessionSettings) override;
    void OnAllComponentsInitialized() override;

    // Puts the layer's own copy of a requested update on the queue of the
    // operation mode; a deferral (DeviceUpdateDeferral) calls it at its end.
    void QueueDeviceUpdate(std::shared_ptr<DeviceInstanceHandle> const& copy);

    // IDeviceStateChangeHandler
    void OnDeviceStateChanged(std::weak_ptr<Common::IDevice> device,
                              Common::DeviceInstanceID const& activeInstanceBefore,
                              Common::DeviceState stateBefore,
                              Common::DeviceState stateAfter,
                              Common::DeviceInstanceID const& activeInstanceAfter) override;

private:
    class InitializationLockImpl;
    class UpdateLockImpl;

    void SetOperationMode(OperationMode mode);
    void SwitchToNotStarted();
    void SwitchToInitializing();
    void SwitchToNormal();
    void SwitchToDisposing();

    void RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle);
    // A device of the type for the unique ID, not yet added; called without
    // the layer mutex.
    std::shared_ptr<Common::IDevice> CreateDevice(std::string const& deviceTypeID, std::string const& uniqueID);

    void PublishDeviceUpdate(Common::DeviceID const& id);
    void PublishInstanceActivation(Common::DeviceID const& id,
                                   Common::DeviceInstanceID const& activeInstanceID,
                                   Common::DeviceInstanceID const& previousInstanceID);
    void PublishDeviceDiscovery(Common::DeviceID const& id, int status);
    void RemoveDevice(Common::DeviceID const& id);
    // The device's state when its mutex is free or held by this thread
    // (remembered then), else the state remembered last, if any.
    std::optional<Common::DeviceState> ReadStateWithoutWaiting(Common::IDevice const& device);
    void RememberState(Common::DeviceID const& id, Common::DeviceState state);

    DeviceRepository managedDevices_;
    DeviceRepository unmanagedDevices_;
    DeviceInstanceFactoryRegistry factoryRegistry_;
    std::shared_ptr<DeviceInstanceUpdateWorker> updateWorker_;
    Common::ISubscriptionManager& subscriptionManager_;
    std::shared_ptr<IDeviceInstanceUpdateQueue> initializationQueue_;
    std::shared_ptr<IDeviceInstanceUpdateQueue> normalQueue_;
    // Held for the whole of a mode switch, before the mode mutex (see above).
    std::mutex switchMutex_;
    mutable std::shared_mutex modeMutex_;
    std::shared_ptr<std::recursive_mutex> layerMutex_;
    std::mutex repositoriesMutex_;
    OperationMode operationMode_ = OperationMode::NotStarted;
    std::mutex knownStatesMutex_;
    std::unordered_map<Common::DeviceID, Common::DeviceState> knownStates_;
};
} // namespace DeviceLayer
