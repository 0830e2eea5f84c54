#pragma once

// Numbers in a legacy record. Every value of the older product's records is
// a JSON string; its number is read from the leading part of the text after
// leading white space (the text "12.5 A" gives 12.5), as the C library reads
// it, so "1e20", "inf" and "nan" are numbers too. A value that is no JSON
// string fails with the JSON library's type_error. Pure functions.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace VellExtension::NeskImport
{
// The float the text begins with; none for a text that does not begin with a
// number or whose number lies outside the float range.
std::optional<float> ReadFloat(nlohmann::json const& value);

// The base-10 integer the text begins with; none for a text that does not
// begin with one or whose integer does not fit 64 bits.
std::optional<std::int64_t> ReadInteger(nlohmann::json const& value);

// Whether a whole number computed in double precision (infinite or NaN
// included) can be narrowed to a 32-bit signed integer.
bool FitsInt32(double wholeNumber);
} // namespace VellExtension::NeskImport
