#pragma once

// Numbers of impedance sweeps as the history stores them and the CSV report
// writes them: fixed notation with exactly one digit after the point
// ("10.0", "-1.3"; "nan" and "inf" for values that are none), whatever the
// process's locale.

#include <charconv>
#include <string>

namespace NTAL
{
inline void AppendOneDecimal(std::string& text, double value)
{
    char buffer[400]; // the longest double in fixed notation has 309 digits
    auto const written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    text.append(buffer, written.ptr);
}

inline std::string OneDecimal(double value)
{
    std::string text;
    AppendOneDecimal(text, value);
    return text;
}
} // namespace NTAL
