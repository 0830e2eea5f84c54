#pragma once

// What frames and channels share as emitters of the adaptation layer's
// events: the layer's event sink slot they send through (EventSinkSlot.h) and
// the keys whose OCA objects they watch for changes (through their
// NTALDeviceInstanceEventProxy). Each operation takes the device's recursive
// mutex.

#include <memory>
#include <string>

namespace NTAL
{
class EventSinkSlot;

class INTALEventEmitter
{
public:
    virtual ~INTALEventEmitter() = default;

    // Where the events go from now on: the layer's slot, given once, when the
    // emitter is made (a frame passes it to its channels). Which stream, if
    // any, is attached to it changes without the emitter.
    virtual void SetEventSink(std::shared_ptr<EventSinkSlot const> const& slot) = 0;
    // Subscribes the property change of the key's wrapper.
    virtual void AddSubscription(std::string const& key) = 0;
    // Withdraws that subscription.
    virtual void RemoveSubscription(std::string const& key) = 0;
};
} // namespace NTAL
