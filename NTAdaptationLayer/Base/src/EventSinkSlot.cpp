/*
 * Holds one weak event sink behind a mutex: Attach replaces it, Withdraw clears it only for the
 * sink it names, and Current copies it out.
 */
#include <NTAL/Base/EventSinkSlot.h>

#include <Common/IEventHandler.h>

#include <utility>

namespace NTAL
{
namespace
{
bool SameHandler(std::weak_ptr<Common::IEventHandler> const& a, std::weak_ptr<Common::IEventHandler> const& b)
{
    // Equal owners rather than equal pointer values, so two expired references can still be
    // matched.
    return !a.owner_before(b) && !b.owner_before(a);
}
} // namespace

EventSinkSlot::EventSinkSlot(std::weak_ptr<Common::IEventHandler> sink) : sink_(std::move(sink)) {}

void EventSinkSlot::Attach(std::weak_ptr<Common::IEventHandler> const& sink)
{
    std::weak_ptr<Common::IEventHandler> replaced;
    std::lock_guard const lock(mutex_);
    // The replaced reference goes after the mutex: the last weak reference
    // of a stream's forwarder frees its control block, nothing more.
    replaced = std::exchange(sink_, sink);
}

void EventSinkSlot::Withdraw(std::weak_ptr<Common::IEventHandler> const& sink)
{
    std::lock_guard const lock(mutex_);
    // An expired slot is cleared by any expired sink; a live slot only by that same, still live
    // sink, so an older stream cannot withdraw the one attached after it.
    bool const withdraw = sink_.expired() ? sink.expired() : SameHandler(sink_, sink) && !sink.expired();
    if (withdraw)
    {
        sink_.reset();
    }
}

std::weak_ptr<Common::IEventHandler> EventSinkSlot::Current() const
{
    std::lock_guard const lock(mutex_);
    return sink_;
}

std::weak_ptr<Common::IEventHandler> EventSinkSlot::CurrentOf(std::shared_ptr<EventSinkSlot const> const& slot)
{
    return slot ? slot->Current() : std::weak_ptr<Common::IEventHandler>();
}
} // namespace NTAL
