#pragma once

// The backend's fan-out of events to handlers. A subscription is an
// identifier (what the handler wants, SubscriptionIdentifiers.h) and a weak
// handler reference: the manager never keeps a handler or an event alive.
// Publish delivers an event to the handlers subscribed under an equal
// identifier. UnsubscribeAll ends every subscription of one handler (an event
// stream that closed). Dispose drops every subscription.

#include <memory>

namespace Common
{
class IEvent;
class IEventHandler;
class ISubscriptionIdentifier;

class ISubscriptionManager
{
public:
    virtual ~ISubscriptionManager() = default;

    virtual void Dispose() = 0;
    virtual void Subscribe(ISubscriptionIdentifier const& identifier,
                           std::weak_ptr<IEventHandler> const& handler) = 0;
    virtual void Unsubscribe(ISubscriptionIdentifier const& identifier,
                             std::weak_ptr<IEventHandler> const& handler) = 0;
    virtual void Publish(ISubscriptionIdentifier const& identifier, std::weak_ptr<IEvent> const& event) = 0;
    virtual void UnsubscribeAll(std::weak_ptr<IEventHandler> const& handler) = 0;
};
} // namespace Common
