/*
 * Abstract sensor interface whose implementations return an unsigned 64-bit reading with its
 * minimum and maximum through out-parameters.
 */
#pragma once

// An unsigned 64-bit reading with limits.

#include <OCAModel/IOcaBasicSensor.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaUint64Sensor : public IOcaBasicSensor
{
public:
    // One property ID, 5.1, defined in OcaTables.cpp.
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.1.2.1.9, version 1.
    IOcaUint64Sensor() : IOcaBasicSensor({1, 1, 2, 1, 9}, 1) {}
    // For derived classes that supply their own class ID.
    IOcaUint64Sensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicSensor(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetReading(std::uint64_t& reading, std::uint64_t& minReading, std::uint64_t& maxReading) = 0;
};
} // namespace OCAModel
