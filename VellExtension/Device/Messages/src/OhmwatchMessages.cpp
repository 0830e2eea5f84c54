/*
 * Lists the Ohmwatch transfers as constant rows: request type, kind (read, write or command),
 * request size, reply type and reply size. OhmwatchTransfers hands out the whole table.
 */
#include <VellExtension/Messages/OhmwatchMessages.h>

#include <VellExtension/Messages/AckRecord.h>

namespace VellExtension
{
namespace
{
using enum OhmwatchTransferKind;
namespace T = OhmwatchMessageType;

// Sizes come from the record types, so a row follows any change to a record's layout, while the
// type codes come from the caller.
template <typename Req, typename Resp>
constexpr OhmwatchTransfer Transfer(std::uint16_t requestType, OhmwatchTransferKind kind, std::uint16_t replyType)
{
    return {requestType, kind, sizeof(Req), replyType, sizeof(Resp)};
}

// A read replies with the record its matching set message uses (the parameters read answers with
// MSG_SetLoadMonChannelParams), while the write and the command reply with the acknowledge.
constexpr OhmwatchTransfer transfers[] = {
    Transfer<MSG_GetLoadMonChannelParams, MSG_SetLoadMonChannelParams>(T::GetParams, Read, T::Params),
    Transfer<MSG_SetLoadMonChannelParams, MSG_Ack>(T::Params, Write, AckMessageType),
    Transfer<MSG_GetLoadMonReadings, MSG_SetLoadMonReadings>(T::GetReadings, Read, T::Readings),
    Transfer<MSG_StartLoadMonCalibration, MSG_Ack>(T::StartCalibration, Command, AckMessageType),
    Transfer<MSG_GetLoadMonCalibrationStatus, MSG_SetLoadMonCalibrationStatus>(T::GetCalibrationStatus, Read,
                                                                               T::CalibrationStatus),
    Transfer<MSG_GetLoadMonCalibrationResult, MSG_SetLoadMonCalibrationResult>(T::GetCalibrationResult, Read,
                                                                               T::CalibrationResult),
};
} // namespace

std::span<OhmwatchTransfer const> OhmwatchTransfers()
{
    return transfers;
}
} // namespace VellExtension
