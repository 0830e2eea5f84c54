/*
 * Lists the temperature, fuse and hardware status transfers as constant rows of request type,
 * kind, request size, reply type and reply size, handed out whole by StatusTransfers.
 */
#include <VellExtension/Messages/StatusMessages.h>

#include <VellExtension/Messages/AckRecord.h>

namespace VellExtension
{
namespace
{
using enum StatusTransferKind;
namespace T = StatusMessageTypes;

template <typename Req, typename Resp>
constexpr StatusTransfer Transfer(std::uint16_t requestType, StatusTransferKind kind, std::uint16_t replyType)
{
    return {requestType, kind, sizeof(Req), replyType, sizeof(Resp)};
}

constexpr StatusTransfer transfers[] = {
    Transfer<MSG_GetAmpTempReadings, MSG_SetAmpTempReadings>(T::GetTemperatures, Read, T::Temperatures),
    Transfer<MSG_GetDravikFuseData, MSG_SetDravikFuseData>(T::GetFuseData, Read, T::FuseData),
    Transfer<MSG_GetDravikFuseLimited, MSG_SetDravikFuseLimited>(T::GetFuseLimited, Read, T::FuseLimited),
    Transfer<MSG_SetDravikFuseData, MSG_Ack>(T::FuseData, Write, AckMessageType),
    Transfer<MSG_GetK7StatusDataRev1, MSG_K7StatusDataRev1>(T::GetHardwareStatus, Blocking, T::HardwareStatus),
    Transfer<MSG_GetK7StatusData, MSG_K7StatusData>(T::GetHardwareStatus, Blocking, T::HardwareStatus),
};
} // namespace

std::span<StatusTransfer const> StatusTransfers()
{
    return transfers;
}
} // namespace VellExtension
