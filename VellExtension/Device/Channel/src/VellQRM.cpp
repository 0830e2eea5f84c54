/*
 * Builds the device-wide QRM block with a single Mode child, named by the block's role plus
 * ".Mode", owned by the block's object number and starting in the Auto position.
 */
#include <VellExtension/Channel/VellQRM.h>

#include <VellExtension/Channel/VellQRMMode.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <memory>

namespace VellExtension
{
VellQRM::VellQRM(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, std::uint32_t objectNumber,
                 std::uint32_t owner, IVellDeviceInstance& device)
    : VellBlock(role, objectNumber, owner, device)
{
    AddChild(std::make_shared<VellQRMMode>(role + ".Mode", numbers.GenerateONo(), objectNumber, device,
                                           VellQRMMode::Auto));
}

VellQRM::~VellQRM() = default;
} // namespace VellExtension
