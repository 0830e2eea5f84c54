#pragma once

// A signed 32-bit setting with limits. Known to the server only; no object of the
// program implements it, so it has no identity of its own.

#include <OCAModel/IOcaBasicActuator.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaInt32Actuator : public IOcaBasicActuator
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;

    IOcaInt32Actuator(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicActuator(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetSetting(std::int32_t& setting, std::int32_t& minSetting, std::int32_t& maxSetting) = 0;
    virtual OcaStatus SetSetting(std::int32_t const& setting) = 0;
};
} // namespace OCAModel
