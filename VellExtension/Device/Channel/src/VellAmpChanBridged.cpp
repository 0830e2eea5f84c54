/*
 * Read-only boolean that tells whether a channel is bridged. Each read sends the channel address
 * and, if the reply passes its address check, sets the reading from the reply's value.
 */
#include <VellExtension/Channel/VellAmpChanBridged.h>

#include "AmpChannelTransfer.h"

namespace VellExtension
{
namespace
{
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
    // Only a value of exactly 1 counts as bridged; 0, 2 or a negative value all read as not
    // bridged.
    Detail::ReadAmpChannelRecord<MSG_GetAmpChBridged>(
        *this, [this](MSG_SetAmpChBridged const& reply) { SetReadingProperty(reply.value == Bridged); });
}
} // namespace VellExtension
