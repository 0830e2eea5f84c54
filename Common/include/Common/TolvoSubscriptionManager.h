#pragma once

// The backend's subscription manager: keeps every subscription of the server
// and fans events out to their handlers.
//
// Collections, all guarded by one mutex:
//   - instance subscriptions: event proxy -> handlers. A proxy stands for one
//     OCA event (emitter, event ID) of one instance of one device; it is
//     subscribed in that instance's OCA subscription manager (object 4) while
//     it has handlers, and republishes each OCA event it receives as a
//     DeviceInstanceEvent through this manager. The map owns the proxies; the
//     instance's subscription manager holds them weakly.
//   - discovery handlers and activation handlers: one list each;
//   - update subscriptions: device ID -> handlers.
// Handler lists keep subscription order and hold each live handler once.
// Neither handlers nor events are kept alive by the manager.
//
// Publish copies the handler list under the mutex, calls the live handlers
// outside it on the publishing thread (so a handler may subscribe, unsubscribe
// or publish from OnEvent), then cleans up under the mutex: gone handlers are
// erased, an instance subscription left without handlers loses its OCA
// subscription, a discovery event with status 0 ends every subscription of
// its device, and an activation event ends those of the instance it replaced.
//
// Locks: the manager's mutex is a leaf. Nothing else is locked and no other
// object is called while it is held. Finding an instance's OCA subscription
// manager takes the device's recursive mutex, and AddSubscription and
// RemoveSubscription (which take the OCA subscription manager's own lock) run
// under that device mutex; all of this happens before or after the manager's
// mutex is held, never inside it. Instance events arrive on threads that hold
// the device's mutex (an update worker, or an HTTP thread after a PUT), so the
// order is always device mutex, then OCA subscription manager lock or this
// manager's mutex.
//
// Failures:
//   - Subscribe to an instance event whose OCA subscription cannot be made
//     (device, instance or object 4 not found, object 4 not a live
//     subscription manager, or AddSubscription answering a non-zero status)
//     throws and records nothing.
//   - Unsubscribe drops the handler and, with the last handler, the entry
//     before the OCA subscription is removed; a failure to remove it reaches
//     the caller, a non-zero status is logged.
//   - UnsubscribeAll never throws: a failure to remove an OCA subscription
//     is logged at Warning and the entry is dropped all the same.
//   - In Publish a failure to remove an OCA subscription is logged at Warning;
//     the entry is dropped all the same. A handler's exception does not end
//     the delivery: every other handler still gets the event, the clean-up
//     runs, and then the first handler's exception leaves Publish. The event
//     proxy catches every failure of its Publish and logs it at Warning, so
//     the OCA event's publisher never sees one.
//   - Identifiers: kind 1 must be a DeviceInstanceEventSubscriptionIdentifier
//     and kind 2 one of the three device-manager identifier classes (else
//     std::bad_cast); any other kind throws std::runtime_error "Missed new
//     subscription id handler?".

#include <Common/DeviceID.h>
#include <Common/ISubscriptionManager.h>
#include <Common/SubscriptionIdentifiers.h>

