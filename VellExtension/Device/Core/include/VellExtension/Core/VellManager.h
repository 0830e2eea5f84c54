#pragma once

// The extension root: component "vell" of the server and the owner of what the
// extension needs at run time.
//
// It keeps the host (the server's device layer, from Initialize to Unload),
// the system clock, the feature set (full or nesk: which model factories it
// registers), the product table (product ID -> device type ID, filled when it
// registers its factories), the devices map (frame ID -> the server's instance
// handle), the network authority with the running device network, the
// discovery monitor, and the six tokens of its frame-event subscriptions.
//
// Settings are JSON text: "vell_feature_set" ("full", "nesk"), "network" (the
// bind address, or "offline") and "log_level"; the session settings carry the
// running network's address and the computer's interface list. Every JSON
// text the manager writes is compact with its members in key order.
//
// Network: StartNetwork makes a network on the selected address through the
// network maker, hands it to the authority and subscribes the frame events;
// UnsetNetwork drops the subscriptions, waits (by yielding) until no frame
// callback is running any more, removes the network from the authority (which
// waits until every user has let go of it), invalidates every known device
// through the host and forgets them. A frame callback's handler calls the
// manager through `this`, so the destructor stops the network first.
//
// A network hears frames from the moment it is made, before the subscriptions
// exist, and announces each frame once only; so, once subscribed, the manager
// catches up on the frames the network knows and the devices map does not
// hold, as if each had been announced. A frame whose announcement comes after
// the catch-up handled it is not handled twice: the catch-up notes the frames
// it handled, and a frame-added event for a noted frame only clears the note
// (as does the frame's removal and the network's stop). The discovery mutex
// makes a catch-up step and a frame-added event one after the other.
//
// Threads:
//   - component operations (settings and session settings both ways,
//     Initialize, OnAllComponentsInitialized, Unload) come from the server's
//     main thread and its HTTP threads; one recursive component mutex
//     serialises them and every public step they are made of;
//   - the six frame callbacks come one at a time from the device network's
//     frame-event thread. They never take the component mutex, so
//     UnsetNetwork's wait for them cannot deadlock; they read the host and
//     the feature set (both atomic), the product table (under its own mutex),
//     the devices map, the authority and the discovery monitor (each locked by
//     itself). Each callback ends in a catch-all that logs "!!! <callback
//     name>: <what>" at Error, so nothing escapes to the event thread;
//   - device instances, their items and the factories call the services
//     (IVellServices) from any thread; none of them takes the component
//     mutex.
//
// Lock order: component mutex, then the discovery mutex, then (a device's
// lock, the host's locks, the authority's mutex, the devices map's mutex) as
// each step needs them; the
// product mutex is taken inside any of these and, while it is held, only the
// host's factory registry lock is taken (a registration hands the factory to
// the host under it). The host takes its own lock before a device's, so no
// device is held locked while the host is asked for an instance, a revival
// included. No lock of the manager is held while a frame callback runs.

#include <VellExtension/Core/DeferredBroadcasts.h>
#include <VellExtension/Core/LockedVellDeviceInstance.h>
#include <VellExtension/Core/RealTimeSystemClock.h>
#include <VellExtension/Core/VellDeviceDiscoveryMonitor.h>
#include <VellExtension/Core/VellDevicesMap.h>
#include <VellExtension/Core/VellExtension.h>
#include <VellExtension/Core/VellNetworkMaker.h>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct MSG_BroadcastTopLevel;
struct MSG_BroadcastJorvaStatusData;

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

