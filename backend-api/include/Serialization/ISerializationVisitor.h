#pragma once

// A visitor knows the JSON form of one kind of object. ToJSON builds the JSON
// of an object; FromJSON applies a JSON value to an object. Visitors hold no
// state: the visitor factory (VisitorFactory.h) makes one on the stack for each
// use. A visitor first converts the object to the interface it serves with a
// checked conversion, which throws std::bad_cast for an object of another
// type; the serializer and deserializer report that as
// JSONSerializerException WrongObject.
//
// Visitors that need the JSON of a nested object ask the serializer they were
// given for a fresh one (CreateSerializer), so a serializer that overrides
// CreateSerializer also controls how nested objects come out.

#include <nlohmann/json_fwd.hpp>

namespace Common
{
class IJSONDeserializer;
class IJSONObject;
class IJSONSerializer;
} // namespace Common

namespace Serialization
{
class ISerializationVisitor
{
public:
    virtual nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) = 0;
    virtual void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                          nlohmann::json const& value) = 0;

protected:
    // Visitors live on the stack only; nobody deletes one through this base.
    ~ISerializationVisitor() = default;
};
} // namespace Serialization
