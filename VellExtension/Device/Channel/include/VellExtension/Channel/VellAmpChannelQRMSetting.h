#pragma once

// The three power-management (QRM) settings of one channel, each an
// OcaFloat32Actuator whose float travels to and from the amplifier as it is:
// the desired VPL (".DesiredVPL", 17.8 to 600), the crest factor
// (".CrestFactor", 0 to 120) and the nominal load (".ZNominalLoad", 0.01 to
// 100000). One class template serves the three, over the setting's read
// request (whose reply is the setting's record, also its write); each setting
// differs only in its records and its filler's failure text.
//
// A read sends the channel and takes the float of a reply that passes the
// template's checks and names the item's channel, whatever its value: the
// range binds OCA clients only (7, nothing sent). A reply that names another
// channel is refused (the setting's "Unexpected channel index in response.")
// and the read fails. A write sends the
// channel and the setting as GetSetting answers it; should GetSetting fail,
// the filler throws the setting's "Reading QRM ... failed" and nothing is
// sent.
//
// Stored form, recall and equality are the float actuator's. No lock of its
// own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellFloat32Actuator.h>
#include <VellExtension/Messages/QRMMessages.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
template <typename Read>
class VellAmpChannelQRMSetting : public BaseVellAmpChannelItem, public VellFloat32Actuator
{
public:
    VellAmpChannelQRMSetting(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                             IVellDeviceInstance& device, float setting, float minSetting, float maxSetting,
                             short channel);
    ~VellAmpChannelQRMSetting() override;

    void TransferFromPhysical() override;
    void TransferToPhysical() override;
};

extern template class VellAmpChannelQRMSetting<MSG_GetQRMChVPLThreshold>;
extern template class VellAmpChannelQRMSetting<MSG_GetQRMChCrestFactor>;
extern template class VellAmpChannelQRMSetting<MSG_GetQRMChNominalLoad>;

using VellAmpChannelQRMVPLThreshold = VellAmpChannelQRMSetting<MSG_GetQRMChVPLThreshold>;
using VellAmpChannelQRMCrestFactor = VellAmpChannelQRMSetting<MSG_GetQRMChCrestFactor>;
using VellAmpChannelQRMNominalLoad = VellAmpChannelQRMSetting<MSG_GetQRMChNominalLoad>;
} // namespace VellExtension
