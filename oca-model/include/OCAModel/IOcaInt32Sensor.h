#pragma once

// A signed 32-bit reading with limits. Known to the server only; no object of
// the program implements it, so it has no identity of its own.

#include <OCAModel/IOcaBasicSensor.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaInt32Sensor : public IOcaBasicSensor
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    IOcaInt32Sensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicSensor(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetReading(std::int32_t& reading, std::int32_t& minReading, std::int32_t& maxReading) = 0;
};
} // namespace OCAModel
