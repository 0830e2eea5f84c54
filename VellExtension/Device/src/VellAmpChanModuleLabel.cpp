/*
 * Holds a read-only module name for one amplifier channel. It reads through its amp-channel
 * transfer, checks the reply's channel address and stores the decoded text.
 */
#include <VellExtension/VellAmpChanModuleLabel.h>

#include <VellExtension/TolerantReadErrorHandler.h>

namespace VellExtension
{
namespace
{
constexpr std::uint16_t ReadType = 348;
} // namespace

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
    static auto const transfer = *FindAmpChannelTransfer(ReadType);
    // With TolerantReadErrorHandler, a no-value acknowledge leaves the stored name as it was. Any
    // other failure still throws.
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetAmpChModuleName, MSG_SetAmpChModuleName>(
        {ReadType, 0}, [this](MSG_GetAmpChModuleName& request) { request.channel = RequestAddress(transfer); },
        transfer.replyType,
        [this](MSG_SetAmpChModuleName const& reply) {
            CheckReplyAddress(transfer, reply.channel);
            SetStringProperty(ReadAmpChannelText(reply));
        },
        &TolerantReadErrorHandler);
}
} // namespace VellExtension
