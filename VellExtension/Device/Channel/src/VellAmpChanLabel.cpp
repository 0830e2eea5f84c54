/*
 * A channel's label as a string actuator, limited to AmpChannelTextSize. A read replaces the label
 * with the reply's text. A write sends the channel address followed by the current setting.
 */
#include <VellExtension/Channel/VellAmpChanLabel.h>

#include "AmpChannelTransfer.h"

namespace VellExtension
{
VellAmpChanLabel::VellAmpChanLabel(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                   IVellDeviceInstance& device, short channel, std::string const& initial)
    : BaseVellAmpChannelItem(channel),
      VellStringActuator(role, objectNumber, owner, device, AmpChannelTextSize, initial)
{
}

VellAmpChanLabel::~VellAmpChanLabel() = default;

void VellAmpChanLabel::TransferFromPhysical()
{
    Detail::ReadAmpChannelRecord<MSG_GetAmpChLabel>(
        *this, [this](MSG_SetAmpChLabel const& reply) { SetStringProperty(ReadAmpChannelText(reply)); });
}

void VellAmpChanLabel::TransferToPhysical()
{
    // The filler runs when the request is built, so the write carries the label as it is at that
    // moment.
    Detail::WriteAmpChannelRecord<MSG_SetAmpChLabel>(*this, [this](MSG_SetAmpChLabel& request) {
        std::string label;
        GetSetting(label);
        WriteAmpChannelText(request, label);
    });
}
} // namespace VellExtension
