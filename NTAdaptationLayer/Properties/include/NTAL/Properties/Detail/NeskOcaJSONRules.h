#pragma once

// The rules by which the actuator wrappers turn a JSON value into the value
// they write (see NTAL/Properties/NeskOcaActuatorProperty.h); the frame checks
// a new frame's body by the same rules before anything is made. Numbers are read through
// Serialization::GetNumber, so a number the target cannot hold is refused and
// never an undefined conversion. A value a rule refuses is a
// BadRequestException naming the wrapper's key and what the rule takes
// (MemberRefusal.h).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <type_traits>

namespace NTAL::Detail
{
// Each takes the key the value stands under, for the refusal's text.
std::string TextRule(std::string const& key, nlohmann::json const& value);
bool BooleanRule(std::string const& key, nlohmann::json const& value);
float NumberRule(std::string const& key, nlohmann::json const& value);
// The low 32 bits; the caller cuts them to its width.
std::uint32_t IntegerRule(std::string const& key, nlohmann::json const& value);

template <typename Value>
Value FromJSONValue(std::string const& key, nlohmann::json const& value)
{
    if constexpr (std::is_same_v<Value, std::string>)
    {
        return TextRule(key, value);
    }
    else if constexpr (std::is_same_v<Value, bool>)
    {
        return BooleanRule(key, value);
    }
    else if constexpr (std::is_same_v<Value, float>)
    {
        return NumberRule(key, value);
    }
    else
    {
        static_assert(std::is_unsigned_v<Value> && sizeof(Value) <= sizeof(std::uint32_t));
        return static_cast<Value>(IntegerRule(key, value));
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
