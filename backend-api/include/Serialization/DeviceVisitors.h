#pragma once

// Visitors of devices and device instances: the only visitors that ask the
// device layer (through the global backend) rather than the object alone.
//   device            "UUID" (the device ID) and "State", the word for the
//                     device manager's state of the device: "unmanaged",
//                     "virtual", "offline", "outofsync", "insync", or
//                     "notready" for any other state
//   device instance   "UUID" (the instance ID) and "Classification":
//                     "Active", "Incoming" or "Unclassified"
// A device unknown to the device manager, an instance no device holds, or an
// instance its device has no entry for fails with JSONSerializerException
// NotFound; an object of another type with WrongObject. Neither is written
// from JSON: FromJSON throws ReadOnly. The visitors take no lock themselves;
// the device manager and the device take their own.

#include <Serialization/ISerializationVisitor.h>

namespace Serialization
{
class IDeviceVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaDeviceInstanceVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};
} // namespace Serialization
