/*
 * Pure interface for a text setting with a length bound reported by GetMaxLen; none of its three
 * operations is const.
 */
#pragma once

// A text setting.

#include <OCAModel/IOcaBasicActuator.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaStringActuator : public IOcaBasicActuator
{
public:
    // Two property IDs in order; items take their properties' IDs from it by position.
    static std::array<OcaPropertyID, 2> const Attributes;

    // Class 1.1.1.1.12, version 1.
    IOcaStringActuator() : IOcaBasicActuator({1, 1, 1, 1, 12}, 1) {}
    IOcaStringActuator(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicActuator(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetSetting(std::string& setting) = 0;
    virtual OcaStatus SetSetting(std::string const& setting) = 0;
    // The bound is a 16-bit value, so it is at most 65535.
    virtual OcaStatus GetMaxLen(std::uint16_t& maxLen) = 0;
};
} // namespace OCAModel
