#pragma once

// Reading an item's stored JSON. A document of the wrong shape fails with the
// JSON library's own type errors, which the device's recall passes on.

#include <nlohmann/json.hpp>

#include <string>

namespace VellExtension::Detail
{
// The value under `key` of a JSON object, or null when it has none. A value
// that is not an object fails as the library's lookup of a key does.
inline nlohmann::json const& StoredMember(nlohmann::json const& object, char const* key)
{
    static nlohmann::json const absent;
    if (!object.is_object())
    {
        throw nlohmann::json::type_error::create(
            305, std::string("cannot use operator[] with a string argument with ") + object.type_name(), &object);
    }
    auto const found = object.find(key);
    return found == object.end() ? absent : *found;
}
} // namespace VellExtension::Detail
