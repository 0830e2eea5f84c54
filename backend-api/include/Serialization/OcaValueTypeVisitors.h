#pragma once

// Visitors of the OCA value types that appear inside other documents. All but
// the event ID are read-only: their FromJSON throws JSONSerializerException
// ReadOnly without reading the JSON.
//   manager descriptor      "ObjectNumber", "Name", "ClassID", "ClassVersion"
//   class identification    "ClassID", "ClassVersionNumber"
//   object identification   "ONo", "ClassIdentification" (nested)
//   version                 "Major", "Minor", "Build", "Component"; null when
//                           the component name is empty
//   port                    "Owner", "ID" (nested), "Name". A port ID has no
//                           visitor of its own: the factory hands it to the
//                           port visitor, which rejects it (WrongObject), so
//                           no port can be serialized. No object reports any.
//   event ID                "DefLevel", "EventIndex"; FromJSON reads both
//                           from a JSON object as 16-bit numbers; an absent
//                           member keeps the value the event ID holds.

#include <Serialization/ISerializationVisitor.h>

namespace Serialization
{
class OcaManagerDescriptorVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaPortVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaClassIdentificationVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaObjectIdentificationVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaVersionVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaEventIDVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};
} // namespace Serialization
