#pragma once

// An unsigned 64-bit setting with limits. Known to the server only; no object of
// the program implements it, so it has no identity of its own.

#include <OCAModel/IOcaBasicActuator.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaUint64Actuator : public IOcaBasicActuator
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    IOcaUint64Actuator(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicActuator(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetSetting(std::uint64_t& setting, std::uint64_t& minSetting, std::uint64_t& maxSetting) = 0;
    virtual OcaStatus SetSetting(std::uint64_t const& setting) = 0;
};
} // namespace OCAModel