#include <OCAModel/IOcaEventHandler.h>
#include <OCAModel/OcaIdentifiers.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Common
{
class TolvoSubscriptionManager : public ISubscriptionManager
{
public:
    class DeviceInstanceEventProxy;

    // An instance's OCA subscription manager could not be used: object 4 is
    // gone or is not a subscription manager, or it refused the subscription.
    class OcaSubscriptionException : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    TolvoSubscriptionManager();
    ~TolvoSubscriptionManager() override;

    TolvoSubscriptionManager(TolvoSubscriptionManager const&) = delete;
    TolvoSubscriptionManager& operator=(TolvoSubscriptionManager const&) = delete;

    void Dispose() override;
    void Subscribe(ISubscriptionIdentifier const& identifier, std::weak_ptr<IEventHandler> const& handler) override;
    void Unsubscribe(ISubscriptionIdentifier const& identifier, std::weak_ptr<IEventHandler> const& handler) override;
    void Publish(ISubscriptionIdentifier const& identifier, std::weak_ptr<IEvent> const& event) override;
    // Takes the handler out of every list; entries left without handlers go,
    // instance entries with their OCA subscription. An empty or expired
    // reference changes nothing.
    void UnsubscribeAll(std::weak_ptr<IEventHandler> const& handler) override;

    // Subscriptions held: one per handler entry in every list, entries of
    // gone handlers included until a Publish or an unsubscription drops them.
    std::size_t SubscriptionCount();

private:
    using HandlerList = std::vector<std::weak_ptr<IEventHandler>>;
    using ProxyPointer = std::shared_ptr<DeviceInstanceEventProxy>;
    // Orders the proxies by what they stand for (device, instance, event),
    // so an identifier finds its entry in logarithmic time: a front end
    // subscribes thousands of events in one go.
    struct ProxyOrder
    {
        using is_transparent = void;
        bool operator()(ProxyPointer const& a, ProxyPointer const& b) const;
        bool operator()(ProxyPointer const& a, DeviceInstanceEventSubscriptionIdentifier const& b) const;
        bool operator()(DeviceInstanceEventSubscriptionIdentifier const& a, ProxyPointer const& b) const;
    };
    using InstanceSubscriptions = std::map<ProxyPointer, HandlerList, ProxyOrder>;
    using UpdateSubscriptions = std::map<DeviceManagerDeviceUpdateEventSubscriptionIdentifier, HandlerList>;

    void SubscribeInstanceEvent(DeviceInstanceEventSubscriptionIdentifier const& identifier,
                                std::shared_ptr<IEventHandler> const& handler);
    void UnsubscribeInstanceEvent(DeviceInstanceEventSubscriptionIdentifier const& identifier,
                                  std::shared_ptr<IEventHandler> const& handler);
    // Removes the OCA subscriptions of instance entries that were dropped;
    // failures are logged at Warning. Without the mutex.
    static void RemoveDroppedOcaSubscriptions(std::vector<ProxyPointer> const& dropped);
    // After a delivery: erase the entry's gone handlers and, when none is
    // left, the entry and its OCA subscription.
    void CleanUpInstanceEntry(DeviceInstanceEventSubscriptionIdentifier const& identifier);

    // The instance entry whose proxy stands for the identifier; end() when
    // there is none. The caller holds the mutex.
    InstanceSubscriptions::iterator FindInstanceEntry(DeviceInstanceEventSubscriptionIdentifier const& identifier);

    // Both: the caller holds the mutex. No OCA subscription is removed: the
    // proxies erased here are released, and the instances' subscription
    // managers find them gone.
    void RemoveAllDeviceSubscriptions(DeviceID const& deviceID);
    void RemoveAllDeviceInstanceSubscriptions(DeviceID const& deviceID, DeviceInstanceID const& instanceID);

    std::mutex mutex_;
    InstanceSubscriptions instanceSubscriptions_;
    HandlerList discoveryHandlers_;
    HandlerList activationHandlers_;
    UpdateSubscriptions updateSubscriptions_;
};

// Subscribed in a device instance's OCA subscription manager for one OCA
// event; republishes each event it receives as a DeviceInstanceEvent through
// its manager, on the publishing thread. As an OCA object: class 1.2.8,
// version 1, object number 0, role "Tolvo.DeviceInstanceEventProxy", label
// "Tolvo device event proxy"; the other OCA operations are not implemented.
class TolvoSubscriptionManager::DeviceInstanceEventProxy : public OCAModel::IOcaEventHandler
{
public:
    static constexpr char const* Role = "Tolvo.DeviceInstanceEventProxy";
    static constexpr char const* Label = "Tolvo device event proxy";

    // `manager` must outlive every call of OnEvent.
    DeviceInstanceEventProxy(ISubscriptionManager* manager, DeviceID const& deviceID,
                             DeviceInstanceID const& instanceID, OCAModel::OcaEvent const& event);

    DeviceID const& GetDeviceID() const { return deviceID_; }
    DeviceInstanceID const& GetDeviceInstanceID() const { return instanceID_; }
    OCAModel::OcaEvent const& GetEvent() const { return event_; }
    // Whether the proxy stands for exactly what the identifier names.
    bool Matches(DeviceInstanceEventSubscriptionIdentifier const& identifier) const;

    std::uint32_t GetObjectNumber() const override;
    OCAModel::OcaStatus GetLockable(bool* lockable) const override;
    OCAModel::OcaStatus Lock() override;
    OCAModel::OcaStatus Unlock() override;
    OCAModel::OcaStatus GetRole(std::string& role) const override;
    OCAModel::OcaStatus GetLabel(std::string& label) override;
    OCAModel::OcaStatus SetLabel(std::string const& label) override;
    OCAModel::OcaStatus GetOwner(std::uint32_t& owner) override;

    // Never throws: a failure of the republication is logged at Warning.
    void OnEvent(std::vector<std::uint8_t> const& context,
                 std::weak_ptr<OCAModel::OcaEventData> const& eventData) override;

private:
    ISubscriptionManager* manager_;
    DeviceID deviceID_;
    DeviceInstanceID instanceID_;
    OCAModel::OcaEvent event_;
};
} // namespace Common
