/*
 * Pure interface for a float setting: the server reads it together with both its limits in one
 * call and writes it as a single value.
 */
#pragma once

// A floating-point setting with limits.

#include <OCAModel/IOcaBasicActuator.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaFloat32Actuator : public IOcaBasicActuator
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.1.1.1.10, version 1.
    IOcaFloat32Actuator() : IOcaBasicActuator({1, 1, 1, 1, 10}, 1) {}
    IOcaFloat32Actuator(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicActuator(std::move(classID), classVersion)
    {
    }

    // Fills the value and both limits in one call, and writes them only when the status is
    // success.
    virtual OcaStatus GetSetting(float& setting, float& minSetting, float& maxSetting) = 0;
    // Takes the value alone; no operation here changes the limits.
    virtual OcaStatus SetSetting(float const& setting) = 0;
};
} // namespace OCAModel
