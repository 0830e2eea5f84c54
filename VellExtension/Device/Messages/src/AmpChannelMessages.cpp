#include <VellExtension/Messages/AmpChannelMessages.h>

#include <VellExtension/Messages/AckRecord.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace VellExtension
{
namespace
{
using enum AmpChannelTransferKind;
using enum AmpChannelErrorHandling;
using A = AmpChannelAddress;
using C = AmpChannelReplyCheck;

template <typename Req, typename Resp>
constexpr AmpChannelTransfer Transfer(std::uint16_t requestType, AmpChannelTransferKind kind,
                                      std::uint16_t replyType, AmpChannelAddress address,
                                      AmpChannelReplyCheck check, AmpChannelErrorHandling errors,
                                      std::string_view mismatchText)
{
    return {requestType, kind, sizeof(Req), replyType, sizeof(Resp), address, check, errors, mismatchText};
}

constexpr std::array transfers{
    Transfer<MSG_GetAmpChGain, MSG_SetAmpChGain>(
        332, Read, 333, A::Channel, C::Channel, TolerantAck, "MsgGetAmpChGain: Unexpected channel index in response."),
    Transfer<MSG_GetAmpChAttenuation, MSG_SetAmpChAttenuation>(
        334, Read, 335, A::Channel, C::None, Default, ""),
    Transfer<MSG_GetAmpChMute, MSG_SetAmpChMute>(
        336, Read, 337, A::Channel, C::Channel, Default, "MsgSetAmpChMute: Unexpected channel index in response!"),
    Transfer<MSG_GetAmpChPKLMThreshold, MSG_SetAmpChPKLMThreshold>(
        338, Read, 339, A::Channel, C::Channel, TolerantAck,
        "MsgGetAmpChPKLMThreshold: Unexpected channel index in response."),
    Transfer<MSG_GetAmpChPKLMProfile, MSG_SetAmpChPKLMProfile>(
        340, Read, 341, A::Channel, C::Channel, TolerantAck,
        "MsgGetAmpChPKLMProfile: Unexpected channel index in response!"),
    Transfer<MSG_GetAmpChBridged, MSG_SetAmpChBridged>(
        342, Read, 343, A::Pair, C::Pair, Default,
        "MsgGetAmpChBridged: Unexpected bridged channel pair in response!"),
    Transfer<MSG_GetAmpChPKLMActualThreshold, MSG_SetAmpChPKLMActualThreshold>(
        344, Read, 345, A::Channel, C::None, TolerantAck, ""),
    Transfer<MSG_GetAmpChModuleName, MSG_SetAmpChModuleName>(
        348, Read, 349, A::Channel, C::Channel, TolerantAck,
        "MsgGetAmpChModuleName: Unexpected channel index in response."),
    Transfer<MSG_GetAmpChDspOutChName, MSG_SetAmpChDspOutChName>(
        350, Read, 351, A::Channel, C::Channel, EmptyText,
        "MsgGetAmpChDSPOutChName: Unexpected channel index in response."),
    Transfer<MSG_GetAmpChLabel, MSG_SetAmpChLabel>(
        872, Read, 873, A::Channel, C::Channel, Default, "MsgGetAmpChLabel: Unexpected channel index in response."),
    Transfer<MSG_SetAmpChAttenuation, MSG_Ack>(335, Write, AckMessageType, A::Channel, C::None, Default, ""),
    Transfer<MSG_SetAmpChMute, MSG_Ack>(337, Write, AckMessageType, A::Channel, C::None, Default, ""),
    Transfer<MSG_SetAmpChLabel, MSG_Ack>(873, Write, AckMessageType, A::Channel, C::None, Default, ""),
    Transfer<MSG_GetQRMChannelData, MSG_SetQRMChCrestFactor>(358, Read, 359, A::Channel, C::None, Default, ""),
    Transfer<MSG_GetQRMChannelData, MSG_SetQRMChVPLThreshold>(362, Read, 363, A::Channel, C::None, Default, ""),
    Transfer<MSG_GetQRMChannelData, MSG_SetQRMChNominalLoad>(364, Read, 365, A::Channel, C::None, Default, ""),
    Transfer<MSG_SetQRMChCrestFactor, MSG_Ack>(359, Write, AckMessageType, A::Channel, C::None, Default, ""),
    Transfer<MSG_SetQRMChVPLThreshold, MSG_Ack>(363, Write, AckMessageType, A::Channel, C::None, Default, ""),
    Transfer<MSG_SetQRMChNominalLoad, MSG_Ack>(365, Write, AckMessageType, A::Channel, C::None, Default, ""),
};

// A read's reply is the record of the next type; a write is answered by the
// acknowledge.
constexpr bool RepliesFollowTheirRequests()
{
    return std::ranges::all_of(transfers, [](AmpChannelTransfer const& t) {
        return t.kind == Read ? t.replyType == t.requestType + 1 : t.replyType == AckMessageType;
    });
}
static_assert(RepliesFollowTheirRequests());
} // namespace

std::string ReadAmpChannelText(AmpChannelTextRecord const& record)
{
    std::string_view const field(record.text, AmpChannelTextSize);
    return std::string(field.substr(0, field.find('\0')));
}

void WriteAmpChannelText(AmpChannelTextRecord& record, std::string const& text)
{
    std::memcpy(record.text, text.data(), std::min(text.size(), AmpChannelTextSize));
}

std::span<AmpChannelTransfer const> AmpChannelTransfers()
{
    return transfers;
}

std::optional<AmpChannelTransfer> FindAmpChannelTransfer(std::uint16_t requestType)
{
    auto const found = std::ranges::find(transfers, requestType, &AmpChannelTransfer::requestType);
    if (found == transfers.end())
    {
        return std::nullopt;
    }
    return *found;
}
} // namespace VellExtension
