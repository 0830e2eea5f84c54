#pragma once

// Visitors of the OCA managers. All start with the root keys (see
// OcaObjectVisitors.h).
//   manager           nothing more; FromJSON makes the root's identity checks
//   device manager    "SerialNumber" (null on failure), "ModelDescription"
//                     (object or null), "Managers" (left out on failure);
//                     FromJSON makes the identity checks
//   firmware manager  "Versions" (each version through a fresh serializer;
//                     an empty array on failure); FromJSON only checks the
//                     object's type
//   power manager     "State" (left out on failure); FromJSON sets the state
//                     from "State": any number or boolean an int can hold,
//                     whose low 8 bits are the state (257 sets 1). Without
//                     "State" nothing changes. No identity checks. A state
//                     the manager refuses raises SetterRefusedException, as
//                     the workers' setters do.

#include <Serialization/OcaObjectVisitors.h>

namespace Serialization
{
class OcaManagerVisitor : public OcaRootVisitor
{
};

class OcaDeviceManagerVisitor : public OcaRootVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class OcaFirmwareManagerVisitor : public OcaManagerVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaPowerManagerVisitor : public OcaManagerVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};
} // namespace Serialization
