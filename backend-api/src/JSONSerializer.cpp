/*
 * Serialize runs the visitor for the object's type and keeps its JSON in json_, which GetJSON
 * copies and TakeJSON moves out.
 */
#include <Serialization/JSONSerializer.h>

#include <Serialization/ISerializationVisitor.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/VisitorFactory.h>

#include <typeinfo>

namespace Serialization
{
nlohmann::json JSONSerializer::GetJSON() const
{
    return json_;
}

nlohmann::json JSONSerializer::TakeJSON()
{
    nlohmann::json taken = std::move(json_);
    // Resets json_ to null so a later GetJSON returns null rather than a moved-from value.
    json_ = nullptr;
    return taken;
}

std::shared_ptr<Common::IJSONSerializer> JSONSerializer::CreateSerializer()
{
    return std::make_shared<JSONSerializer>();
}

void JSONSerializer::Serialize(Common::IJSONObject const& object)
{
    nlohmann::json result;
    try
    {
        CreateVisitor(object, [&](ISerializationVisitor& visitor) { result = visitor.ToJSON(*this, object); });
    }
    catch (std::bad_cast const&)
    {
        throw JSONSerializerException(JSONSerializerException::WrongObject);
    }
    // Stored only after the visitor finishes, so a throw leaves the previous JSON untouched.
    json_ = std::move(result);
}
} // namespace Serialization
