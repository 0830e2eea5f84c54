#pragma once

// Turns objects into JSON. Serialize adds the JSON of one object to the value
// produced so far; GetJSON returns a copy of that value. CreateSerializer
// makes a fresh, empty serializer of the same kind, for nested objects.

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace Common
{
class IJSONObject;

class IJSONSerializer
{
public:
    virtual nlohmann::json GetJSON() const = 0;
    virtual std::shared_ptr<IJSONSerializer> CreateSerializer() = 0;
    virtual void Serialize(IJSONObject const& object) = 0;

    virtual ~IJSONSerializer() = default;
};
} // namespace Common
