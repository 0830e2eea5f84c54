/*
 * Implements one float setting of a channel's QRM, chosen by the get record that reads it.
 * ReplyOf<Read> is the record type used both ways. TransferFromPhysical stores the reply's value
 * as the setting. TransferToPhysical fills that same record type with the current setting. When
 * the local setting cannot be read before a write, VellNetworkErrorException is thrown, with a
 * text picked per record type at compile time.
 */
#include <VellExtension/Channel/VellAmpChannelQRMSetting.h>

#include "AmpChannelTransfer.h"

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <OCAModel/OcaStatus.h>

namespace VellExtension
{
namespace
{
// The text of a write whose setting cannot be read.
template <typename Read>
constexpr char const* SettingUnreadable();

// Only these three record types have an error text; the primary template is declared but not
// defined, so any other type fails to build.
template <>
constexpr char const* SettingUnreadable<MSG_GetQRMChVPLThreshold>()
{
    return "Reading QRM Desired VPL failed";
}

template <>
constexpr char const* SettingUnreadable<MSG_GetQRMChCrestFactor>()
{
    return "Reading QRM Crest Factor failed";
}

template <>
constexpr char const* SettingUnreadable<MSG_GetQRMChNominalLoad>()
{
    return "Reading QRM Nominal Load failed";
}
} // namespace

template <typename Read>
VellAmpChannelQRMSetting<Read>::VellAmpChannelQRMSetting(std::string const& role, std::uint32_t objectNumber,
                                                         std::uint32_t owner, IVellDeviceInstance& device,
                                                         float setting, float minSetting, float maxSetting,
                                                         short channel)
    : BaseVellAmpChannelItem(channel),
      VellFloat32Actuator(role, objectNumber, owner, device, setting, minSetting, maxSetting)
{
}

template <typename Read>
VellAmpChannelQRMSetting<Read>::~VellAmpChannelQRMSetting() = default;

template <typename Read>
void VellAmpChannelQRMSetting<Read>::TransferFromPhysical()
{
    Detail::ReadAmpChannelRecord<Read>(*this,
                                       [this](ReplyOf<Read> const& reply) { SetSettingProperty(reply.value); });
}

template <typename Read>
void VellAmpChannelQRMSetting<Read>::TransferToPhysical()
{
    Detail::WriteAmpChannelRecord<ReplyOf<Read>>(*this, [this](ReplyOf<Read>& request) {
        float setting = 0.0F;
        float minSetting = 0.0F;
        float maxSetting = 0.0F;
        // Only OK means `setting` holds the current value; otherwise this throws instead of
        // filling the request with the 0 it started from.
        if (GetSetting(setting, minSetting, maxSetting) != OCAModel::OcaStatusCode::OK)
        {
            throw VellNetworkErrorException(SettingUnreadable<Read>());
        }
        request.value = setting;
    });
}

template class VellAmpChannelQRMSetting<MSG_GetQRMChVPLThreshold>;
template class VellAmpChannelQRMSetting<MSG_GetQRMChCrestFactor>;
template class VellAmpChannelQRMSetting<MSG_GetQRMChNominalLoad>;
} // namespace VellExtension
