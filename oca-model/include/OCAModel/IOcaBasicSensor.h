#pragma once

// Base of the sensors of one basic value type.

#include <OCAModel/IOcaSensor.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaBasicSensor : public IOcaSensor
{
public:
    IOcaBasicSensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaSensor(std::move(classID), classVersion)
    {
    }
};
} // namespace OCAModel
