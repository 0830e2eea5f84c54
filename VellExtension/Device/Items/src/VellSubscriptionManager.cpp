/*
 * Keeps, for each OCA event (emitter object number and event ID), a list of weakly held event
 * handlers, each with its context bytes, and delivers published events to them. The map and its
 * lists are guarded by mutex_. Delivery copies one list under the lock and calls the handlers
 * outside it, so a handler may subscribe or unsubscribe while being notified; afterwards it prunes
 * expired handlers. While notifications are disabled, events are not delivered; their emitter
 * numbers are collected and announced in one object-list event on re-enabling. The manager holds
 * no children, so adding or removing one throws.
 */
#include <VellExtension/Items/VellSubscriptionManager.h>

#include <boost/container/small_vector.hpp>

#include <stdexcept>
#include <utility>

namespace VellExtension
{
namespace
{
using OCAModel::OcaStatus;
namespace Status = OCAModel::OcaStatusCode;

// A delivery's copy of one event's list: the server subscribes one proxy per
// event, so a copy of a few entries stays off the heap.
constexpr std::size_t InlineSubscribers = 4;
using DeliveryList = boost::container::small_vector<VellSubscriptionManager::Subscriber, InlineSubscribers>;
} // namespace

VellSubscriptionManager::VellSubscriptionManager(std::string const& role, IVellDeviceInstance& device)
    : BaseVellManager(role, device)
{
    // The table rehashes as soon as it holds more entries than buckets.
    subscriptions_.max_load_factor(1.0F);
}

VellSubscriptionManager::~VellSubscriptionManager() = default;

std::uint32_t VellSubscriptionManager::GetID() const
{
    return GetObjectNumber();
}

void VellSubscriptionManager::SetParentID(std::uint32_t)
{
}

void VellSubscriptionManager::AddChild(std::shared_ptr<IVellItem>)
{
    throw std::runtime_error("Not supported.");
}

void VellSubscriptionManager::RemoveChild(std::shared_ptr<IVellItem>)
{
    throw std::runtime_error("Not supported.");
}

std::uint32_t VellSubscriptionManager::GetObjectNumber() const
{
    return ObjectNumber;
}

OcaStatus VellSubscriptionManager::GetLockable(bool*) const
{
    return Status::NotImplemented;
}

OcaStatus VellSubscriptionManager::Lock()
{
    return Status::NotImplemented;
}

OcaStatus VellSubscriptionManager::Unlock()
{
    return Status::NotImplemented;
}

int VellSubscriptionManager::GetState() const
{
    return state_;
}

OcaStatus VellSubscriptionManager::CheckSubscription(OCAModel::OcaEvent const& event,
                                                     std::shared_ptr<OCAModel::IOcaEventHandler> const& target)
{
    // The range of either EventID field is checked before the handler is.
    if (event.EventID.EventIndex > MaxEventIDField || event.EventID.DefLevel > MaxEventIDField)
    {
        return Status::ParameterOutOfRange;
    }
    if (!target)
    {
        return Status::ParameterError;
    }
    return Status::OK;
}

OcaStatus VellSubscriptionManager::AddSubscription(OCAModel::OcaEvent const& event,
                                                   std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber,
                                                   std::vector<std::uint8_t> const& context)
{
    // Held for the whole call, so the handler cannot expire between the check
    // and the scan.
    auto const target = subscriber.lock();
    if (auto const status = CheckSubscription(event, target); status != Status::OK)
    {
        return status;
    }
    std::lock_guard const lock(mutex_);
    // The list is created only when the event is new; otherwise the existing list is searched.
    auto const [found, inserted] = subscriptions_.try_emplace(event, SubscriberList{{subscriber, context}});
    if (inserted)
    {
        return Status::OK;
    }
    auto& list = found->second;
    // The search also removes expired entries from the list.
    auto const entry = FindSubscriberEntry(list, target);
    if (entry == list.end())
    {
        list.push_back({subscriber, context});
    }
    else if (entry->context != context)
    {
        entry->context = context;
    }
    return Status::OK;
}

OcaStatus VellSubscriptionManager::RemoveSubscription(OCAModel::OcaEvent const& event,
                                                      std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber)
{
    auto const target = subscriber.lock();
    if (auto const status = CheckSubscription(event, target); status != Status::OK)
    {
        return status;
    }
    std::lock_guard const lock(mutex_);
    auto const found = subscriptions_.find(event);
    if (found == subscriptions_.end())
    {
        // Removing from an unknown event is not an error.
        return Status::OK;
    }
    auto& list = found->second;
    if (auto const entry = FindSubscriberEntry(list, target); entry != list.end())
    {
        list.erase(entry);
    }
    // An emptied list is dropped along with its event, so it no longer counts in GetEventCount.
    if (list.empty())
    {
        subscriptions_.erase(found);
    }
    return Status::OK;
}

OcaStatus VellSubscriptionManager::DisableNotifications()
{
    // Published before the state changes, so subscribers still receive the notice that delivery
    // stops.
    auto const event = std::make_shared<OCAModel::OcaEventData>(ObjectNumber, Events[0]);
    PublishEvent(event);
    state_ = NotificationsDisabled;
    return Status::OK;
}

OcaStatus VellSubscriptionManager::ReEnableNotifications()
{
    // The state is set first so that the list event below is delivered rather than collected.
    state_ = Delivering;
    auto const event = std::make_shared<OCAModel::OcaObjectListEventData>(
        ObjectNumber, Events[1], std::vector<std::uint32_t>(collected_.begin(), collected_.end()));
    collected_.clear();
    PublishEvent(event);
    return Status::OK;
}

void VellSubscriptionManager::PublishEvent(std::weak_ptr<OCAModel::OcaEventData> const& event)
{
    auto const data = event.lock();
    // An event already destroyed is dropped.
    if (!data)
    {
        return;
    }
    if (state_ == NotificationsDisabled)
    {
        // The emitter is recorded even when nobody subscribed to the event.
        collected_.insert(data->EmitterONo);
        return;
    }
    OCAModel::OcaEvent const key{data->EmitterONo, data->EventID};
    DeliveryList subscribers;
    {
        std::lock_guard const lock(mutex_);
        auto const found = subscriptions_.find(key);
        if (found == subscriptions_.end())
        {
            return;
        }
        // The copy lets handlers run without the lock held.
        subscribers.assign(found->second.begin(), found->second.end());
    }
    for (auto const& subscriber : subscribers)
    {
        if (auto const handler = subscriber.handler.lock())
        {
            handler->OnEvent(subscriber.context, event);
        }
    }
    // The lock is taken again and the event looked up anew, since the map may have changed during
    // delivery.
    std::lock_guard const lock(mutex_);
    auto const found = subscriptions_.find(key);
    if (found == subscriptions_.end())
    {
        return;
    }
    // Handlers that expired before or during delivery are removed, and the event goes when none
    // remain.
    std::erase_if(found->second, [](Subscriber const& subscriber) { return subscriber.handler.expired(); });
    if (found->second.empty())
    {
        subscriptions_.erase(found);
    }
}

VellSubscriptionManager::SubscriberList::iterator
VellSubscriptionManager::FindSubscriberEntry(SubscriberList& list,
                                             std::shared_ptr<OCAModel::IOcaEventHandler> const& handler)
{
    auto entry = list.begin();
    while (entry != list.end())
    {
        if (entry->handler.expired())
        {
            entry = list.erase(entry);
            continue;
        }
        // An entry that expires between the two tests matches a null handler.
        if (entry->handler.lock() == handler)
        {
            return entry;
        }
        ++entry;
    }
    // Returns end when the handler is not in the list.
    return entry;
}

std::size_t VellSubscriptionManager::GetEventCount() const
{
    std::lock_guard const lock(mutex_);
    return subscriptions_.size();
}

std::size_t VellSubscriptionManager::GetEntryCount(OCAModel::OcaEvent const& event) const
{
    std::lock_guard const lock(mutex_);
    auto const found = subscriptions_.find(event);
    // An unknown event counts 0; the count may include handlers that expired but have not been
    // pruned yet.
    return found == subscriptions_.end() ? 0 : found->second.size();
}
} // namespace VellExtension
