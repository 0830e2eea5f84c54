#pragma once

// A temperature with limits. Known to the server only; no object of the
// program implements it, so it has no identity of its own.

#include <OCAModel/IOcaSensor.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaTemperatureSensor : public IOcaSensor
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    IOcaTemperatureSensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaSensor(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetReading(float& reading, float& minReading, float& maxReading) const = 0;
};
} // namespace OCAModel
