#pragma once

// The serializer: holds one JSON value, null when made. Serialize picks the
// object's visitor (VisitorFactory.h) and replaces the held value with the
// visitor's result; a failure leaves the held value as it was. A
// std::bad_cast from a visitor becomes JSONSerializerException WrongObject;
// other exceptions pass unchanged. Objects in the value keep their keys in
// ascending byte order. One thread at a time.

#include <Common/IJSONSerializer.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace Serialization
{
class JSONSerializer : public Common::IJSONSerializer
{
public:
    nlohmann::json GetJSON() const override;
    // Moves the held value out (null is left behind): for callers that are
    // done with the serializer and need no copy.
    nlohmann::json TakeJSON();
    // A new, empty JSONSerializer.
    std::shared_ptr<Common::IJSONSerializer> CreateSerializer() override;
    void Serialize(Common::IJSONObject const& object) override;

private:
    nlohmann::json json_;
};
} // namespace Serialization
