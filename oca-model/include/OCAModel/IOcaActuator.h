/*
 * Adds no operations of its own; it only forwards the class identity that a subclass supplies up
 * to IOcaWorker.
 */
#pragma once

// Base of the actuators.

#include <OCAModel/IOcaWorker.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaActuator : public IOcaWorker
{
public:
    IOcaActuator(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaWorker(std::move(classID), classVersion)
    {
    }
};
} // namespace OCAModel
