#pragma once

// The extension root: component "vell" of the server and the owner of what the
// extension needs at run time.
//
// It keeps the host (the server's device layer, from Initialize to Unload),
// the system clock, the feature set (full or nesk: which model factories it
// registers), the product table (product ID -> device type ID, filled when it
// registers its factories), the network authority with the running device
// network, the discovery monitor, and the frame-event router, which owns the
// devices map (frame ID -> the server's instance handle) and the frame events
// kept for busy devices (FrameEventRouter.h).
//
// Settings are JSON text: "vell_feature_set" ("full", "nesk"), "network" (the
// bind address, or "offline") and "log_level"; the session settings carry the
// running network's address and the computer's interface list. Every JSON
// text the manager writes is compact with its members in key order.
//
// Network: StartNetwork makes a network on the selected address through the
// network maker, hands it to the authority and has the router subscribe its
// frame events (and catch up on the frames it knew before); UnsetNetwork has
// the router drop the subscriptions and wait until no frame callback runs
// any more, removes the network from the authority (which waits until every
// user has let go of it), and has the router invalidate every known device
// through the host and forget them. A frame callback calls the router, which
// calls the manager, so the destructor stops the network first (when one is
// still there: see Ownership).
//
// Ownership: a std::shared_ptr owns the manager; Instance() makes it and
// hands the server (its extension loader) a reference with a count of its
// own, whose end stops the network (StopForRelease) and lets the manager go;
// so the server's weak references expire at the unload. Every device instance
// owns the manager too (as its IVellServices), so an instance that outlives
// the unload, with what holds it (the server's device, an update queued for
// it, a request that reads it) and its items, still reaches a live manager:
// one without network (TryGetNetwork is empty, the instance answers as
// offline), host, factories or known devices, whose requests for updates go
// nowhere. The factories hold the manager weakly and refuse once it has gone
// (VellDeviceFactories.h); nothing else of the server holds it. The router,
// the discovery monitor, the authority and the network's callbacks are the
// manager's own and never outlive it: every network stops inside
// UnsetNetwork, whose callbacks (the items' reply callbacks, which reach the
// services by reference) end there. The last owner may drop the manager on
// any thread, an update worker or an HTTP thread with a device's lock held:
// after Unload or the server's release the destructor finds nothing to stop
// and takes no lock that the table below puts before a device's.
// RegisterFactories refuses a manager that no std::shared_ptr owns
// (std::logic_error).
//
// Threads:
//   - component operations (settings and session settings both ways,
//     Initialize, OnAllComponentsInitialized, Unload) come from the server's
//     main thread and its HTTP threads; one recursive component mutex
//     serialises them and every public step they are made of. The server
//     makes them under its project lock (a recall, a store, an unload, a
//     settings change of either face: IProjectManager::HoldProject), so a
//     change of the network never runs beside a recall and never reaches a
//     manager a recall has unloaded (a recall holds the device layer's
//     initialization lock, the front end's discovery settings its update
//     lock: the two never meet);
//   - the six frame callbacks come one at a time from the device network's
//     frame-event thread into the router. They never take the component
//     mutex, so UnsetNetwork's wait for them cannot deadlock; they read the
//     host and the feature set (both atomic), the product table (under its
//     own mutex), the devices map, the authority and the discovery monitor
//     (each locked by itself);
//   - device instances, their items and the factories call the services
//     (IVellServices) from any thread; none of them takes the component
//     mutex;
//   - CheckDeviceData comes from the thread of a recall, under the server's
//     project and components locks, before the recall tears anything down;
//     it reads nothing of the manager and takes none of the locks below (its
//     instances are its own, StoredDevices.h).
//
// The extension's locks, one table for all of it. Each lock, where it lives,
// what it guards; a thread that holds a lock takes only locks further down
// the table (or the same recursive lock again). Those marked "leaf" are held
// only while their own state is read or changed: nothing else is locked or
// called meanwhile but the logger.
//
//    1  component mutex      VellManager, recursive: the component operations
//                            and every step they are made of
//    2  network event lock   the device network's, per event: held by the
//                            frame-event thread around each pass over the
//                            handlers, so above every lock a frame callback
//                            takes; a subscription takes it under 1, which
//                            no callback takes
//    3  discovery mutex      FrameEventRouter: the catch-up's notes; one
//                            discovery (host and device included) at a time
//    4  a device's lock      the server's, recursive, one per device: the
//                            device instance with everything it holds (its
//                            items and their marks, values and caches, the
//                            alive handler, the monitor record and listeners,
//                            the jobs' state); held by the update workers for
//                            a whole update (blocking requests included), by
//                            HTTP threads for a request, and by the
//                            frame-event thread through
//                            LockedVellDeviceInstance; a revival asks the
//                            host for the fresh instance with it held
//    5  host's layer lock    the server's device layer: its devices and their
//                            instances (AddIncomingDeviceInstance); held only
//                            to look devices up and to add a new one (made
//                            before it is taken), never while a device's lock
//                            is taken or waited for: the host takes that
//                            device's lock after releasing it
//    6  product mutex        VellManager: the product table; while it is held
//                            only the host's factory registry lock (7) is
//                            taken (a registration hands the factory over)
//    7  host's other locks   the server's factory registry, mode and update
//                            queue locks (registration, InvalidateDeviceInstance,
//                            which never waits for a device), and its update
//                            worker's busy-device lock, a leaf, which an
//                            update's thread takes with its device held to
//                            decide whether the update runs now
//    8  authority mutex      VellNetworkAuthority: the network; setting or
//                            unsetting it waits, with it held, for the
//                            tracker (9)
//    9  tracker mutex        VellNetworkAuthority: the tracker's release;
//                            so a thread that holds a tracker must never set
//                            or unset the network                      (leaf)
//   10  devices map mutex    VellDevicesMap: the map                   (leaf)
//   11  kept events mutex    KeptFrameEvents: the events kept for busy
//                            devices                                   (leaf)
//   12  lease mutex          FrameEventRouter: whether the handlers of the
//                            subscription live                         (leaf)
//   13  monitor mutex        VellDeviceDiscoveryMonitor: the discovery flag
//                            and the wait for it                       (leaf)
//   14  transfer-state mutex ItemTransferState, one per item: its transfer
//                            states, replies and offsets; the reply callbacks
//                            take it on the network's threads without the
//                            device's lock                             (leaf)
//   15  OCA subscription mutex  VellSubscriptionManager, one per device: the
//                            handler lists; handlers are called outside it
//                                                                      (leaf)
// No item has a mutex of its own: every item operation runs under its
// device's lock (5), the frame events' included, and the reply callbacks
// touch only the transfer state (14).

