/*
 * Abstract actuator interface for a switch: a position selector whose positions also carry names
 * and enabled flags. Each of these can be read or written for a single position or for the whole
 * list. Every call returns an OcaStatus, and out-parameters are filled only when it is OK.
 */
#pragma once

// A selector of one of several named positions. SetPosition answers
// ParameterOutOfRange for a position not below the number of positions.

#include <OCAModel/IOcaBasicActuator.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaSwitch : public IOcaBasicActuator
{
public:
    // Three property IDs, 4.1 to 4.3, defined in OcaTables.cpp; property-changed events from a
    // switch take their IDs from here.
    static std::array<OcaPropertyID, 3> const Attributes;

    // Class 1.1.1.4, version 1.
    IOcaSwitch() : IOcaBasicActuator({1, 1, 1, 4}, 1) {}
    IOcaSwitch(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicActuator(std::move(classID), classVersion)
    {
    }

    // Returns the current position together with its lower and upper bounds in one call.
    virtual OcaStatus GetPosition(unsigned short& position, unsigned short& minPosition,
                                  unsigned short& maxPosition) const = 0;
    virtual OcaStatus SetPosition(unsigned short const& position) = 0;
    virtual OcaStatus GetPositionName(unsigned short const& position, std::string& name) const = 0;
    // Renames one position; the list setter below replaces every name at once.
    virtual OcaStatus SetPositionName(unsigned short const& position, std::string const& name) = 0;
    virtual OcaStatus GetPositionNames(std::vector<std::string>& names) const = 0;
    virtual OcaStatus SetPositionNames(std::vector<std::string> const& names) = 0;
    virtual OcaStatus GetPositionEnabled(unsigned short const& position, bool& enabled) const = 0;
    virtual OcaStatus SetPositionEnabled(unsigned short const& position, bool const& enabled) = 0;
    virtual OcaStatus GetPositionEnableds(std::vector<bool>& enableds) const = 0;
    virtual OcaStatus SetPositionEnableds(std::vector<bool> const& enableds) = 0;
};
} // namespace OCAModel
