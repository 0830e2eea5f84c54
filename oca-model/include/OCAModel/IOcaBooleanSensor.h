/*
 * Pure, read-only interface for a two-state value: it has no setter, only GetReading, which
 * answers with an OcaStatus.
 */
#pragma once

// An on/off reading.

#include <OCAModel/IOcaBasicSensor.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaBooleanSensor : public IOcaBasicSensor
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.1.2.1.1, version 1.
    IOcaBooleanSensor() : IOcaBasicSensor({1, 1, 2, 1, 1}, 1) {}
    IOcaBooleanSensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicSensor(std::move(classID), classVersion)
    {
    }

    // Not const, unlike the boolean setting's getter, so an implementation may modify itself while
    // taking a reading.
    virtual OcaStatus GetReading(bool& reading) = 0;
};
} // namespace OCAModel
