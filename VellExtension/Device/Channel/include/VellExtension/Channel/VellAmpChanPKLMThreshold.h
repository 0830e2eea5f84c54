#pragma once

// The limiter threshold set on a channel, in volts (an OcaFloat32Sensor;
// BaseVellAmpChanPKLMThreshold), starting at raw 6000 (617.8 V). Its read
// takes only a reply for its channel and passes quietly over an acknowledge
// -13 (TolerantReadErrorHandler). Stored under "PklmThreshold".
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChanPKLMThreshold.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanPKLMThreshold : public BaseVellAmpChanPKLMThreshold
{
public:
    VellAmpChanPKLMThreshold(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                             IVellDeviceInstance& device, short channel);
    ~VellAmpChanPKLMThreshold() override;

    void TransferFromPhysical() override;
};
} // namespace VellExtension
