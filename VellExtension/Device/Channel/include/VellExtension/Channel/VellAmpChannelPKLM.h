#pragma once

// A channel's peak limiter, as an OCA block (VellBlock) of three read-only
// children, each made with the generator's next object number, owned by the
// block and bound to the block's channel: role + ".Threshold"
// (VellAmpChanPKLMThreshold), role + ".ActualThreshold"
// (VellAmpChanPKLMActualThreshold) and role + ".Profile"
// (VellAmpChanPKLMProfile at "Classic"). Everything else is the block's.
//
// No lock of its own: it is built, like every item, under the device's lock.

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
class VellAmpChannelPKLM : public BaseVellAmpChannelItem, public VellBlock
{
public:
    VellAmpChannelPKLM(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                       std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device, short channel);
    ~VellAmpChannelPKLM() override;
};
} // namespace VellExtension
