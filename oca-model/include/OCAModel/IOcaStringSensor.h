#pragma once

// A text reading.

#include <OCAModel/IOcaBasicSensor.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaStringSensor : public IOcaBasicSensor
{
public:
    static std::array<OcaPropertyID, 2> const Attributes;

    // Class 1.1.2.1.12, version 1.
    IOcaStringSensor() : IOcaBasicSensor({1, 1, 2, 1, 12}, 1) {}
    IOcaStringSensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicSensor(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetString(std::string& reading) = 0;
    virtual OcaStatus GetMaxLen(std::uint16_t& maxLen) = 0;
    // Not used by the program; implementations answer NotImplemented.
    virtual OcaStatus SetMaxLen(std::uint16_t const& maxLen) = 0;
};
} // namespace OCAModel
