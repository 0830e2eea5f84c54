#pragma once

// The name of the module feeding a channel, as an OcaStringSensor (property
// 5.1, maximum length 128). The read takes only a reply for its channel and
// passes quietly over an acknowledge -13 (TolerantReadErrorHandler).
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellStringSensor.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanModuleLabel : public BaseVellAmpChannelItem, public VellStringSensor
{
public:
    VellAmpChanModuleLabel(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                           IVellDeviceInstance& device, short channel, std::string const& initial);
    ~VellAmpChanModuleLabel() override;

    void TransferFromPhysical() override;
};
} // namespace VellExtension
