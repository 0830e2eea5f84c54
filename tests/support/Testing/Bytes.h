#pragma once

// A stored blob from its text and back: the components store their settings
// as the bytes of a JSON text.

#include <cstdint>
#include <string>
#include <vector>

namespace Testing
{
inline std::vector<std::uint8_t> Bytes(std::string const& text)
{
    return {text.begin(), text.end()};
}

inline std::string Text(std::vector<std::uint8_t> const& bytes)
{
    return {bytes.begin(), bytes.end()};
}
}
