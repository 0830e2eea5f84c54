/*
 * Gives every sensor a const query for the state of its reading, returned as an
 * OcaSensorReadingState.
 */
#pragma once

// Base of the sensors.

#include <OCAModel/IOcaWorker.h>
#include <OCAModel/OcaEnums.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaSensor : public IOcaWorker
{
public:
    // One property ID, which items take by position.
    static std::array<OcaPropertyID, 1> const Attributes;

    IOcaSensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaWorker(std::move(classID), classVersion)
    {
    }

    // Written only when the status is success.
    virtual OcaStatus GetReadingState(OcaSensorReadingState& state) const = 0;
};
} // namespace OCAModel