#include <VellExtension/Core/FrameEventRouter.h>
#include <VellExtension/Core/RealTimeSystemClock.h>
#include <VellExtension/Core/VellDeviceDiscoveryMonitor.h>
#include <VellExtension/Core/VellExtension.h>
#include <VellExtension/Core/VellNetworkMaker.h>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Common
{
class IDeviceInstanceFactory;
class IDeviceInstanceHandle;
} // namespace Common

namespace Network
{
class BaseNetworkInterfaceHandler;
}

namespace Vell
{
class IClock;
class IVellNetwork;
class NetworkType;
} // namespace Vell

namespace VellExtension
{
class VellNetworkAuthority;

class VellManager : public VellExtension, public std::enable_shared_from_this<VellManager>
{
public:
    enum FeatureSet : int
    {
        Full = 0,
        Nesk = 1, // the model factories of the older front-end product only
    };

    // Where the manager meets the world outside the process; tests replace
    // them. Empty members take the production ones.
    struct Seams
    {
        Vell::IClock const* clock = nullptr; // must outlive the manager
        NetworkMaker makeNetwork;
        std::shared_ptr<Network::BaseNetworkInterfaceHandler> interfaces;
        VellDeviceDiscoveryMonitor::WaitFunction discoveryWait;
    };

    VellManager();
    explicit VellManager(Seams seams);
    // Stops a network still running (without Unload's other steps) before
    // the members go; after Unload or StopForRelease it does nothing but
    // release them.
    ~VellManager() override;

    VellManager(VellManager const&) = delete;
    VellManager& operator=(VellManager const&) = delete;

