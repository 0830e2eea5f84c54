/*
 * Pure interface that derives directly from IOcaActuator rather than the basic actuator branch.
 * The frequency is read together with its limits and written as a single value.
 */
#pragma once

// A frequency in Hz with limits.

#include <OCAModel/IOcaActuator.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaFrequencyActuator : public IOcaActuator
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.1.1.8, version 1.
    IOcaFrequencyActuator() : IOcaActuator({1, 1, 1, 8}, 1) {}
    IOcaFrequencyActuator(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaActuator(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetFrequency(float& frequency, float& minFrequency, float& maxFrequency) const = 0;
    // Takes only the new frequency; the limits come back only through GetFrequency.
    virtual OcaStatus SetFrequency(float const& frequency) = 0;
};
} // namespace OCAModel
