/*
 * Read-only text sensor holding the name of the DSP output for a channel, limited to
 * AmpChannelTextSize. Each read sends the channel address and takes the reply's text.
 */
#include <VellExtension/Channel/VellAmpChanDSPLabel.h>

#include "AmpChannelTransfer.h"

namespace VellExtension
{
VellAmpChanDSPLabel::VellAmpChanDSPLabel(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                         IVellDeviceInstance& device, short channel, std::string const& initial)
    : BaseVellAmpChannelItem(channel),
      VellStringSensor(role, objectNumber, owner, device, AmpChannelTextSize, initial)
{
}

VellAmpChanDSPLabel::~VellAmpChanDSPLabel() = default;

void VellAmpChanDSPLabel::TransferFromPhysical()
{
    // The third argument is the item's own error handler, used only where the request's handling
    // says EmptyText. In that case a failed read clears the name to an empty string and does not
    // raise an error.
    Detail::ReadAmpChannelRecord<MSG_GetAmpChDspOutChName>(
        *this, [this](MSG_SetAmpChDspOutChName const& reply) { SetStringProperty(ReadAmpChannelText(reply)); },
        [this](std::string const&, Vell::Command<MSG_CmdHdr> const&) { SetStringProperty(std::string()); });
}
} // namespace VellExtension
