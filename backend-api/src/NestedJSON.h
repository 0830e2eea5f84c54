#pragma once

// Helpers shared by the visitors' sources.

#include <Common/IJSONObject.h>
#include <Common/IJSONSerializer.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace Serialization
{
// The JSON of a nested object, made by a fresh serializer from the one the
// visitor was given.
inline nlohmann::json SerializeNested(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    std::shared_ptr<Common::IJSONSerializer> const nested = serializer.CreateSerializer();
    nested->Serialize(object);
    return nested->GetJSON();
}
} // namespace Serialization
