#pragma once

// Base of actuators, sensors and blocks.

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaPorts.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OCAModel
{
class IOcaWorker : public IOcaRoot
{
public:
    static std::array<OcaPropertyID, 5> const Attributes;

    IOcaWorker(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaRoot(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetEnabled(bool& enabled) = 0;
    virtual OcaStatus SetEnabled(bool const& enabled) = 0;
    virtual OcaStatus GetPorts(std::vector<OcaPort>& ports) = 0;
    // Not used by the program; implementations answer NotImplemented.
    virtual OcaStatus GetPortName(OcaPortID const& portID, std::string& name) = 0;
    virtual OcaStatus GetLabel(std::string& label) = 0;
    virtual OcaStatus SetLabel(std::string const& label) = 0;
    // The object number of the object's owner.
    virtual OcaStatus GetOwner(std::uint32_t& owner) = 0;
    virtual OcaStatus GetLatency(float& latency) = 0;
};
} // namespace OCAModel
