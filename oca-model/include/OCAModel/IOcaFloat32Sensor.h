/*
 * Pure, read-only interface: GetReading reports the current float value along with its lower and
 * upper limits in one const call.
 */
#pragma once

// A floating-point reading with limits.

#include <OCAModel/IOcaBasicSensor.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaFloat32Sensor : public IOcaBasicSensor
{
public:
    // One property ID, which items take by position.
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.1.2.1.10, version 1.
    IOcaFloat32Sensor() : IOcaBasicSensor({1, 1, 2, 1, 10}, 1) {}
    IOcaFloat32Sensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicSensor(std::move(classID), classVersion)
    {
    }

    // All three out-parameters are written only when the status is success.
    virtual OcaStatus GetReading(float& reading, float& minReading, float& maxReading) const = 0;
};
} // namespace OCAModel
