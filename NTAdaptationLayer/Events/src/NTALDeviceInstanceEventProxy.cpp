/*
 * Routes subscription-manager events for one device instance to its owner handler. Two watch sets
 * share one mutex: a list of weak property references and a set of plain object numbers. Each
 * watched object number maps to one property-changed subscription keyed by device, instance and
 * number, and that subscription is withdrawn only when neither set still refers to the number.
 * OnEvent sorts events by dynamic type: instance events go to DispatchPropertyChange, while device
 * updates and this device's instance activations become owner calls. The proxy passes
 * shared_from_this to the manager, so it must live in a shared_ptr, which Create provides.
 */
#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>

#include <NTAL/Base/Detail/ExceptionText.h>
#include <NTAL/Base/INTALServices.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <Common/IDeviceInstanceEvent.h>
#include <Common/IDeviceManagerEvent.h>
#include <Common/ISubscriptionManager.h>
#include <Common/SubscriptionIdentifiers.h>

#include <Logger/SeverityLogger.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaEventData.h>

#include <algorithm>

namespace NTAL
{
namespace
{
// The key pairs this device and instance with an event made from the object number and the first
// entry of IOcaRoot::Events.
Common::DeviceInstanceEventSubscriptionIdentifier PropertyChanged(Common::DeviceID const& deviceID,
                                                                  Common::DeviceInstanceID const& instanceID,
                                                                  std::uint32_t objectNumber)
{
    return {deviceID, instanceID, OCAModel::OcaEvent{objectNumber, OCAModel::IOcaRoot::Events[0]}};
}

// Compares by locking, so an expired entry matches only a null property; callers return on null
// before comparing.
bool Refers(std::weak_ptr<INeskOcaProperty> const& entry, std::shared_ptr<INeskOcaProperty> const& property)
{
    return entry.lock() == property;
}

// One call of the owner: what it throws is logged and goes no further, so
// neither the publisher nor the owner's other calls see it.
template <typename Call>
void CallOwner(Common::DeviceID const& deviceID, char const* operation, Call&& call)
{
    try
    {
        call();
    }
    catch (...)
    {
        TOLVO_LOG(Common::Warning) << "[" << deviceID << "] " << operation
                                   << " failed: " << Detail::CurrentExceptionText();
    }
}
} // namespace

std::shared_ptr<NTALDeviceInstanceEventProxy>
NTALDeviceInstanceEventProxy::Create(std::shared_ptr<INTALServices> services, Common::DeviceID const& deviceID,
                                     Common::DeviceInstanceID const& instanceID,
                                     std::weak_ptr<INTALDeviceEventHandler> owner)
{
    // The proxy is handed out in a shared_ptr so that the shared_from_this calls in the subscribe
    // methods work.
    return std::shared_ptr<NTALDeviceInstanceEventProxy>(
        new NTALDeviceInstanceEventProxy(std::move(services), deviceID, instanceID, std::move(owner)));
}

NTALDeviceInstanceEventProxy::NTALDeviceInstanceEventProxy(std::shared_ptr<INTALServices> services,
                                                           Common::DeviceID const& deviceID,
                                                           Common::DeviceInstanceID const& instanceID,
                                                           std::weak_ptr<INTALDeviceEventHandler> owner)
    : services_(std::move(services)), deviceID_(deviceID), instanceID_(instanceID), owner_(std::move(owner))
{
}

Common::ISubscriptionManager& NTALDeviceInstanceEventProxy::Subscriptions() const
{
    // Needs a non-null services_; every subscribe and unsubscribe below reaches the manager
    // through this call.
    return services_->GetSubscriptionManager();
}

void NTALDeviceInstanceEventProxy::SubscribePropertyChanged(std::weak_ptr<INeskOcaProperty> const& weakProperty)
{
    auto const property = weakProperty.lock();
    // An expired property is ignored, so nothing is listed or subscribed for it.
    if (!property)
    {
        return;
    }
    {
        std::lock_guard const lock(mutex_);
        // A property already listed is not added twice, but the Subscribe below still runs on
        // every call.
        if (std::none_of(watchList_.begin(), watchList_.end(),
                         [&](auto const& entry) { return Refers(entry, property); }))
        {
            watchList_.push_back(property);
        }
    }
    // The manager is called after the mutex is released. A property whose object has expired stays
    // listed but gets no subscription.
    if (auto const object = property->GetObject().lock())
    {
        Subscriptions().Subscribe(PropertyChanged(deviceID_, instanceID_, object->GetObjectNumber()),
                                  shared_from_this());
    }
}

void NTALDeviceInstanceEventProxy::UnsubscribePropertyChanged(std::weak_ptr<INeskOcaProperty> const& weakProperty)
{
    auto const property = weakProperty.lock();
    if (!property)
    {
        return;
    }
    auto const object = property->GetObject().lock();
    bool withdraw = false;
    {
        std::lock_guard const lock(mutex_);
        auto const listed = std::find_if(watchList_.begin(), watchList_.end(),
                                         [&](auto const& entry) { return Refers(entry, property); });
        if (listed != watchList_.end())
        {
            watchList_.erase(listed);
        }
        // IsWatched runs under the lock it expects the caller to hold. For example, with two
        // listed properties on object 7, removing the first keeps the subscription and removing
        // the second withdraws it.
        withdraw = object && !IsWatched(object->GetObjectNumber());
    }
    // The manager is called only after the mutex is released, as in the subscribe path.
    if (withdraw)
    {
        Subscriptions().Unsubscribe(PropertyChanged(deviceID_, instanceID_, object->GetObjectNumber()),
                                    shared_from_this());
    }
}

void NTALDeviceInstanceEventProxy::SubscribeObjectNumber(std::uint32_t objectNumber)
{
    {
        std::lock_guard const lock(mutex_);
        objectNumbers_.insert(objectNumber);
    }
    // Also when the number was watched already: the manager holds the proxy
    // once per object.
    Subscriptions().Subscribe(PropertyChanged(deviceID_, instanceID_, objectNumber), shared_from_this());
}

void NTALDeviceInstanceEventProxy::UnsubscribeObjectNumber(std::uint32_t objectNumber)
{
    {
        std::lock_guard const lock(mutex_);
        // Returns early when the number was never added, so there is nothing to withdraw. It also
        // returns when a listed property still needs that object's events.
        if (objectNumbers_.erase(objectNumber) == 0 || IsWatched(objectNumber))
        {
            return;
        }
    }
    Subscriptions().Unsubscribe(PropertyChanged(deviceID_, instanceID_, objectNumber), shared_from_this());
}

// The caller must hold mutex_. Explicit numbers are checked first, then each live property's live
// object; expired entries count as not watching.
bool NTALDeviceInstanceEventProxy::IsWatched(std::uint32_t objectNumber) const
{
    if (objectNumbers_.count(objectNumber) != 0)
    {
        return true;
    }
    return std::any_of(watchList_.begin(), watchList_.end(), [&](auto const& entry) {
        auto const property = entry.lock();
        auto const object = property ? property->GetObject().lock() : nullptr;
        return object && object->GetObjectNumber() == objectNumber;
    });
}

void NTALDeviceInstanceEventProxy::SubscribeDeviceUpdate()
{
    Subscriptions().Subscribe(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(deviceID_),
                              shared_from_this());
}

void NTALDeviceInstanceEventProxy::UnsubscribeDeviceUpdate()
{
    Subscriptions().Unsubscribe(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(deviceID_),
                                shared_from_this());
}

void NTALDeviceInstanceEventProxy::SubscribeInstanceActivation()
{
    // This subscription names no device, so every instance activation arrives here and OnEvent
    // filters it by device ID.
    Subscriptions().Subscribe(Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(),
                              shared_from_this());
}

void NTALDeviceInstanceEventProxy::UnsubscribeInstanceActivation()
{
    Subscriptions().Unsubscribe(Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(),
                                shared_from_this());
}

void NTALDeviceInstanceEventProxy::OnEvent(std::weak_ptr<Common::IEvent> const& weakEvent)
{
    auto const event = weakEvent.lock();
    auto const owner = owner_.lock();
    // When the event or the owner has expired, the event is dropped without notice.
    if (!event || !owner)
    {
        return;
    }
    if (dynamic_cast<Common::IDeviceInstanceEvent const*>(event.get()) != nullptr)
    {
        DispatchPropertyChange(*owner, *event);
    }
    else if (dynamic_cast<Common::IDeviceManagerDeviceUpdateEvent const*>(event.get()) != nullptr)
    {
        CallOwner(deviceID_, "OnDeviceStateChange", [&] { owner->OnDeviceStateChange(); });
    }
    else if (auto const* activation =
                 dynamic_cast<Common::IDeviceManagerDeviceInstanceActivationEvent const*>(event.get()))
    {
        // Activations of other devices are ignored.
        if (activation->GetDeviceID() == deviceID_)
        {
            CallOwner(deviceID_, "OnInstanceActivation", [&] { owner->OnInstanceActivation(); });
        }
    }
}

void NTALDeviceInstanceEventProxy::DispatchPropertyChange(INTALDeviceEventHandler& owner, Common::IEvent const& event)
{
    // The static_cast relies on OnEvent's dynamic_cast check. Event data of any type other than
    // property-changed casts to null and is dropped.
    auto const data = std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(
        static_cast<Common::IDeviceInstanceEvent const&>(event).GetEventData().lock());
    if (!data)
    {
        return;
    }
    std::uint32_t const emitter = data->EmitterONo;
    std::vector<std::weak_ptr<INeskOcaProperty>> watchList;
    bool numberWatched = false;
    {
        std::lock_guard const lock(mutex_);
        // The list is copied so that no owner call runs under mutex_, and changes made during
        // dispatch do not affect this event.
        watchList = watchList_;
        numberWatched = objectNumbers_.count(emitter) != 0;
    }
    for (auto const& entry : watchList)
    {
        auto const property = entry.lock();
        auto const object = property ? property->GetObject().lock() : nullptr;
        if (object && object->GetObjectNumber() == emitter)
        {
            CallOwner(deviceID_, "OnPropertyChanged", [&] { owner.OnPropertyChanged(property, data); });
            // Only the first listed property on the emitting object is reported. The event can
            // still also reach OnObjectChanged below when that number is watched.
            break;
        }
    }
    if (numberWatched)
    {
        CallOwner(deviceID_, "OnObjectChanged", [&] { owner.OnObjectChanged(emitter, data); });
    }
}
} // namespace NTAL
