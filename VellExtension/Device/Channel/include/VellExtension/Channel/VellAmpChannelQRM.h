#pragma once

// A channel's power-management (QRM) block, "<channel block>.QRM": it holds
// the channel's three QRM settings, numbered in this order right after the
// block: ".DesiredVPL", ".CrestFactor", ".ZNominalLoad" (each reads and
// writes by itself). It sends nothing of its own. A channel outside 0 to 3
// throws std::logic_error "Bad amp channel index!" before anything is built.
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/VellBlock.h>

#include <cstdint>
#include <string>

namespace OCAModel
{
class SequentialOcaONoGenerator;
}

namespace VellExtension
{
class VellAmpChannelQRM : public BaseVellAmpChannelItem, public VellBlock
{
public:
    VellAmpChannelQRM(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                      std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device, short channel);
    ~VellAmpChannelQRM() override;
};
} // namespace VellExtension
