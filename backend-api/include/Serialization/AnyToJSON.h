#pragma once

// JSON of property values held as boost::any (OCA property-changed events).
//
// AnyToJSON<T> gives the JSON of the value when the any holds exactly a T
// (booleans as JSON booleans, signed integers as signed numbers, unsigned
// ones as unsigned numbers, float widened to double, strings as strings),
// and null otherwise.
//
// GetAnyToJSONConverters builds the table of converters by type: bool, signed
// char, short, int, long long, the 64-bit signed type, unsigned char, unsigned
// short, unsigned int, unsigned long long, the 64-bit unsigned type, float,
// double and std::string. An entry whose type is already in the table is
// dropped, so where the 64-bit types are long long and unsigned long long
// their entries fall away. AnyValueToJSON looks a value up in it; a type
// without a converter, and an empty any, give null.

#include <boost/any.hpp>

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <typeindex>

namespace Serialization
{
template <typename T>
nlohmann::json AnyToJSON(boost::any const& value)
{
    nlohmann::json result;
    if (T const* held = boost::any_cast<T>(&value))
    {
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
        {
            result = *held;
        }
        else if constexpr (std::floating_point<T>)
        {
            result = static_cast<double>(*held);
        }
        else if constexpr (std::is_signed_v<T>)
        {
            result = static_cast<std::int64_t>(*held);
        }
        else
        {
            result = static_cast<std::uint64_t>(*held);
        }
    }
    return result;
}

using AnyToJSONConverter = std::function<nlohmann::json(boost::any const&)>;
using AnyToJSONConverters = std::map<std::type_index, AnyToJSONConverter>;

// A new table on each call.
AnyToJSONConverters GetAnyToJSONConverters();

// The value through the table: its converter's result, or null.
nlohmann::json AnyValueToJSON(boost::any const& value);
} // namespace Serialization
