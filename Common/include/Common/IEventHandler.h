#pragma once

// Receives the events of its subscriptions (see ISubscriptionManager). Called
// on the publishing thread, without the subscription manager's lock; the
// event is only guaranteed to live for the duration of the call.

#include <memory>

namespace Common
{
class IEvent;

class IEventHandler
{
public:
    virtual void OnEvent(std::weak_ptr<IEvent> const& event) = 0;

    virtual ~IEventHandler() = default;
};
} // namespace Common
