/*
 * The limiter threshold the channel actually applies, a sensor built on the shared threshold base.
 * It starts at raw 0, which is 17.8 V, and is stored under "ActualPklm". Each read sends the
 * channel address and hands the reply's raw value unchanged to SetRawThreshold.
 */
#include <VellExtension/Channel/VellAmpChanPKLMActualThreshold.h>

#include "AmpChannelTransfer.h"

namespace VellExtension
{
namespace
{
constexpr int InitialRaw = 0;
constexpr char const* StoredKey = "ActualPklm";
} // namespace

VellAmpChanPKLMActualThreshold::VellAmpChanPKLMActualThreshold(std::string const& role, std::uint32_t objectNumber,
                                                               std::uint32_t owner, IVellDeviceInstance& device,
                                                               short channel)
    : BaseVellAmpChanPKLMThreshold(role, objectNumber, owner, device, channel, InitialRaw, StoredKey)
{
}

VellAmpChanPKLMActualThreshold::~VellAmpChanPKLMActualThreshold() = default;

void VellAmpChanPKLMActualThreshold::TransferFromPhysical()
{
    Detail::ReadAmpChannelRecord<MSG_GetAmpChPKLMActualThreshold>(
        *this, [this](MSG_SetAmpChPKLMActualThreshold const& reply) { SetRawThreshold(reply.value); });
}
} // namespace VellExtension
