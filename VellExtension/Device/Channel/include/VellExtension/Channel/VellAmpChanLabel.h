#pragma once

// A channel's name as the amplifier stores it, as an OcaStringActuator
// (property 5.1) of maximum length 128, which is reported, not enforced: a
// longer name is kept whole and written cut to its first 128 bytes. The read
// takes only a reply for its channel; its bytes are kept as they come.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellStringActuator.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanLabel : public BaseVellAmpChannelItem, public VellStringActuator
{
public:
    VellAmpChanLabel(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                     IVellDeviceInstance& device, short channel, std::string const& initial);
    ~VellAmpChanLabel() override;

    void TransferFromPhysical() override;
    void TransferToPhysical() override;
};
} // namespace VellExtension
