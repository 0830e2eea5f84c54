/*
 * Builds a channel's PKLM block with three children: threshold, actual threshold and profile. Each
 * is named by the block's role plus a suffix, owned by the block's object number and tied to the
 * same device and channel.
 */
#include <VellExtension/Channel/VellAmpChannelPKLM.h>

#include <VellExtension/Channel/VellAmpChanPKLMActualThreshold.h>
#include <VellExtension/Channel/VellAmpChanPKLMProfile.h>
#include <VellExtension/Channel/VellAmpChanPKLMThreshold.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <memory>

namespace VellExtension
{
namespace
{
constexpr unsigned short InitialProfile = 0;
} // namespace

VellAmpChannelPKLM::VellAmpChannelPKLM(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                       std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
                                       short channel)
    : BaseVellAmpChannelItem(channel), VellBlock(role, objectNumber, owner, device)
{
    // Each number is drawn just before its child is made, in this order.
    AddChild(std::make_shared<VellAmpChanPKLMThreshold>(role + ".Threshold", numbers.GenerateONo(), objectNumber,
                                                        device, channel));
    AddChild(std::make_shared<VellAmpChanPKLMActualThreshold>(role + ".ActualThreshold", numbers.GenerateONo(),
                                                              objectNumber, device, channel));
    // Reordering these three calls changes which object number each child receives; the profile
    // child starts at InitialProfile, 0.
    AddChild(std::make_shared<VellAmpChanPKLMProfile>(role + ".Profile", numbers.GenerateONo(), objectNumber, device,
                                                      InitialProfile, channel));
}

VellAmpChannelPKLM::~VellAmpChannelPKLM() = default;
} // namespace VellExtension
