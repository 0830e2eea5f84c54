#include "NeskOcaJSONRules.h"

#include <Serialization/JSONText.h>

namespace NTAL::Detail
{
namespace
{
// An integer's low 32 bits; a floating-point number (or a boolean) is first
// read as a 64-bit integer, its fraction dropped.
std::uint32_t LowBits(nlohmann::json const& value)
{
    switch (value.type())
    {
    case nlohmann::json::value_t::number_unsigned:
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    default:
        return static_cast<std::uint32_t>(Serialization::GetNumber<std::int64_t>(value));
    }
}
} // namespace

std::string TextRule(nlohmann::json const& value)
{
    return value.get<std::string>();
}

bool BooleanRule(nlohmann::json const& value)
{
    if (value.is_string())
    {
        return value.get_ref<std::string const&>() == "true";
    }
    if (value.is_boolean())
    {
        return value.get<bool>();
    }
    return LowBits(value) != 0;
}

float NumberRule(nlohmann::json const& value)
{
    if (value.is_string())
    {
        return std::stof(value.get_ref<std::string const&>());
    }
    return Serialization::GetNumber<float>(value);
}

std::uint32_t IntegerRule(nlohmann::json const& value)
{
    if (value.is_string())
    {
        return static_cast<std::uint32_t>(std::stoul(value.get_ref<std::string const&>(), nullptr, 10));
    }
    return LowBits(value);
}
} // namespace NTAL::Detail
