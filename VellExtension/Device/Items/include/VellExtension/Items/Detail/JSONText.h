#pragma once

// The one way the extension writes JSON: compact (no indentation, no added
// spaces), non-ASCII bytes as they are, and invalid UTF-8 replaced instead of
// failing, so a device's odd name never breaks a store.

#include <nlohmann/json.hpp>

#include <string>

namespace VellExtension
{
inline std::string DumpCompact(nlohmann::json const& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace VellExtension
