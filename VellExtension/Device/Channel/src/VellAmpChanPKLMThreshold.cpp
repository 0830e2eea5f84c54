/*
 * Reads one channel's PKLM threshold. The base is built with a raw initial value and a stored key,
 * and TransferFromPhysical asks for the channel's threshold record and keeps the reply's value as
 * the raw threshold.
 */
#include <VellExtension/Channel/VellAmpChanPKLMThreshold.h>

#include "AmpChannelTransfer.h"

namespace VellExtension
{
namespace
{
constexpr int ThresholdInitialRaw = 6000;
constexpr char const* ThresholdStoredKey = "PklmThreshold";
} // namespace

VellAmpChanPKLMThreshold::VellAmpChanPKLMThreshold(std::string const& role, std::uint32_t objectNumber,
                                                   std::uint32_t owner, IVellDeviceInstance& device, short channel)
    : BaseVellAmpChanPKLMThreshold(role, objectNumber, owner, device, channel, ThresholdInitialRaw, ThresholdStoredKey)
{
}

VellAmpChanPKLMThreshold::~VellAmpChanPKLMThreshold() = default;

void VellAmpChanPKLMThreshold::TransferFromPhysical()
{
    // The reply comes typed as the set record, not the get record.
    Detail::ReadAmpChannelRecord<MSG_GetAmpChPKLMThreshold>(
        *this, [this](MSG_SetAmpChPKLMThreshold const& reply) { SetRawThreshold(reply.value); });
}
} // namespace VellExtension
