/*
 * Shared stored-form helpers for the string sensor and the string actuator. AddStringValue writes
 * the text and its maximum length. ReadStringValue reads the text into a local and passes it to
 * the property's Set only when ReadStored reports that it found the key.
 */
#pragma once

// The stored value keys that the string sensor and actuator share.

#include <VellExtension/Items/Detail/StoredValue.h>
#include <VellExtension/Items/VellProperty.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace VellExtension::Detail
{
inline void AddStringValue(nlohmann::json& stored, std::string const& text, std::uint16_t maxLen)
{
    stored["String"] = text;
    stored["MaxLen"] = maxLen;
}

inline void ReadStringValue(nlohmann::json const& stored, VellProperty<std::string>& text, std::uint16_t& maxLen)
{
    std::string recalled;
    if (ReadStored(stored, "String", recalled))
    {
        text.Set(recalled);
    }
    ReadStored(stored, "MaxLen", maxLen);
}
} // namespace VellExtension::Detail
