/*
 * Put has CreateVisitor pick the visitor for the object's type and lets it write the object from
 * the JSON, turning a std::bad_cast into a WrongObject JSONSerializerException.
 */
#include <Serialization/JSONDeserializer.h>

#include <Serialization/ISerializationVisitor.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/VisitorFactory.h>

#include <nlohmann/json.hpp>

#include <typeinfo>

namespace Serialization
{
// Keeps only the address, so the JSON must outlive this deserializer.
JSONDeserializer::JSONDeserializer(nlohmann::json const& value) : value_(&value) {}

void JSONDeserializer::Put(Common::IJSONObject& object)
{
    try
    {
        CreateVisitor(object, [&](ISerializationVisitor& visitor) { visitor.FromJSON(*this, object, *value_); });
    }
    catch (std::bad_cast const&)
    {
        throw JSONSerializerException(JSONSerializerException::WrongObject);
    }
}

std::shared_ptr<Common::IJSONDeserializer> JSONDeserializer::CreateDeserializer(nlohmann::json const& value)
{
    return std::make_shared<JSONDeserializer>(value);
}
} // namespace Serialization
