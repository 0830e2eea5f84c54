#pragma once

// Whether a channel's pair runs bridged, as an OcaBooleanSensor (value
// property 5.1), starting false. Its read asks for the channel pair (channel
// index / 2) and takes only a reply for that pair; 1 is bridged, any other
// value not.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellBooleanSensor.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanBridged : public BaseVellAmpChannelItem, public VellBooleanSensor
{
public:
    VellAmpChanBridged(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                       IVellDeviceInstance& device, short channel);
    ~VellAmpChanBridged() override;

    void TransferFromPhysical() override;
};
} // namespace VellExtension
