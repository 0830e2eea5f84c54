#pragma once

// An unsigned 16-bit reading with limits. Known to the server only; no object of
// the program implements it, so it has no identity of its own.

#include <OCAModel/IOcaBasicSensor.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaUint16Sensor : public IOcaBasicSensor
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    IOcaUint16Sensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicSensor(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetReading(std::uint16_t& reading, std::uint16_t& minReading, std::uint16_t& maxReading) = 0;
};
} // namespace OCAModel
