/*
 * Read-only text sensor holding a channel's module name, limited to AmpChannelTextSize. Each read
 * sends the channel address and takes the reply's text. A failed read goes to the error handler
 * named by the request's handling.
 */
#include <VellExtension/Channel/VellAmpChanModuleLabel.h>

#include "AmpChannelTransfer.h"

namespace VellExtension
{
VellAmpChanModuleLabel::VellAmpChanModuleLabel(std::string const& role, std::uint32_t objectNumber,
                                               std::uint32_t owner, IVellDeviceInstance& device, short channel,
                                               std::string const& initial)
    : BaseVellAmpChannelItem(channel),
      VellStringSensor(role, objectNumber, owner, device, AmpChannelTextSize, initial)
{
}

VellAmpChanModuleLabel::~VellAmpChanModuleLabel() = default;

void VellAmpChanModuleLabel::TransferFromPhysical()
{
    Detail::ReadAmpChannelRecord<MSG_GetAmpChModuleName>(
        *this, [this](MSG_SetAmpChModuleName const& reply) { SetStringProperty(ReadAmpChannelText(reply)); });
}
} // namespace VellExtension
