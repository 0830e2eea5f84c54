/*
 * Pure interface that derives directly from IOcaSensor rather than the basic sensor branch.
 * GetReading returns the level and both limits together in one const call.
 */
#pragma once

// A level in dB with limits.

#include <OCAModel/IOcaSensor.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaLevelSensor : public IOcaSensor
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.1.2.2, version 1.
    IOcaLevelSensor() : IOcaSensor({1, 1, 2, 2}, 1) {}
    IOcaLevelSensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaSensor(std::move(classID), classVersion)
    {
    }

    // The outputs are written only when the status is success.
    virtual OcaStatus GetReading(float& reading, float& minReading, float& maxReading) const = 0;
};
} // namespace OCAModel
