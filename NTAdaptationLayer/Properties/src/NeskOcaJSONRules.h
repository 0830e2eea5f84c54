#pragma once

// The rules by which the actuator wrappers turn a JSON value into the value
// they write (see NTAL/NeskOcaActuatorProperty.h). Numbers are read through
// Serialization::GetNumber, so a number the target cannot hold is the JSON
// library's type error and never an undefined conversion.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <type_traits>

namespace NTAL::Detail
{
std::string TextRule(nlohmann::json const& value);
bool BooleanRule(nlohmann::json const& value);
float NumberRule(nlohmann::json const& value);
// The low 32 bits; the caller cuts them to its width.
std::uint32_t IntegerRule(nlohmann::json const& value);

template <typename Value>
Value FromJSONValue(nlohmann::json const& value)
{
    if constexpr (std::is_same_v<Value, std::string>)
    {
        return TextRule(value);
    }
    else if constexpr (std::is_same_v<Value, bool>)
    {
        return BooleanRule(value);
    }
    else if constexpr (std::is_same_v<Value, float>)
    {
        return NumberRule(value);
    }
    else
    {
        static_assert(std::is_unsigned_v<Value> && sizeof(Value) <= sizeof(std::uint32_t));
        return static_cast<Value>(IntegerRule(value));
    }
}

// Floats widen to double exactly; everything else maps as it is.
template <typename Value>
nlohmann::json ToJSONValue(Value const& value)
{
    if constexpr (std::is_same_v<Value, float>)
    {
        return static_cast<double>(value);
    }
    else
    {
        return value;
    }
}

// {key: value}, as the typed wrappers write it.
template <typename Value>
nlohmann::json Member(std::string const& key, Value const& value)
{
    nlohmann::json result;
    result[key] = ToJSONValue(value);
    return result;
}
} // namespace NTAL::Detail
