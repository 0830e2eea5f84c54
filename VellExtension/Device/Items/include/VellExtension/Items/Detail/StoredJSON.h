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

// The array under `key` of a JSON object, or null when it has none or holds
// null (an empty list either way). Any other value fails as the library's
// conversion to an array does.
inline nlohmann::json const& StoredArray(nlohmann::json const& object, char const* key)
{
    auto const& value = StoredMember(object, key);
    if (!value.is_null() && !value.is_array())
    {
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(),
                                                 &value);
    }
    return value;
}

// Whether a stored entry's "ClassID" names the role; an entry that is not an
// object fails as StoredMember does, a "ClassID" that is not a text names
// nothing.
inline bool StoredEntryNames(nlohmann::json const& entry, std::string const& role)
{
    auto const& classID = StoredMember(entry, "ClassID");
    return classID.is_string() && classID.get_ref<std::string const&>() == role;
}

// Hands each entry of a stored list (null or an array, as StoredArray gives
// it) to the first item whose role the entry's "ClassID" names; null entries
// and entries naming no item are passed over.
template <typename Items, typename Apply>
void ApplyStoredEntries(nlohmann::json const& entries, Items const& items, Apply apply)
{
    if (entries.is_null())
    {
        return;
    }
    for (auto const& entry : entries)
    {
        if (entry.is_null())
        {
            continue;
        }
        for (auto const& item : items)
        {
            if (StoredEntryNames(entry, item->GetVellClassID()))
            {
                apply(*item, entry);
                break;
            }
        }
    }
}
} // namespace VellExtension::Detail
