#pragma once

// Base of the actuators of one basic value type.

#include <OCAModel/IOcaActuator.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaBasicActuator : public IOcaActuator
{
public:
    IOcaBasicActuator(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaActuator(std::move(classID), classVersion)
    {
    }
};
} // namespace OCAModel