class VellManager : public VellExtension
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
    // Stops the network (without Unload's other steps) before the members go.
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
    void Unload() override;

    // VellExtension
    Common::IDeviceComponentHost& GetTolvoHost() override;

    // IVellServices
    VellNetworkTrackedPtr GetNetwork() const override;
    VellNetworkTrackedPtr TryGetNetwork() const override;
    ISystemClock& GetSystemClock() override;
    std::optional<std::string> GetTypeIDForProductID(int productID) const override;
    bool IsNeskFeatureSet() const override;
    std::weak_ptr<Common::IDeviceInstanceHandle> GetInstanceHandleForFrameID(std::uint64_t frameID) const override;
    void RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle) const override;
    void ApplyKeptFrameEvents(IVellDeviceInstance& device) override;

    // The frame events, called on the device network's frame-event thread.
    void OnFrameDirty(std::uint64_t frameID, std::vector<bool> const& dirtyFlags, int frameDirtyFlags);
    void OnFrameAdded(std::uint64_t frameID);
    void OnFrameRemoved(std::uint64_t frameID);
    void OnModuleTopLevel(std::uint64_t frameID, std::shared_ptr<MSG_BroadcastTopLevel> message);
    void OnFrameJorvaStatusData(std::uint64_t frameID, std::shared_ptr<MSG_BroadcastJorvaStatusData> message);
    void OnFrameSelectionChange(std::uint64_t frameID, std::uint32_t selection);

    // The host, or null before Initialize and after Unload; never throws, so
    // reply callbacks on the network's threads can reach it.
    Common::IDeviceComponentHost* TryGetTolvoHost() const noexcept;
    // In ascending product ID.
    std::vector<std::string> GetAllTypeIDs() const;
    void RemoveAllTypeIDs();

    // The steps of Initialize, OnAllComponentsInitialized and Unload.
    void RegisterFactories();
    void RecallSupportedDevices(std::vector<std::vector<std::uint8_t>> const& deviceData);
    void FreezeSupportedDiscoveredDevices(std::vector<std::vector<std::uint8_t>> const& deviceData);
    void UnfreezeFrozenDevices();
    void Dispose();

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
    bool RegisterVellNetworkCallbacks();
    // Makes the frame's instance through the host and returns it locked.
    LockedVellDeviceInstance CreateAndAddDeviceInstance(std::string const& typeID, std::uint64_t frameID);
    // The instance behind the handle, locked, or a fresh one with the old one's
    // communication statistics when the old one is due for a revival.
    LockedVellDeviceInstance
    LockCurrentOrRevivedDeviceInstanceFromHandle(std::shared_ptr<Common::IDeviceInstanceHandle> handle);

private:
    // The six subscriptions, in token order.
    enum CallbackToken : std::size_t
    {
        FrameDirtyToken,
        FrameAddedToken,
        FrameRemovedToken,
        ModuleTopLevelToken,
        FrameJorvaStatusDataToken,
        FrameSelectionChangedToken,
        CallbackTokenCount,
    };

    // Who tells the manager about a frame.
    enum class FrameAnnouncement
    {
        Event,   // the network's frame-added event
        CatchUp, // the manager's own look at the network's frames
    };

    void RegisterFactory(std::shared_ptr<Common::IDeviceInstanceFactory> factory);
    // The frame-added handling, for either kind of announcement.
    void DiscoverFrame(std::uint64_t frameID, FrameAnnouncement announcement);
    // Discovers the frames the network knows and the devices map does not
    // hold; `network` is the one just subscribed to.
    void CatchUpOnKnownFrames(Vell::IVellNetwork const& network);
    // As LockCurrentOrRevivedDeviceInstanceFromHandle; without `wait`,
    // nothing while another thread holds the device.
    std::optional<LockedVellDeviceInstance>
    LockCurrentOrRevivedDevice(std::shared_ptr<Common::IDeviceInstanceHandle> handle, bool wait);
    // A frame event for the frame's device (broadcast data, a dirty notice):
    // applied at once (after what was kept) when the device, or its revived
    // replacement, is free; otherwise kept in `slot` and the device given an
    // update that applies it. Never waits for a device another thread holds;
    // an empty handle or one without an instance is passed over.
    void ApplyOrDeferBroadcast(VellDevicesMap::Handle handle, std::uint64_t deviceFrameID, int slot,
                               DeferredBroadcasts::Apply apply);
    // Applies `apply` (after what was kept) to the device when it was locked;
    // otherwise keeps it in `slot` and asks once for the device's update.
    void ApplyOrKeep(std::optional<LockedVellDeviceInstance> device, VellDevicesMap::Handle const& handle,
                     std::uint64_t deviceFrameID, int slot, DeferredBroadcasts::Apply apply);
    // The running network's bind address in dotted form, or "offline".
    std::string NetworkAddressText() const;

    // The component operations and every step they are made of.
    mutable std::recursive_mutex componentMutex_;

    std::atomic<Common::IDeviceComponentHost*> host_{nullptr};
    RealTimeSystemClock clock_;
    std::atomic<FeatureSet> featureSet_{Full};
    std::vector<std::weak_ptr<Common::IDeviceInstanceHandle>> frozenDevices_;
    mutable std::mutex productMutex_;
    std::map<int, std::string> productTable_;
    VellDevicesMap devicesMap_;
    std::shared_ptr<Vell::NetworkType const> networkType_;
    std::optional<std::string> selectedNetworkAddress_;
    std::shared_ptr<VellNetworkAuthority> networkAuthority_;
    VellDeviceDiscoveryMonitor discoveryMonitor_;
    std::array<std::shared_ptr<void>, CallbackTokenCount> callbackTokens_;
    // A frame-added event and a catch-up step, one at a time.
    std::mutex discoveryMutex_;
    // Frames the catch-up discovered whose frame-added event has not come.
    std::set<std::uint64_t> caughtUpFrames_;
    DeferredBroadcasts deferredBroadcasts_;

    NetworkMaker makeNetwork_;
    std::shared_ptr<Network::BaseNetworkInterfaceHandler> interfaces_;
};
} // namespace VellExtension
