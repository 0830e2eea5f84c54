#pragma once

// Base of the agents: objects that act on behalf of others. The server's only
// agents are its event proxies.

#include <OCAModel/IOcaRoot.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaAgent : public IOcaRoot
{
public:
    static std::array<OcaPropertyID, 2> const Attributes;

    IOcaAgent(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaRoot(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetLabel(std::string& label) = 0;
    // Not used by the program; implementations answer NotImplemented.
    virtual OcaStatus SetLabel(std::string const& label) = 0;
    // Not used by the program; implementations answer NotImplemented.
    virtual OcaStatus GetOwner(std::uint32_t& owner) = 0;
};
} // namespace OCAModel
