#pragma once

// Visitors of the server's events, for the event streams. Each adds its
// members to those of its base:
//   event                      "EventName"
//   device-manager event       "UUID" (the device ID)
//   discovery event            "Status": "found", or "lost" for status 0
//   update event               nothing more
//   device-instance event      "UUID" (the instance ID), "ObjectNumber"
//                              (the emitter), "EventID" {"DefLevel",
//                              "EventIndex"} and, for the property-changed
//                              event 1.1, "Data" {"PropertyID" {"DefLevel",
//                              "PropertyIndex"}, "PropertyKey",
//                              "PropertyValue"} with the values through
//                              AnyValueToJSON (AnyToJSON.h)
// The activation event has no visitor of its own: it gets the device-manager
// event's members. A device-instance event whose OCA data is gone fails with
// JSONSerializerException WrongObject. Events are never read from JSON:
// FromJSON throws ReadOnly.

#include <Serialization/ISerializationVisitor.h>

namespace Serialization
{
class IEventVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class IDeviceManagerEventVisitor : public IEventVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class IDeviceManagerDeviceDiscoveryEventVisitor : public IDeviceManagerEventVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class IDeviceManagerDeviceUpdateEventVisitor : public IDeviceManagerEventVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class IDeviceInstanceEventVisitor : public IEventVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};
} // namespace Serialization
