#include <NTAL/Properties/Detail/NeskOcaJSONRules.h>

#include <NTAL/Base/MemberRefusal.h>

#include <Serialization/JSONText.h>

#include <stdexcept>

namespace NTAL::Detail
{
namespace
{
// What each rule takes, as its refusal says it.
constexpr char const* kText = "a string";
constexpr char const* kBoolean = "a boolean, a number within the range of a 64-bit integer, or a string";
constexpr char const* kNumber = "a number, or a string that begins with one, within the range of a 32-bit float";
constexpr char const* kInteger =
    "an integer within the range of a 64-bit integer, or a string that begins with an unsigned decimal number";

// Runs a conversion; what it cannot convert (the JSON library's type error,
// the text conversions' invalid argument and out of range) is refused.
template <typename Conversion>
auto Converted(std::string const& key, char const* expected, nlohmann::json const& value, Conversion&& convert)
{
    try
    {
        return convert();
    }
    catch (nlohmann::json::type_error const&)
    {
        RefuseMember(key, expected, value);
    }
    catch (std::invalid_argument const&)
    {
        RefuseMember(key, expected, value);
    }
    catch (std::out_of_range const&)
    {
        RefuseMember(key, expected, value);
    }
}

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

std::string TextRule(std::string const& key, nlohmann::json const& value)
{
    return Converted(key, kText, value, [&] { return value.get<std::string>(); });
}

bool BooleanRule(std::string const& key, nlohmann::json const& value)
{
    return Converted(key, kBoolean, value, [&] {
        if (value.is_string())
        {
            return value.get_ref<std::string const&>() == "true";
        }
        if (value.is_boolean())
        {
            return value.get<bool>();
        }
        return LowBits(value) != 0;
    });
}

float NumberRule(std::string const& key, nlohmann::json const& value)
{
    return Converted(key, kNumber, value, [&] {
        if (value.is_string())
        {
            return std::stof(value.get_ref<std::string const&>());
        }
        return Serialization::GetNumber<float>(value);
    });
}

std::uint32_t IntegerRule(std::string const& key, nlohmann::json const& value)
{
    return Converted(key, kInteger, value, [&] {
        if (value.is_string())
        {
            return static_cast<std::uint32_t>(std::stoul(value.get_ref<std::string const&>(), nullptr, 10));
        }
        return LowBits(value);
    });
}
} // namespace NTAL::Detail
