#pragma once

// Reading the value keys of an item's stored JSON. A stored item without one
// of its value keys keeps its current value; a key of the wrong JSON type
// fails with the JSON library's own type error.
//
// Numbers are converted to the item's field as the library converts them,
// except that a number the field cannot hold (300 or -1 for a byte, 1e30 for
// any integer, 1e39 for a float) fails with a type error instead of wrapping
// or, for a float out of an integer's range, doing what the language leaves
// undefined. The library writes NaN and the infinities as null, and a NaN
// reading or setting is legal, so the float fields read null as absent.

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace VellExtension::Detail
{
// The value under `key`, or null when the object has none (the caller has
// already checked that the document is an object).
inline nlohmann::json const* FindStored(nlohmann::json const& object, char const* key)
{
    auto const found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

template <typename T>
bool FitsField(nlohmann::json const& number)
{
    using Limits = std::numeric_limits<T>;
    if constexpr (std::is_floating_point_v<T>)
    {
        // Integers of any width lie within a float's range.
        if (!number.is_number_float())
        {
            return true;
        }
        auto const value = number.get<double>();
        return !std::isfinite(value) || std::fabs(value) <= static_cast<double>(Limits::max());
    }
    else if (number.is_number_unsigned())
    {
        return number.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
    }
    else if (number.is_number_integer())
    {
        auto const value = number.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>)
        {
            return value >= static_cast<std::int64_t>(Limits::min()) &&
                   value <= static_cast<std::int64_t>(Limits::max());
        }
        else
        {
            return value >= 0 && static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(Limits::max());
        }
    }
    else
    {
        // A fraction is cut towards zero, so anything strictly between one
        // below the lowest and one above the highest value fits; a NaN
        // never does. max() + 1 is a power of two and exact as a double.
        auto const value = number.get<double>();
        auto const above = static_cast<double>(Limits::max()) + 1.0;
        auto const below = static_cast<double>(Limits::min()) - 1.0;
        return value > below && value < above;
    }
}

// The stored value of `key` converted to T, or false when the key is absent
// (or, for a float field, null).
template <typename T>
bool ReadStored(nlohmann::json const& object, char const* key, T& result)
{
    auto const* const value = FindStored(object, key);
    if (value == nullptr || (std::is_floating_point_v<T> && value->is_null()))
    {
        return false;
    }
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
    {
        if (value->is_number() && !FitsField<T>(*value))
        {
            throw nlohmann::json::type_error::create(
                302, std::string("number ") + value->dump() + " does not fit the item's field of key " + key, value);
        }
    }
    result = value->template get<T>();
    return true;
}

// As ReadStored, with null read as absent for a field of any number type:
// the channel items' projects keep their values when a key went null.
template <typename T>
bool ReadStoredOrNull(nlohmann::json const& object, char const* key, T& result)
{
    auto const* const value = FindStored(object, key);
    if (value != nullptr && value->is_null())
    {
        return false;
    }
    return ReadStored(object, key, result);
}
} // namespace VellExtension::Detail
