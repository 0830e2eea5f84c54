#pragma once

// Writes the JSON value a deserializer was made over into objects. Put fills
// one object; CreateDeserializer makes a deserializer over another value, for
// nested objects.

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace Common
{
class IJSONObject;

class IJSONDeserializer
{
public:
    virtual void Put(IJSONObject& object) = 0;
    virtual std::shared_ptr<IJSONDeserializer> CreateDeserializer(nlohmann::json const& value) = 0;

    virtual ~IJSONDeserializer() = default;
};
} // namespace Common
