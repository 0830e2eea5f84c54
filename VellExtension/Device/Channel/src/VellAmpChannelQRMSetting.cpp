#include <VellExtension/Channel/VellAmpChannelQRMSetting.h>

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <OCAModel/OcaStatus.h>

namespace VellExtension
{
namespace
{
// What tells the three settings apart besides their record.
struct QRMSettingMessages
{
    std::uint16_t readType;
    std::uint16_t writeType;
    char const* settingUnreadable;
};

template <typename Record>
constexpr QRMSettingMessages MessagesOf();

template <>
constexpr QRMSettingMessages MessagesOf<MSG_SetQRMChVPLThreshold>()
{
    return {362, 363, "Reading QRM Desired VPL failed"};
}

template <>
constexpr QRMSettingMessages MessagesOf<MSG_SetQRMChCrestFactor>()
{
    return {358, 359, "Reading QRM Crest Factor failed"};
}

template <>
constexpr QRMSettingMessages MessagesOf<MSG_SetQRMChNominalLoad>()
{
    return {364, 365, "Reading QRM Nominal Load failed"};
}
} // namespace

template <typename Record>
VellAmpChannelQRMSetting<Record>::VellAmpChannelQRMSetting(std::string const& role, std::uint32_t objectNumber,
                                                           std::uint32_t owner, IVellDeviceInstance& device,
                                                           float setting, float minSetting, float maxSetting,
                                                           short channel)
    : BaseVellAmpChannelItem(channel),
      VellFloat32Actuator(role, objectNumber, owner, device, setting, minSetting, maxSetting)
{
}

template <typename Record>
VellAmpChannelQRMSetting<Record>::~VellAmpChannelQRMSetting() = default;

template <typename Record>
void VellAmpChannelQRMSetting<Record>::TransferFromPhysical()
{
    static constexpr auto messages = MessagesOf<Record>();
    static auto const transfer = *FindAmpChannelTransfer(messages.readType);
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetQRMChannelData, Record>(
        {messages.readType, 0},
        [this](MSG_GetQRMChannelData& request) { request.channel = RequestAddress(transfer); },
        transfer.replyType, [this](Record const& reply) {
            CheckReplyAddress(transfer, reply.channel);
            SetSettingProperty(reply.value);
        });
}

template <typename Record>
void VellAmpChannelQRMSetting<Record>::TransferToPhysical()
{
    static constexpr auto messages = MessagesOf<Record>();
    static auto const transfer = *FindAmpChannelTransfer(messages.writeType);
    SendDataToPhysicalIfTransferAllowed<Record>({messages.writeType, 0}, [this](Record& request) {
        request.channel = RequestAddress(transfer);
        float setting = 0.0F;
        float minSetting = 0.0F;
        float maxSetting = 0.0F;
        if (GetSetting(setting, minSetting, maxSetting) != OCAModel::OcaStatusCode::OK)
        {
            throw VellNetworkErrorException(messages.settingUnreadable);
        }
        request.value = setting;
    });
}

template class VellAmpChannelQRMSetting<MSG_SetQRMChVPLThreshold>;
template class VellAmpChannelQRMSetting<MSG_SetQRMChCrestFactor>;
template class VellAmpChannelQRMSetting<MSG_SetQRMChNominalLoad>;
} // namespace VellExtension
