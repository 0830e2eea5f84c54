#pragma once

// An event that the server hands to the handlers of an event stream. Events
// are made shared by their publisher and passed on as weak references; a
// handler that needs an event after its OnEvent returns keeps its own shared
// reference. The JSON form of each event class belongs to its visitor.

#include <Common/IJSONObject.h>
#include <Common/IJSONDeserializer.h>
#include <Common/IJSONSerializer.h>

#include <string>

namespace Common
{
class IEvent : public IJSONObject
{
public:
    void Serialize(IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    // The event's name, for example "Device.Event".
    virtual std::string GetName() const = 0;
};
} // namespace Common
