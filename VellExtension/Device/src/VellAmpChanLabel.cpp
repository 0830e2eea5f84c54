/*
 * Holds a settable label for one amplifier channel. TransferFromPhysical reads the label through
 * the read type's transfer and checks the reply's channel address. TransferToPhysical sends the
 * current setting through the write type's transfer.
 */
#include <VellExtension/VellAmpChanLabel.h>

namespace VellExtension
{
namespace
{
constexpr std::uint16_t ReadType = 872;
constexpr std::uint16_t WriteType = 873;
} // namespace

VellAmpChanLabel::VellAmpChanLabel(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                   IVellDeviceInstance& device, short channel, std::string const& initial)
    : BaseVellAmpChannelItem(channel),
      VellStringActuator(role, objectNumber, owner, device, AmpChannelTextSize, initial)
{
}

VellAmpChanLabel::~VellAmpChanLabel() = default;

void VellAmpChanLabel::TransferFromPhysical()
{
    // Found once per process, and shared by every label item.
    static auto const transfer = *FindAmpChannelTransfer(ReadType);
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetAmpChLabel, MSG_SetAmpChLabel>(
        {ReadType, 0}, [this](MSG_GetAmpChLabel& request) { request.channel = RequestAddress(transfer); },
        transfer.replyType, [this](MSG_SetAmpChLabel const& reply) {
            CheckReplyAddress(transfer, reply.channel);
            SetStringProperty(ReadAmpChannelText(reply));
        });
}

// Uses the write type's own transfer, which may address the channel differently from the read
// transfer.
void VellAmpChanLabel::TransferToPhysical()
{
    static auto const transfer = *FindAmpChannelTransfer(WriteType);
    SendDataToPhysicalIfTransferAllowed<MSG_SetAmpChLabel>({WriteType, 0}, [this](MSG_SetAmpChLabel& request) {
        request.channel = RequestAddress(transfer);
        std::string label;
        // Sends the current setting, which is what the item holds after a set or after a read.
        GetSetting(label);
        WriteAmpChannelText(request, label);
    });
}
} // namespace VellExtension
