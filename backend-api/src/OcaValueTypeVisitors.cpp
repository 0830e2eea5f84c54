/*
 * Serializes the plain OCA value types (manager descriptors, ports, class and object
 * identifications, versions and event IDs) as JSON objects. The port's ID and the object
 * identification's class identification are nested through fresh serializers. All of them except
 * the event ID refuse to be written, and the event ID is filled in place member by member from the
 * body.
 */
#include <Serialization/OcaValueTypeVisitors.h>

#include "NestedJSON.h"

#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>

#include <OCAModel/OcaDescriptors.h>
#include <OCAModel/OcaIdentifiers.h>
#include <OCAModel/OcaPorts.h>

#include <nlohmann/json.hpp>

#include <string>

namespace Serialization
{
using nlohmann::json;

namespace
{
[[noreturn]] void ThrowReadOnly()
{
    // ReadOnly maps to NotAllowed in CodeOfSerializerKind, so writing one of these values is
    // refused rather than reported as a bad request.
    throw JSONSerializerException(JSONSerializerException::ReadOnly);
}
} // namespace

json OcaManagerDescriptorVisitor::ToJSON(Common::IJSONSerializer&, Common::IJSONObject const& object)
{
    // The cast takes a copy of the descriptor; a value of another type throws std::bad_cast, which
    // the serializer turns into WrongObject.
    OCAModel::OcaManagerDescriptor const descriptor = dynamic_cast<OCAModel::OcaManagerDescriptor const&>(object);
    json result;
    result["ObjectNumber"] = descriptor.ObjectNumber;
    result["Name"] = descriptor.Name;
    result["ClassID"] = descriptor.ClassID;
    result["ClassVersion"] = descriptor.ClassVersion;
    return result;
}

void OcaManagerDescriptorVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject&, json const&)
{
    ThrowReadOnly();
}

json OcaPortVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    OCAModel::OcaPort const port = dynamic_cast<OCAModel::OcaPort const&>(object);
    json result;
    result["Owner"] = port.Owner;
    // ID is nested via SerializeNested, so it takes the JSON its own type's visitor produces
    // rather than flat members.
    result["ID"] = SerializeNested(serializer, port.ID);
    result["Name"] = port.Name;
    return result;
}

void OcaPortVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject&, json const&)
{
    ThrowReadOnly();
}

json OcaClassIdentificationVisitor::ToJSON(Common::IJSONSerializer&, Common::IJSONObject const& object)
{
    OCAModel::OcaClassIdentification const identification =
        dynamic_cast<OCAModel::OcaClassIdentification const&>(object);
    json result;
    result["ClassID"] = identification.ClassID;
    // The key is ClassVersionNumber here, whereas OcaRootVisitor and OcaManagerDescriptorVisitor
    // write ClassVersion.
    result["ClassVersionNumber"] = identification.ClassVersion;
    return result;
}

void OcaClassIdentificationVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject&, json const&)
{
    ThrowReadOnly();
}

json OcaObjectIdentificationVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    OCAModel::OcaObjectIdentification const identification =
        dynamic_cast<OCAModel::OcaObjectIdentification const&>(object);
    json result;
    result["ONo"] = identification.ONo;
    result["ClassIdentification"] = SerializeNested(serializer, identification.ClassIdentification);
    return result;
}

void OcaObjectIdentificationVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject&, json const&)
{
    ThrowReadOnly();
}

json OcaVersionVisitor::ToJSON(Common::IJSONSerializer&, Common::IJSONObject const& object)
{
    OCAModel::OcaVersion const version = dynamic_cast<OCAModel::OcaVersion const&>(object);
    json result;
    // A version without a component name serializes as null (a default json), so the firmware
    // manager's Versions can hold null entries.
    if (!version.ComponentName.empty())
    {
        result["Major"] = version.Major;
        result["Minor"] = version.Minor;
        result["Build"] = version.Build;
        result["Component"] = version.ComponentName;
    }
    return result;
}

void OcaVersionVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject&, json const&)
{
    ThrowReadOnly();
}

json OcaEventIDVisitor::ToJSON(Common::IJSONSerializer&, Common::IJSONObject const& object)
{
    OCAModel::OcaEventID const eventID = dynamic_cast<OCAModel::OcaEventID const&>(object);
    json result;
    result["DefLevel"] = eventID.DefLevel;
    result["EventIndex"] = eventID.EventIndex;
    return result;
}

void OcaEventIDVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject& object, json const& value)
{
    // Unlike the other value types, the event ID is written to, in place.
    auto& eventID = dynamic_cast<OCAModel::OcaEventID&>(object);
    // A body that is no object throws the same type_error as OcaPowerManagerVisitor does, answered
    // as BadRequest.
    if (!value.is_object())
    {
        throw json::type_error::create(305, std::string("cannot use operator[] with a string argument with ") +
                                                value.type_name(),
                                       &value);
    }
    // A member the body leaves out keeps the value the event ID holds: an
    // unsubscription names no event at all ("{}").
    if (auto const defLevel = value.find("DefLevel"); defLevel != value.end())
    {
        // DefLevel is assigned before EventIndex is read, so if reading EventIndex throws, the new
        // DefLevel stays; {"EventIndex": 3} alone keeps the old DefLevel.
        eventID.DefLevel = GetNumber<std::uint16_t>(*defLevel);
    }
    if (auto const eventIndex = value.find("EventIndex"); eventIndex != value.end())
    {
        eventID.EventIndex = GetNumber<std::uint16_t>(*eventIndex);
    }
}
} // namespace Serialization
