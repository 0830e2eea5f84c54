/*
 * Handles read errors so that a valid acknowledge carrying AckNoValue counts as "no value" and is
 * silently ignored. Every other failure goes on to ThrowVellNetworkMessageError.
 */
#include <VellExtension/TolerantReadErrorHandler.h>

#include <VellExtension/AckRecord.h>
#include <VellExtension/VellNetworkErrorException.h>

#include <cstddef>
#include <cstring>

namespace VellExtension
{
namespace
{
// The acknowledge's code ends at 32; its checksum need not be there.
constexpr std::size_t AckCodeEnd = offsetof(MSG_Ack, ackCode) + sizeof(MSG_Ack::ackCode);

// An invalid reply, or one too short to hold the code, is never treated as no-value. Only the
// bytes up to the code are copied, and the rest of ack stays zero.
bool IsNoValueAck(Vell::Command<MSG_CmdHdr> const& reply)
{
    if (!reply.valid || reply.buffer.size() < AckCodeEnd)
    {
        return false;
    }
    MSG_Ack ack{};
    std::memcpy(&ack, reply.buffer.data(), AckCodeEnd);
    return ack.header.command == AckMessageType && ack.ackCode == AckNoValue;
}
} // namespace

void TolerantReadErrorHandler(std::string const& text, Vell::Command<MSG_CmdHdr> reply)
{
    if (IsNoValueAck(reply))
    {
        return;
    }
    ThrowVellNetworkMessageError(text, std::move(reply));
}
} // namespace VellExtension
