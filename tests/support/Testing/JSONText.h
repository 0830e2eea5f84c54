#pragma once

// The JSON text an object serializes to, as the server writes it.

#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONText.h>

#include <Common/IJSONObject.h>

#include <string>

namespace Testing
{
inline std::string ToText(Common::IJSONObject const& object)
{
    Serialization::JSONSerializer serializer;
    object.Serialize(serializer);
    return Serialization::DumpJSON(serializer.GetJSON());
}
}
