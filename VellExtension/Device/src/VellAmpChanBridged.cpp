/*
 * Reports whether its amplifier channel is bridged. It reads through the amp-channel transfer
 * found for its read type, checks the reply's channel address, and sets the reading.
 */
#include <VellExtension/VellAmpChanBridged.h>

namespace VellExtension
{
namespace
{
constexpr std::uint16_t ReadType = 342;
constexpr std::int32_t Bridged = 1;
} // namespace

VellAmpChanBridged::VellAmpChanBridged(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                       IVellDeviceInstance& device, short channel)
    : BaseVellAmpChannelItem(channel), VellBooleanSensor(role, objectNumber, owner, device)
{
}

VellAmpChanBridged::~VellAmpChanBridged() = default;

void VellAmpChanBridged::TransferFromPhysical()
{
    // The lookup runs once and is shared by every instance. The dereference assumes the transfer
    // exists.
    static auto const transfer = *FindAmpChannelTransfer(ReadType);
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetAmpChBridged, MSG_SetAmpChBridged>(
        {ReadType, 0}, [this](MSG_GetAmpChBridged& request) { request.channel = RequestAddress(transfer); },
        transfer.replyType, [this](MSG_SetAmpChBridged const& reply) {
            CheckReplyAddress(transfer, reply.channel);
            // Only a value of 1 reads as bridged; any other value reads as false.
            SetReadingProperty(reply.value == Bridged);
        });
}
} // namespace VellExtension
