/*
 * Pure interface for a two-state setting: device items implement it, and the server reads and
 * writes the value through one getter and one setter, each answering with an OcaStatus.
 */
#pragma once

// An on/off setting.

#include <OCAModel/IOcaBasicActuator.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaBooleanActuator : public IOcaBasicActuator
{
public:
    // One property ID, which items take by position.
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.1.1.1.1, version 1.
    IOcaBooleanActuator() : IOcaBasicActuator({1, 1, 1, 1, 1}, 1) {}
    IOcaBooleanActuator(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicActuator(std::move(classID), classVersion)
    {
    }

    // Written only when the status is success.
    virtual OcaStatus GetSetting(bool& setting) const = 0;
    virtual OcaStatus SetSetting(bool const& setting) = 0;
};
} // namespace OCAModel
