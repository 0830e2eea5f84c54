#pragma once

// The limiter threshold in force on a channel, in volts (an
// OcaFloat32Sensor; BaseVellAmpChanPKLMThreshold), starting at raw 0
// (17.8 V). Its read takes only a reply for its channel (another channel's
// reply is refused, "MsgGetAmpChPKLMActualThreshold: Unexpected channel index
// in response.", and the read fails) and passes quietly over an acknowledge
// -13 (TolerantReadErrorHandler). Stored under "ActualPklm".
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChanPKLMThreshold.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanPKLMActualThreshold : public BaseVellAmpChanPKLMThreshold
{
public:
    VellAmpChanPKLMActualThreshold(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                   IVellDeviceInstance& device, short channel);
    ~VellAmpChanPKLMActualThreshold() override;

    void TransferFromPhysical() override;
};
} // namespace VellExtension
