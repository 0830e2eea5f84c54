#pragma once

// The subscriptions of one frame or channel (its owner) to changes of its
// device, and their dispatch to the owner's INTALDeviceEventHandler.
//
// The proxy subscribes itself at the subscription manager of the layer's
// services (INTALServices) for:
//   - the property-changed event (OCA 1.1) of the object behind each watched
//     wrapper (SubscribePropertyChanged), and of each object watched by its
//     number (SubscribeObjectNumber), on the owner's device instance;
//   - the device manager's updates of the owner's device;
//   - instance activations, which name no device and are filtered here.
// OnEvent turns each delivered event into one call of the owner, in this
// order: a property change goes to OnPropertyChanged for the first listed
// wrapper whose object has the emitter's number, then, independently, to
// OnObjectChanged when that number is watched; a device update goes to
// OnDeviceStateChange; an activation of the owner's device to
// OnInstanceActivation. Anything else, and any event after the owner has
// gone, is ignored.
//
// A wrapper is listed once however often it is subscribed (the subscription
// manager holds the proxy once per object as well); unsubscribing it takes it
// off the list and withdraws the manager's subscription of its object, unless
// the proxy still watches that object (by its number, or through another
// wrapper): the manager keeps one subscription per object and handler, so
// withdrawing it would silence the other watch too. Unsubscribing a number
// likewise. A wrapper without an object is listed but subscribes nothing.
//
// Ownership: the owner holds the only shared reference; the proxy holds the
// owner, the wrappers and the manager holds the proxy, all weakly. The proxy
// never unsubscribes on destruction: its registrations stay with an expired
// handler until the manager next publishes to them.
//
// Threads and locks: OnEvent runs on the publishing thread while the owner may
// subscribe or unsubscribe on another, so the watch list and the number set
// are guarded by the proxy's own mutex ("event proxy mutex" in the layer's
// lock table, TolvoModelAdapter.h; reading the wrappers' objects' numbers
// under it takes no lock). The owner makes its subscribe and unsubscribe
// calls under its device's mutex, so they do not race one another.
//
// Failures: subscribe and unsubscribe pass the subscription manager's errors
// on, and the services' when there is none. OnEvent never throws:
// what an owner's handler throws is logged at Warning and that call ends
// there, so the publisher's other handlers still get the event.

#include <NTAL/Events/INTALDeviceEventHandler.h>

#include <Common/DeviceID.h>
#include <Common/IEventHandler.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Common
{
class ISubscriptionManager;
}

namespace NTAL
{
class INTALServices;
class INeskOcaProperty;

class NTALDeviceInstanceEventProxy : public Common::IEventHandler,
                                     public std::enable_shared_from_this<NTALDeviceInstanceEventProxy>
{
public:
    static std::shared_ptr<NTALDeviceInstanceEventProxy> Create(std::shared_ptr<INTALServices> services,
                                                                Common::DeviceID const& deviceID,
                                                                Common::DeviceInstanceID const& instanceID,
                                                                std::weak_ptr<INTALDeviceEventHandler> owner);

    void SubscribePropertyChanged(std::weak_ptr<INeskOcaProperty> const& property);
    void UnsubscribePropertyChanged(std::weak_ptr<INeskOcaProperty> const& property);
    void SubscribeObjectNumber(std::uint32_t objectNumber);
    void UnsubscribeObjectNumber(std::uint32_t objectNumber);
    void SubscribeDeviceUpdate();
    void UnsubscribeDeviceUpdate();
    void SubscribeInstanceActivation();
    void UnsubscribeInstanceActivation();

    void OnEvent(std::weak_ptr<Common::IEvent> const& event) override;

private:
    NTALDeviceInstanceEventProxy(std::shared_ptr<INTALServices> services, Common::DeviceID const& deviceID,
                                 Common::DeviceInstanceID const& instanceID,
                                 std::weak_ptr<INTALDeviceEventHandler> owner);

    void DispatchPropertyChange(INTALDeviceEventHandler& owner, Common::IEvent const& event);
    // Whether the number is watched, or the object of a listed wrapper; the
    // caller holds the mutex.
    bool IsWatched(std::uint32_t objectNumber) const;

    // Where the proxy subscribes; the manager is looked up at each call.
    Common::ISubscriptionManager& Subscriptions() const;

    std::shared_ptr<INTALServices> const services_;
    Common::DeviceID const deviceID_;
    Common::DeviceInstanceID const instanceID_;
    std::weak_ptr<INTALDeviceEventHandler> const owner_;

    std::mutex mutex_;
    std::set<std::uint32_t> objectNumbers_;
    std::vector<std::weak_ptr<INeskOcaProperty>> watchList_;
};
} // namespace NTAL
