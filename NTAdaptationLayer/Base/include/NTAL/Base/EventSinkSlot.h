#pragma once

// The adaptation layer's one event sink: the forwarder (a weak
// Common::IEventHandler) of the most recently attached "ntal" event stream,
// or none. The model adapter owns the slot and gives it to every frame it
// makes, which gives it to its channels; they read it each time they send. So
// a stream attaches and withdraws with one store, waiting for no job of the
// adapter and no device (a busy amplifier's lock), and every event raised
// after the attachment reaches the stream.
//
// Its mutex is a leaf: held only while the reference is copied in or out.

#include <memory>
#include <mutex>

namespace Common
{
class IEventHandler;
}

namespace NTAL
{
class EventSinkSlot
{
public:
    EventSinkSlot() = default;
    // A slot with `sink` attached (tests, and emitters made on their own).
    explicit EventSinkSlot(std::weak_ptr<Common::IEventHandler> sink);

    EventSinkSlot(EventSinkSlot const&) = delete;
    EventSinkSlot& operator=(EventSinkSlot const&) = delete;

    // `sink` has the layer's events from now on, in place of any other.
    void Attach(std::weak_ptr<Common::IEventHandler> const& sink);
    // Empties the slot when `sink` is the one attached, or when both have
    // gone; the withdrawal of a stream that is no longer the newest changes
    // nothing.
    void Withdraw(std::weak_ptr<Common::IEventHandler> const& sink);
    // The sink attached now; empty (or expired) without a stream.
    std::weak_ptr<Common::IEventHandler> Current() const;
    // The same of an emitter's slot, which is null until it is given one.
    static std::weak_ptr<Common::IEventHandler> CurrentOf(std::shared_ptr<EventSinkSlot const> const& slot);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<Common::IEventHandler> sink_;
};
} // namespace NTAL
