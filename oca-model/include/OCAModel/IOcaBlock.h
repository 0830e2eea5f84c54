#pragma once

// A block holds member objects. Adding or removing a member publishes event 1.1
// with property 3.2 (the second entry of Attributes).

#include <OCAModel/IOcaWorker.h>
#include <OCAModel/OcaPorts.h>

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaBlock : public IOcaWorker
{
public:
    static std::array<OcaPropertyID, 4> const Attributes;

    // Class 1.1.3, version 1.
    IOcaBlock() : IOcaWorker({1, 1, 3}, 1) {}
    IOcaBlock(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaWorker(std::move(classID), classVersion)
    {
    }

    // The block type: the value itself, not a status.
    virtual std::uint32_t GetType() const = 0;
    // One identification per member, in the block's order.
    virtual OcaStatus GetMembers(std::vector<OcaObjectIdentification>& members) const = 0;
    virtual OcaStatus GetSignalPaths(std::map<unsigned short, OcaSignalPath>& signalPaths) = 0;
};
} // namespace OCAModel
