#pragma once

// The name of the DSP output channel feeding a channel, as an OcaStringSensor
// (property 5.1, maximum length 128). The read takes only a reply for its
// channel (another channel's reply is a failed transfer that keeps the name);
// any failure that reaches its error handler (no reply, a reply of another
// type or size) empties the name quietly: no Warning, no report, one event
// when the name was not empty yet.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellStringSensor.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanDSPLabel : public BaseVellAmpChannelItem, public VellStringSensor
{
public:
    VellAmpChanDSPLabel(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                        IVellDeviceInstance& device, short channel, std::string const& initial);
    ~VellAmpChanDSPLabel() override;

    void TransferFromPhysical() override;
};
} // namespace VellExtension