    // Common::ISystemComponent, Common::IDeviceComponent, Common::IExtension
    std::string GetComponentID() const override;
    std::vector<std::uint8_t> StoreSettings() const override;
    void RecallSettings(std::vector<std::uint8_t> const& settings) override;
    std::vector<std::uint8_t> StoreSessionSettings() const override;
    void RecallSessionSettings(std::vector<std::uint8_t> const& sessionSettings) override;
    void OnAllComponentsInitialized() override;
    void Initialize(Common::IDeviceComponentHost& host,
                    std::vector<std::vector<std::uint8_t>> const& deviceData) override;
    // CheckStoredDevices (StoredDevices.h): reads nothing of the manager and
    // takes no lock.
    void CheckDeviceData(std::vector<std::vector<std::uint8_t>> const& deviceData) const override;
    void Unload() override;

    // VellExtension
    Common::IDeviceComponentHost& GetTolvoHost() override;
    Common::IDeviceComponentHost* TryGetTolvoHost() const noexcept override;

    // IVellServices
    VellNetworkTrackedPtr GetNetwork() const override;
    VellNetworkTrackedPtr TryGetNetwork() const override;
    ISystemClock& GetSystemClock() override;
    std::optional<std::string> GetTypeIDForProductID(int productID) const override;
    bool IsNeskFeatureSet() const override;
    std::weak_ptr<Common::IDeviceInstanceHandle> GetInstanceHandleForFrameID(std::uint64_t frameID) const override;
    void RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle) const override;
    void ApplyKeptFrameEvents(IVellDeviceInstance& device) override;

    // What the device network's frame events do, with the devices map.
    FrameEventRouter& FrameEvents();

    // In ascending product ID.
    std::vector<std::string> GetAllTypeIDs() const;
    void RemoveAllTypeIDs();

    // The steps of Initialize, OnAllComponentsInitialized and Unload.
    void RegisterFactories();
    // Each blob's device through the host, recalled from the blob; a blob of
    // a type without a registered factory is left out (logged at Info), one
    // that does not read or names no type ends it (StoredDevices.h).
    void RecallSupportedDevices(std::vector<std::vector<std::uint8_t>> const& deviceData);
    void FreezeSupportedDiscoveredDevices(std::vector<std::vector<std::uint8_t>> const& deviceData);
    void UnfreezeFrozenDevices();
    void Dispose();
    // The end of the server's reference (Instance.cpp): stops the network,
    // so that whichever thread lets the manager go later has nothing to stop;
    // a failure is logged.
    void StopForRelease() noexcept;

    // The steps of the settings.
    void SetConfigurationFromSettings(std::vector<std::uint8_t> const& settings);
    std::vector<std::uint8_t> GetConfigurationFromSettings() const;
    nlohmann::json GetJSONSettingsForNetwork() const;
    void SetNetworkFromJSONSettings(nlohmann::json const& settings);
    void SetVellFeatureSetFromJSONSettings(nlohmann::json const& settings);
    void SetLoggingFilterLevelFromJSONSettings(nlohmann::json const& settings);

    // The device network.
    void StartNetwork();
    void UnsetNetwork();
    void SetNetwork(std::shared_ptr<Vell::IVellNetwork> network);
    // Has the router subscribe the network's frame events; false without a
    // network, ExtensionInitializationException when they are subscribed.
    bool RegisterVellNetworkCallbacks();

private:
    void RegisterFactory(std::shared_ptr<Common::IDeviceInstanceFactory> factory);
    bool IsRegisteredTypeID(std::string const& typeID) const;
    // The running network's bind address in dotted form, or "offline".
    std::string NetworkAddressText() const;
    // A network is held or its frame events are subscribed: something for
    // UnsetNetwork to stop. Takes no lock above the authority's.
    bool IsNetworkRunning() const;

    // The component operations and every step they are made of.
    mutable std::recursive_mutex componentMutex_;

    std::atomic<Common::IDeviceComponentHost*> host_{nullptr};
    RealTimeSystemClock clock_;
    std::atomic<FeatureSet> featureSet_{Full};
    std::vector<std::weak_ptr<Common::IDeviceInstanceHandle>> frozenDevices_;
    mutable std::mutex productMutex_;
    std::map<int, std::string> productTable_;
    std::shared_ptr<Vell::NetworkType const> networkType_;
    std::optional<std::string> selectedNetworkAddress_;
    std::shared_ptr<VellNetworkAuthority> networkAuthority_;
    VellDeviceDiscoveryMonitor discoveryMonitor_;
    // After the discovery monitor, which it uses.
    FrameEventRouter frameEvents_;

    NetworkMaker makeNetwork_;
    std::shared_ptr<Network::BaseNetworkInterfaceHandler> interfaces_;
};
} // namespace VellExtension
