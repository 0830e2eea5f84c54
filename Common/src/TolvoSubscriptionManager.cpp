/*
 * Keeps weak event handlers for each subscription identifier and hands published events to them.
 * Device-manager events (discovery, instance activation and per-device update) use plain handler
 * lists. Each distinct device-instance event is keyed by a proxy that is itself subscribed through
 * the instance's OCA subscription manager: the first handler adds that OCA subscription and the
 * last handler to leave removes it. One mutex_ guards all bookkeeping, while OCA calls (which take
 * the device's mutex) and handler callbacks run outside it. Publish also prunes expired handlers
 * and drops the subscriptions of lost devices and replaced instances.
 */
#include <Common/TolvoSubscriptionManager.h>

#include <Common/BackendInstance.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Common/IDeviceLayer.h>
#include <Common/IDeviceManagerEvent.h>
#include <Common/IEvent.h>
#include <Common/IEventHandler.h>

#include <DeviceLayer/IDeviceManager.h>

#include <Logger/SeverityLogger.h>

#include <OCAModel/IOcaSubscriptionManager.h>
#include <OCAModel/OcaStatus.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <tuple>
#include <typeinfo>
#include <utility>

namespace Common
{
namespace
{
using HandlerList = std::vector<std::weak_ptr<IEventHandler>>;

// What an identifier names, once its kind and class are known.
enum class Target
{
    Instance,
    Discovery,
    Update,
    Activation,
};

// The outcome of Resolve. instance is set only for Target::Instance and update only for
// Target::Update. Both point into the caller's identifier, so they are valid only while that
// identifier lives.
struct ResolvedIdentifier
{
    Target target;
    DeviceInstanceEventSubscriptionIdentifier const* instance = nullptr;
    DeviceManagerDeviceUpdateEventSubscriptionIdentifier const* update = nullptr;
};

// Maps an identifier to its Target by kind, and for device-manager identifiers by trying each
// concrete class in turn. Subscribe, Unsubscribe and Publish call this before checking the handler
// or event, so an unknown identifier throws even when nothing else would happen.
ResolvedIdentifier Resolve(ISubscriptionIdentifier const& identifier)
{
    switch (identifier.GetKind())
    {
    case ISubscriptionIdentifier::DeviceInstanceEventKind:
        // The reference form of dynamic_cast throws std::bad_cast if an identifier of this kind is
        // not of the instance class.
        return {Target::Instance, &dynamic_cast<DeviceInstanceEventSubscriptionIdentifier const&>(identifier)};
    case ISubscriptionIdentifier::DeviceManagerEventKind:
        if (dynamic_cast<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier const*>(&identifier) != nullptr)
        {
            return {Target::Discovery};
        }
        if (auto const* update = dynamic_cast<DeviceManagerDeviceUpdateEventSubscriptionIdentifier const*>(&identifier))
        {
            return {Target::Update, nullptr, update};
        }
        if (dynamic_cast<DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier const*>(&identifier) !=
            nullptr)
        {
            return {Target::Activation};
        }
        throw std::bad_cast();
    default:
        throw std::runtime_error("Missed new subscription id handler?");
    }
}

// Whether the entry refers to the very handler object. Entries of another
// owner are told apart without locking them; only an entry that shares the
// target's owner is locked, and that owner is kept alive by the target, so
// no handler is ever released here (a handler's destructor may call back into
// the manager).
bool IsHandler(std::weak_ptr<IEventHandler> const& entry, std::shared_ptr<IEventHandler> const& target)
{
    if (entry.owner_before(target) || target.owner_before(entry))
    {
        return false;
    }
    return entry.lock().get() == target.get();
}

// The handler's entry, or end(). Gone entries met on the way are erased; an
// empty target finds nothing and changes nothing.
HandlerList::iterator SearchHandler(HandlerList& list, std::shared_ptr<IEventHandler> const& target)
{
    if (!target)
    {
        return list.end();
    }
    auto it = list.begin();
    // erase returns the following element, so the loop advances only in the branch that keeps the
    // entry.
    while (it != list.end())
    {
        if (it->expired())
        {
            it = list.erase(it);
        }
        else if (IsHandler(*it, target))
        {
            return it;
        }
        else
        {
            ++it;
        }
    }
    return list.end();
}

void AppendUnlessPresent(HandlerList& list, std::shared_ptr<IEventHandler> const& handler)
{
    // The search erases gone entries on its way, which moves the list's end:
    // compare with the end after the search (the operands of one == may be
    // taken in either order).
    auto const found = SearchHandler(list, handler);
    if (found == list.end())
    {
        // Only a weak reference is stored, so the list never keeps a handler alive.
        list.push_back(handler);
    }
}

void EraseGone(HandlerList& list)
{
    std::erase_if(list, [](auto const& entry) { return entry.expired(); });
}

// Every live handler gets the event, whatever another one throws: a failing
// handler (a client's broken stream) must not keep it from the others (the
// adaptation layer's frames, which rebind on an activation). The first
// failure is given back for the publisher.
std::exception_ptr Deliver(HandlerList const& handlers, std::weak_ptr<IEvent> const& event)
{
    // Only the first failure is kept; later ones are swallowed once the remaining handlers have
    // been called.
    std::exception_ptr first;
    for (auto const& entry : handlers)
    {
        if (auto const handler = entry.lock())
        {
            try
            {
                // The handler receives the caller's weak event; Publish holds a strong reference
                // to it for the whole delivery.
                handler->OnEvent(event);
            }
            catch (...)
            {
                if (!first)
                {
                    first = std::current_exception();
                }
            }
        }
    }
    return first;
}

// Runs `operation` on the OCA subscription manager (object 4) of the
// instance, under the device's mutex. Passes on the device manager's
// DeviceNotFoundException, the device's DeviceInstanceNotFoundException and
// the instance's ObjectNotFoundException; throws OcaSubscriptionException
// when object 4 is gone or is not a subscription manager.
template <typename Operation>
OCAModel::OcaStatus WithOcaSubscriptionManager(DeviceID const& deviceID, DeviceInstanceID const& instanceID,
                                               Operation&& operation)
{
    auto* const layer = GetDeviceLayer();
    auto* const deviceManager = layer != nullptr ? layer->GetDeviceManager() : nullptr;
    if (deviceManager == nullptr)
    {
        throw std::runtime_error("No device manager.");
    }
    auto const device = deviceManager->GetDevice(deviceID);
    // The device's mutex is held for the instance lookup, the object lookup and the operation
    // together.
    std::lock_guard const lock(*device->GetMutex());
    auto const entry = device->GetInstance(instanceID);
    if (!entry.instance)
    {
        throw IDevice::DeviceInstanceNotFoundException();
    }
    // A gone object locks to an empty pointer, which the cast below keeps empty, giving the "has
    // gone" message.
    auto const object = entry.instance->GetObject(OCAModel::OcaObjectIdentification({1, 3, 4}, 1, 4)).lock();
    auto const manager = std::dynamic_pointer_cast<OCAModel::IOcaSubscriptionManager>(object);
    if (!manager)
    {
        throw TolvoSubscriptionManager::OcaSubscriptionException(
            object ? "Object 4 of the instance is not a subscription manager."
                   : "The subscription manager of the instance has gone.");
    }
    // The operation's status is returned as is; each caller decides what a non-OK status means.
    return operation(*manager);
}

template <typename Proxy>
OCAModel::OcaStatus RemoveOcaSubscription(std::shared_ptr<Proxy> const& proxy)
{
    return WithOcaSubscriptionManager(proxy->GetDeviceID(), proxy->GetDeviceInstanceID(),
                                      [&proxy](OCAModel::IOcaSubscriptionManager& manager) {
                                          // Withdraws the same event and proxy pair that
                                          // SubscribeInstanceEvent passed to AddSubscription.
                                          return manager.RemoveSubscription(proxy->GetEvent(), proxy);
                                      });
}

// For log lines: "object 4096 event 1.1 of device [...] instance [...]".
template <typename Proxy>
std::string Describe(Proxy const& proxy)
{
    return "object " + std::to_string(proxy.GetEvent().EmitterONo) + " event " +
           std::to_string(proxy.GetEvent().EventID.DefLevel) + "." +
           std::to_string(proxy.GetEvent().EventID.EventIndex) + " of device [" + proxy.GetDeviceID().ToString() +
           "] instance [" + proxy.GetDeviceInstanceID().ToString() + "]";
}
} // namespace

TolvoSubscriptionManager::TolvoSubscriptionManager() = default;

TolvoSubscriptionManager::~TolvoSubscriptionManager() = default;

// Each container is emptied under the mutex, but its contents are destroyed only when the locals
// go out of scope. They are declared before the lock, so that happens after the mutex is unlocked.
void TolvoSubscriptionManager::Dispose()
{
    // Released after the mutex.
    InstanceSubscriptions instanceSubscriptions;
    UpdateSubscriptions updateSubscriptions;
    HandlerList discoveryHandlers;
    HandlerList activationHandlers;
    std::lock_guard const lock(mutex_);
    instanceSubscriptions.swap(instanceSubscriptions_);
    updateSubscriptions.swap(updateSubscriptions_);
    discoveryHandlers.swap(discoveryHandlers_);
    activationHandlers.swap(activationHandlers_);
}

// Either passes an instance event to SubscribeInstanceEvent, or appends the handler to the
// matching list under mutex_. An expired handler is ignored silently, and a handler already
// present is not added a second time.
void TolvoSubscriptionManager::Subscribe(ISubscriptionIdentifier const& identifier,
                                         std::weak_ptr<IEventHandler> const& weakHandler)
{
    auto const resolved = Resolve(identifier);
    // Held until the mutex is released.
    auto const handler = weakHandler.lock();
    if (!handler)
    {
        return;
    }
    if (resolved.target == Target::Instance)
    {
        // The instance path locks on its own because it must call into the device while mutex_ is
        // released.
        SubscribeInstanceEvent(*resolved.instance, handler);
        return;
    }
    std::lock_guard const lock(mutex_);
    switch (resolved.target)
    {
    case Target::Discovery:
        AppendUnlessPresent(discoveryHandlers_, handler);
        break;
    case Target::Activation:
        AppendUnlessPresent(activationHandlers_, handler);
        break;
    case Target::Update:
        // try_emplace creates an empty list the first time an update identifier is seen and leaves
        // an existing one untouched.
        AppendUnlessPresent(updateSubscriptions_.try_emplace(*resolved.update).first->second, handler);
        break;
    case Target::Instance:
        break;
    }
}

void TolvoSubscriptionManager::SubscribeInstanceEvent(DeviceInstanceEventSubscriptionIdentifier const& identifier,
                                                      std::shared_ptr<IEventHandler> const& handler)
{
    {
        std::lock_guard const lock(mutex_);
        // Fast path: the event already has a proxy, so the handler joins it and no OCA call is
        // made.
        auto const entry = FindInstanceEntry(identifier);
        if (entry != instanceSubscriptions_.end())
        {
            AppendUnlessPresent(entry->second, handler);
            return;
        }
    }

    // First handler of this event: subscribe a new proxy in the instance
    // before anything is recorded, outside the mutex (the device's mutex is
    // taken meanwhile). A failure leaves no entry behind.
    auto proxy = std::make_shared<DeviceInstanceEventProxy>(this, identifier.GetDeviceID(),
                                                            identifier.GetDeviceInstanceID(), identifier.GetEvent());
    auto const status = WithOcaSubscriptionManager(
        identifier.GetDeviceID(), identifier.GetDeviceInstanceID(),
        [&](OCAModel::IOcaSubscriptionManager& manager) {
            return manager.AddSubscription(identifier.GetEvent(), proxy, {});
        });
    // On refusal nothing has been recorded, so the handler remains unsubscribed and the new proxy
    // is released.
    if (status != OCAModel::OcaStatusCode::OK)
    {
        throw OcaSubscriptionException("The instance refused the subscription of " + Describe(*proxy) +
                                       " with status " + std::to_string(status) + ".");
    }

    // The surplus proxy is withdrawn only after mutex_ is released, because the withdrawal takes
    // the device's mutex.
    ProxyPointer surplus;
    {
        std::lock_guard const lock(mutex_);
        auto const entry = FindInstanceEntry(identifier);
        if (entry == instanceSubscriptions_.end())
        {
            // The map is keyed by the proxy. ProxyOrder compares proxies by their identifying
            // fields, so FindInstanceEntry can later find this entry from an identifier alone.
            instanceSubscriptions_.emplace(proxy, HandlerList{handler});
        }
        else
        {
            // Another thread subscribed the same event meanwhile: join its
            // proxy and withdraw ours.
            AppendUnlessPresent(entry->second, handler);
            surplus = std::move(proxy);
        }
    }
    if (surplus)
    {
        try
        {
            // Only a std::exception from the withdrawal is caught and logged; the returned status
            // is not examined.
            RemoveOcaSubscription(surplus);
        }
        catch (std::exception const& e)
        {
            TOLVO_LOG(Common::Warning) << "Could not withdraw a second subscription of " << Describe(*surplus)
                                       << ": " << e.what();
        }
    }
}

// Mirrors Subscribe. An expired handler, or one that is not subscribed, leaves everything
// unchanged. An update list that becomes empty is erased, but the discovery and activation lists
// are members and stay.
void TolvoSubscriptionManager::Unsubscribe(ISubscriptionIdentifier const& identifier,
                                           std::weak_ptr<IEventHandler> const& weakHandler)
{
    auto const resolved = Resolve(identifier);
    auto const handler = weakHandler.lock();
    if (!handler)
    {
        return;
    }
    if (resolved.target == Target::Instance)
    {
        UnsubscribeInstanceEvent(*resolved.instance, handler);
        return;
    }
    std::lock_guard const lock(mutex_);
    // Removes at most one entry, since Subscribe never stores a handler twice. The search also
    // prunes expired entries along the way.
    auto const eraseFrom = [&handler](HandlerList& list) {
        auto const found = SearchHandler(list, handler);
        if (found != list.end())
        {
            list.erase(found);
        }
    };
    switch (resolved.target)
    {
    case Target::Discovery:
        eraseFrom(discoveryHandlers_);
        break;
    case Target::Activation:
        eraseFrom(activationHandlers_);
        break;
    case Target::Update:
        if (auto const entry = updateSubscriptions_.find(*resolved.update); entry != updateSubscriptions_.end())
        {
            eraseFrom(entry->second);
            if (entry->second.empty())
            {
                updateSubscriptions_.erase(entry);
            }
        }
        break;
    case Target::Instance:
        break;
    }
}

void TolvoSubscriptionManager::UnsubscribeInstanceEvent(DeviceInstanceEventSubscriptionIdentifier const& identifier,
                                                        std::shared_ptr<IEventHandler> const& handler)
{
    ProxyPointer emptied;
    {
        std::lock_guard const lock(mutex_);
        auto const entry = FindInstanceEntry(identifier);
        if (entry == instanceSubscriptions_.end())
        {
            return;
        }
        auto& handlers = entry->second;
        auto const found = SearchHandler(handlers, handler);
        if (found != handlers.end())
        {
            handlers.erase(found);
        }
        // Even when the handler was not found, the pruning in SearchHandler may have emptied the
        // list; the entry is then dropped just the same.
        if (handlers.empty())
        {
            emptied = entry->first;
            instanceSubscriptions_.erase(entry);
        }
    }
    if (!emptied)
    {
        return;
    }
    // The entry is gone either way; a failure to reach the instance is the
    // caller's to report.
    auto const status = RemoveOcaSubscription(emptied);
    if (status != OCAModel::OcaStatusCode::OK)
    {
        TOLVO_LOG(Common::Warning) << "The instance answered status " << status << " to removing the subscription of "
                                   << Describe(*emptied);
    }
}

// Copies the target's handler list under mutex_, delivers the event with the mutex released, and
// then prunes under the mutex again. The first handler failure is rethrown only after that
// pruning. An event that has already expired publishes nothing.
void TolvoSubscriptionManager::Publish(ISubscriptionIdentifier const& identifier, std::weak_ptr<IEvent> const& weakEvent)
{
    auto const resolved = Resolve(identifier);
    auto const event = weakEvent.lock();
    if (!event)
    {
        return;
    }

    // Delivery works on a copy, so a handler removed while delivery runs can still receive this
    // event.
    HandlerList handlers;
    {
        std::lock_guard const lock(mutex_);
        switch (resolved.target)
        {
        case Target::Discovery:
            handlers = discoveryHandlers_;
            break;
        case Target::Activation:
            handlers = activationHandlers_;
            break;
        case Target::Update:
            if (auto const entry = updateSubscriptions_.find(*resolved.update); entry != updateSubscriptions_.end())
            {
                handlers = entry->second;
            }
            break;
        case Target::Instance:
            if (auto const entry = FindInstanceEntry(*resolved.instance); entry != instanceSubscriptions_.end())
            {
                handlers = entry->second;
            }
            break;
        }
    }

    auto const failure = Deliver(handlers, weakEvent);

    switch (resolved.target)
    {
    case Target::Discovery: {
        std::optional<DeviceID> lost;
        // A lost device's instance-event proxies and its update list are dropped from the maps
        // here. No call is made to its instances' subscription managers.
        if (auto const* discovery = dynamic_cast<IDeviceManagerDeviceDiscoveryEvent const*>(event.get());
            discovery != nullptr && discovery->GetDiscoveryStatus() == IDeviceManagerDeviceDiscoveryEvent::DeviceLost)
        {
            lost = discovery->GetDeviceID();
        }
        std::lock_guard const lock(mutex_);
        EraseGone(discoveryHandlers_);
        if (lost)
        {
            // Both RemoveAll helpers touch the maps without locking; here they are called with
            // mutex_ held.
            RemoveAllDeviceSubscriptions(*lost);
        }
        break;
    }
    case Target::Activation: {
        std::optional<std::pair<DeviceID, DeviceInstanceID>> replaced;
        if (auto const* activation = dynamic_cast<IDeviceManagerDeviceInstanceActivationEvent const*>(event.get()))
        {
            // The subscriptions that belonged to the instance being replaced are dropped, keyed by
            // its previous instance ID.
            replaced.emplace(activation->GetDeviceID(), activation->GetPreviousInstanceID());
        }
        std::lock_guard const lock(mutex_);
        EraseGone(activationHandlers_);
        if (replaced)
        {
            RemoveAllDeviceInstanceSubscriptions(replaced->first, replaced->second);
        }
        break;
    }
    case Target::Update: {
        std::lock_guard const lock(mutex_);
        if (auto const entry = updateSubscriptions_.find(*resolved.update); entry != updateSubscriptions_.end())
        {
            EraseGone(entry->second);
            if (entry->second.empty())
            {
                updateSubscriptions_.erase(entry);
            }
        }
        break;
    }
    case Target::Instance:
        // CleanUpInstanceEntry takes mutex_ itself and may call into the instance after releasing
        // it.
        CleanUpInstanceEntry(*resolved.instance);
        break;
    }
    if (failure)
    {
        // The rethrow comes after the pruning, so one failing handler does not stop the cleanup.
        std::rethrow_exception(failure);
    }
}

// Prunes the expired handlers of one instance event. While any live handler remains, the entry is
// kept and no call is made. Otherwise the entry is dropped and its proxy is withdrawn outside
// mutex_.
void TolvoSubscriptionManager::CleanUpInstanceEntry(DeviceInstanceEventSubscriptionIdentifier const& identifier)
{
    ProxyPointer emptied;
    {
        std::lock_guard const lock(mutex_);
        auto const entry = FindInstanceEntry(identifier);
        if (entry == instanceSubscriptions_.end())
        {
            return;
        }
        EraseGone(entry->second);
        if (!entry->second.empty())
        {
            return;
        }
        emptied = entry->first;
        instanceSubscriptions_.erase(entry);
    }
    // The publisher is often the instance itself (an item transfer or a PUT,
    // holding the device's mutex): a failure here must not reach it.
    RemoveDroppedOcaSubscriptions({emptied});
}

// Withdraws each proxy on its own. Every failure, including non-standard exceptions, is only
// logged, so the loop reaches all proxies and nothing propagates.
void TolvoSubscriptionManager::RemoveDroppedOcaSubscriptions(std::vector<ProxyPointer> const& dropped)
{
    for (auto const& proxy : dropped)
    {
        try
        {
            auto const status = RemoveOcaSubscription(proxy);
            if (status != OCAModel::OcaStatusCode::OK)
            {
                TOLVO_LOG(Common::Warning) << "The instance answered status " << status
                                           << " to removing the subscription of " << Describe(*proxy);
            }
        }
        catch (std::exception const& e)
        {
            TOLVO_LOG(Common::Warning) << "Dropped the subscription of " << Describe(*proxy)
                                       << " without removing it from the instance: " << e.what();
        }
        catch (...)
        {
            TOLVO_LOG(Common::Warning) << "Dropped the subscription of " << Describe(*proxy)
                                       << " without removing it from the instance: unknown failure";
        }
    }
}

// Removes the handler from every list. Update lists and instance entries left empty are dropped,
// and the instance proxies are withdrawn after the mutex is released. Only entries naming the
// handler are erased; expired ones stay until a later search or Publish prunes them.
void TolvoSubscriptionManager::UnsubscribeAll(std::weak_ptr<IEventHandler> const& weakHandler)
{
    // Held until the mutex is released.
    auto const handler = weakHandler.lock();
    if (!handler)
    {
        return;
    }
    auto const eraseFrom = [&handler](HandlerList& list) {
        std::erase_if(list, [&handler](auto const& entry) { return IsHandler(entry, handler); });
        // Reports whether the list is now empty. The result is unused for the discovery and
        // activation lists, which always stay.
        return list.empty();
    };
    std::vector<ProxyPointer> emptied;
    {
        std::lock_guard const lock(mutex_);
        eraseFrom(discoveryHandlers_);
        eraseFrom(activationHandlers_);
        for (auto entry = updateSubscriptions_.begin(); entry != updateSubscriptions_.end();)
        {
            // erase returns the next entry; a list that still holds handlers is stepped over.
            entry = eraseFrom(entry->second) ? updateSubscriptions_.erase(entry) : std::next(entry);
        }
        for (auto entry = instanceSubscriptions_.begin(); entry != instanceSubscriptions_.end();)
        {
            if (!eraseFrom(entry->second))
            {
                ++entry;
                continue;
            }
            emptied.push_back(entry->first);
            entry = instanceSubscriptions_.erase(entry);
        }
    }
    RemoveDroppedOcaSubscriptions(emptied);
}

// Counts stored entries, including expired ones not yet pruned. A handler subscribed to three
// events counts three times.
std::size_t TolvoSubscriptionManager::SubscriptionCount()
{
    std::lock_guard const lock(mutex_);
    std::size_t count = discoveryHandlers_.size() + activationHandlers_.size();
    for (auto const& entry : updateSubscriptions_)
    {
        count += entry.second.size();
    }
    for (auto const& entry : instanceSubscriptions_)
    {
        count += entry.second.size();
    }
    return count;
}

// Looks up an entry by identifier without building a proxy, using ProxyOrder's mixed overloads.
// Every caller here holds mutex_.
TolvoSubscriptionManager::InstanceSubscriptions::iterator TolvoSubscriptionManager::FindInstanceEntry(
    DeviceInstanceEventSubscriptionIdentifier const& identifier)
{
    return instanceSubscriptions_.find(identifier);
}

namespace
{
// A tuple of references compared lexicographically. For example, with the same device and
// instance, emitter 4096 sorts before 4097 whatever the event IDs are. Two subscriptions equal in
// all five fields share one map entry, which is why SubscribeInstanceEvent withdraws a second
// proxy.
template <typename Subject>
auto OrderKey(Subject const& subject)
{
    auto const& event = subject.GetEvent();
    return std::tie(subject.GetDeviceID(), subject.GetDeviceInstanceID(), event.EmitterONo, event.EventID.DefLevel,
                    event.EventID.EventIndex);
}
} // namespace

// All three overloads compare the same key, so proxies and identifiers fall into one consistent
// order.
bool TolvoSubscriptionManager::ProxyOrder::operator()(ProxyPointer const& a, ProxyPointer const& b) const
{
    return OrderKey(*a) < OrderKey(*b);
}

bool TolvoSubscriptionManager::ProxyOrder::operator()(ProxyPointer const& a,
                                                      DeviceInstanceEventSubscriptionIdentifier const& b) const
{
    return OrderKey(*a) < OrderKey(b);
}

bool TolvoSubscriptionManager::ProxyOrder::operator()(DeviceInstanceEventSubscriptionIdentifier const& a,
                                                      ProxyPointer const& b) const
{
    return OrderKey(a) < OrderKey(*b);
}

// Erases by device ID alone. Erasing an update key that is absent changes nothing. The dropped
// proxies are not withdrawn from their instances.
void TolvoSubscriptionManager::RemoveAllDeviceSubscriptions(DeviceID const& deviceID)
{
    std::erase_if(instanceSubscriptions_,
                  [&deviceID](auto const& entry) { return entry.first->GetDeviceID() == deviceID; });
    updateSubscriptions_.erase(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(deviceID));
}

// Touches only instance events; the device's update list stays, since the device itself is still
// present.
void TolvoSubscriptionManager::RemoveAllDeviceInstanceSubscriptions(DeviceID const& deviceID,
                                                                    DeviceInstanceID const& instanceID)
{
    std::erase_if(instanceSubscriptions_, [&](auto const& entry) {
        return entry.first->GetDeviceID() == deviceID && entry.first->GetDeviceInstanceID() == instanceID;
    });
}
} // namespace Common
