/*
 * Holds a read-only text label for one amplifier channel. It reads through its amp-channel
 * transfer, checks the reply's channel address and stores the decoded text.
 */
#include <VellExtension/VellAmpChanDSPLabel.h>

namespace VellExtension
{
namespace
{
constexpr std::uint16_t ReadType = 350;
} // namespace

VellAmpChanDSPLabel::VellAmpChanDSPLabel(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                         IVellDeviceInstance& device, short channel, std::string const& initial)
    : BaseVellAmpChannelItem(channel),
      VellStringSensor(role, objectNumber, owner, device, AmpChannelTextSize, initial)
{
}

VellAmpChanDSPLabel::~VellAmpChanDSPLabel() = default;

void VellAmpChanDSPLabel::TransferFromPhysical()
{
    static auto const transfer = *FindAmpChannelTransfer(ReadType);
    // The last handler makes a failed read set an empty label instead of passing the error on.
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetAmpChDspOutChName, MSG_SetAmpChDspOutChName>(
        {ReadType, 0}, [this](MSG_GetAmpChDspOutChName& request) { request.channel = RequestAddress(transfer); },
        transfer.replyType,
        [this](MSG_SetAmpChDspOutChName const& reply) {
            CheckReplyAddress(transfer, reply.channel);
            // Decoded by ReadAmpChannelText. The item was constructed with AmpChannelTextSize as
            // its text size.
            SetStringProperty(ReadAmpChannelText(reply));
        },
        [this](std::string const&, Vell::Command<MSG_CmdHdr> const&) { SetStringProperty(std::string()); });
}
} // namespace VellExtension
