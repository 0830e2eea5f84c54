/*
 * Pure interface through which the server reads and sets the device's power state as an
 * OcaPowerState, each call answering with an OcaStatus.
 */
#pragma once

// The device's power state.

#include <OCAModel/IOcaManager.h>
#include <OCAModel/OcaEnums.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaPowerManager : public IOcaManager
{
public:
    // Five property IDs in order; items take their properties' IDs from it by position.
    static std::array<OcaPropertyID, 5> const Attributes;

    // Class 1.3.5, version 1.
    IOcaPowerManager() : IOcaManager({1, 3, 5}, 1) {}
    IOcaPowerManager(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaManager(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetState(OcaPowerState& state) const = 0;
    virtual OcaStatus SetState(OcaPowerState const& state) = 0;
};
} // namespace OCAModel
