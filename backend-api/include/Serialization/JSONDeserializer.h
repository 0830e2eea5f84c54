#pragma once

// The deserializer: applies a JSON value to objects. It points at the value
// rather than copying it, so whoever makes it keeps the value alive while the
// deserializer is used, and Put applies the value as it is at that time. Put
// picks the object's visitor (VisitorFactory.h) and calls its FromJSON; a
// std::bad_cast from a visitor becomes JSONSerializerException WrongObject,
// other exceptions (the JSON library's type errors among them) pass
// unchanged. A visitor may have called some of the object's setters before a
// later check fails.

#include <Common/IJSONDeserializer.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace Serialization
{
class JSONDeserializer : public Common::IJSONDeserializer
{
public:
    explicit JSONDeserializer(nlohmann::json const& value);

    void Put(Common::IJSONObject& object) override;
    // A new JSONDeserializer over value, which the caller keeps alive.
    std::shared_ptr<Common::IJSONDeserializer> CreateDeserializer(nlohmann::json const& value) override;

private:
    nlohmann::json const* value_;
};
} // namespace Serialization
