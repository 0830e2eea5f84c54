#pragma once

// What frames and channels share as emitters of the adaptation layer's
// events: the event sink they send to and the keys whose OCA objects they
// watch for changes (through their NTALDeviceInstanceEventProxy). Each
// operation takes the device's recursive mutex.

#include <memory>
#include <string>

namespace Common
{
class IEventHandler;
}

namespace NTAL
{
class INTALEventEmitter
{
public:
    virtual ~INTALEventEmitter() = default;

    // Replaces the sink.
    virtual void SetEventSink(std::weak_ptr<Common::IEventHandler> const& sink) = 0;
    // Subscribes the property change of the key's wrapper.
    virtual void AddSubscription(std::string const& key) = 0;
    // Withdraws that subscription.
    virtual void RemoveSubscription(std::string const& key) = 0;
};
} // namespace NTAL
