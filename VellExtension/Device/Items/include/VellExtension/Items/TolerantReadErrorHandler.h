#pragma once

// The error handler of the channel reads whose amplifier may answer "no value
// here" with an acknowledge of code -13 instead of the reply record: such an
// answer ends the read quietly (no Warning, counted neither as success nor as
// failure, the item keeps its value). Every other failure throws
// VellNetworkMessageErrorException exactly as the default handler does.
//
// The code is read only from a valid acknowledge long enough to hold it: a
// shorter one, valid by its own header, is a failure like any other.

#include <Vell/Message.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
// The acknowledge code that means the amplifier has no value to give.
constexpr std::int32_t AckNoValue = -13;

void TolerantReadErrorHandler(std::string const& text, Vell::Command<MSG_CmdHdr> reply);

// Whether the reply is a valid acknowledge, long enough to hold its code,
// that carries `code`: what a read's own error handler may pass over.
bool IsAcknowledgeWithCode(Vell::Command<MSG_CmdHdr> const& reply, std::int32_t code);
} // namespace VellExtension
