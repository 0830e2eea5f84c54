#pragma once

// Reading numbers and members from JSON and writing JSON as text.
//
// GetNumber reads a JSON number or boolean as T. Any other kind, and a number
// T cannot hold (outside T's range, not finite, or a fraction whose whole
// part is outside T's range), throws the JSON library's type error, never a
// conversion with undefined behaviour. Within range a fraction read into an
// integer type loses its fraction, as the library's own conversion does.
//
// MemberOrNull reads a member of an object: a copy of it (moved out of a
// document it may take), or null when the value is no object or has no such
// member. MergeMembers copies every member
// of `source` into `target`, replacing members of the same name; anything but
// an object adds nothing. Given a document it may take, it moves the members
// over instead, without copying a key or a value; the document is left
// without them.
//
// DumpJSON writes the compact text (no blanks, no line breaks) with object
// keys in ascending byte order. Texts that came from devices may hold
// invalid UTF-8; such bytes come out as U+FFFD instead of failing the dump.

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace Serialization
{
namespace Detail
{
[[noreturn]] void ThrowNumberOutOfRange(nlohmann::json const& value);
[[noreturn]] void ThrowNotANumber(nlohmann::json const& value);
} // namespace Detail

template <typename T>
    requires((std::integral<T> && !std::same_as<T, bool>) || std::floating_point<T>)
T GetNumber(nlohmann::json const& value)
{
    using Limits = std::numeric_limits<T>;
    switch (value.type())
    {
    case nlohmann::json::value_t::boolean:
        return static_cast<T>(value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    {
        if constexpr (std::floating_point<T>)
        {
            // Every 64-bit integer lies within the range of float and double.
            return value.is_number_unsigned() ? static_cast<T>(value.get<std::uint64_t>())
                                              : static_cast<T>(value.get<std::int64_t>());
        }
        else
        {
            bool const inRange = value.is_number_unsigned() ? std::in_range<T>(value.get<std::uint64_t>())
                                                            : std::in_range<T>(value.get<std::int64_t>());
            if (!inRange)
            {
                Detail::ThrowNumberOutOfRange(value);
            }
            return value.is_number_unsigned() ? static_cast<T>(value.get<std::uint64_t>())
                                              : static_cast<T>(value.get<std::int64_t>());
        }
    }
    case nlohmann::json::value_t::number_float:
    {
        double const number = value.get<double>();
        if (!std::isfinite(number))
        {
            Detail::ThrowNumberOutOfRange(value);
        }
        if constexpr (std::floating_point<T>)
        {
            if (std::fabs(number) > static_cast<double>(Limits::max()))
            {
                Detail::ThrowNumberOutOfRange(value);
            }
            return static_cast<T>(number);
        }
        else
        {
            // The limits are powers of two (or 0), exact in a double.
            double const whole = std::trunc(number);
            if (whole < static_cast<double>(Limits::min()) || whole >= std::ldexp(1.0, Limits::digits))
            {
                Detail::ThrowNumberOutOfRange(value);
            }
            return static_cast<T>(whole);
        }
    }
    default:
        Detail::ThrowNotANumber(value);
    }
}

inline nlohmann::json MemberOrNull(nlohmann::json const& document, std::string const& key)
{
    if (!document.is_object())
    {
        return nullptr;
    }
    auto const found = document.find(key);
    return found == document.end() ? nlohmann::json() : *found;
}

inline nlohmann::json MemberOrNull(nlohmann::json&& document, std::string const& key)
{
    if (!document.is_object())
    {
        return nullptr;
    }
    auto const found = document.find(key);
    return found == document.end() ? nlohmann::json() : std::move(*found);
}

inline void MergeMembers(nlohmann::json& target, nlohmann::json const& source)
{
    if (source.is_object())
    {
        target.update(source);
    }
}

inline void MergeMembers(nlohmann::json& target, nlohmann::json&& source)
{
    if (!source.is_object())
    {
        return;
    }
    if (!target.is_object())
    {
        // As update does: null becomes an object, anything else is refused.
        target.update(nlohmann::json::object());
    }
    auto& members = target.get_ref<nlohmann::json::object_t&>();
    auto& taken = source.get_ref<nlohmann::json::object_t&>();
    while (!taken.empty())
    {
        auto result = members.insert(taken.extract(taken.begin()));
        if (!result.inserted)
        {
            result.position->second = std::move(result.node.mapped());
        }
    }
}

std::string DumpJSON(nlohmann::json const& value);
} // namespace Serialization
