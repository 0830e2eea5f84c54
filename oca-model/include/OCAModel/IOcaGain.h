#pragma once

// A gain in dB with limits. SetGain answers ParameterOutOfRange outside them.

#include <OCAModel/IOcaActuator.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaGain : public IOcaActuator
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.1.1.5, version 1.
    IOcaGain() : IOcaActuator({1, 1, 1, 5}, 1) {}
    IOcaGain(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaActuator(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetGain(float& gain, float& minGain, float& maxGain) const = 0;
    virtual OcaStatus SetGain(float const& gain) = 0;
};
} // namespace OCAModel
