#pragma once

// The package's Timestamp text: UTC as "%Y-%m-%dT%H:%M:%S%z" gives it, for
// example 2024-03-05T14:07:09+0000. Neither direction depends on the local
// time zone.

#include <cstdint>
#include <optional>
#include <string>

namespace Common
{
// Seconds since 1970-01-01 UTC as the package text. Instants outside the
// years 0000 to 9999 are clamped to the nearest one inside.
std::string FormatProjectTimestamp(std::int64_t seconds);

// The UTC instant a text of exactly that form denotes (any offset of "+" or
// "-" and four digits is applied); empty for any other text or a date or time
// out of range.
std::optional<std::int64_t> ParseProjectTimestamp(std::string const& text);
} // namespace Common
