/*
 * Turns a failed read's reply into a network message exception, except when the reply is an
 * acknowledge carrying AckNoValue, which the handler lets pass without throwing.
 */
#include <VellExtension/Items/TolerantReadErrorHandler.h>

#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/AckRecord.h>

#include <cstddef>
#include <cstring>

namespace VellExtension
{
namespace
{
// The acknowledge's code ends at 32; its checksum need not be there.
constexpr std::size_t AckCodeEnd = offsetof(MSG_Ack, ackCode) + sizeof(MSG_Ack::ackCode);
} // namespace

bool IsAcknowledgeWithCode(Vell::Command<MSG_CmdHdr> const& reply, std::int32_t code)
{
    // An invalid reply, or one too short to hold the code, is never treated as that acknowledge.
    if (!reply.valid || reply.buffer.size() < AckCodeEnd)
    {
        return false;
    }
    // Value-initialised, so the fields past the copied bytes, such as the checksum, are zero
    // rather than undefined.
    MSG_Ack ack{};
    std::memcpy(&ack, reply.buffer.data(), AckCodeEnd);
    return ack.header.command == MSG_Ack::Type && ack.ackCode == code;
}

void TolerantReadErrorHandler(std::string const& text, Vell::Command<MSG_CmdHdr> reply)
{
    if (IsAcknowledgeWithCode(reply, AckNoValue))
    {
        return;
    }
    ThrowVellNetworkMessageError(text, std::move(reply));
}
} // namespace VellExtension
