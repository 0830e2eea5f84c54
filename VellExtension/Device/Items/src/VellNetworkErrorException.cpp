/*
 * An exception for network failures that carries its message as a string, and a derived one that
 * also keeps the device's reply to the failed command, so whoever catches it can inspect that
 * reply.
 */
#include <VellExtension/Items/VellNetworkErrorException.h>

#include <utility>

namespace VellExtension
{
VellNetworkErrorException::VellNetworkErrorException(std::string message) : message_(std::move(message))
{
}

VellNetworkErrorException::~VellNetworkErrorException() = default;

char const* VellNetworkErrorException::what() const noexcept
{
    // The pointer stays valid as long as the exception object.
    return message_.c_str();
}

VellNetworkMessageErrorException::VellNetworkMessageErrorException(std::string message,
                                                                   Vell::Command<MSG_CmdHdr> reply)
    : VellNetworkErrorException(std::move(message)), reply_(std::move(reply))
{
}

VellNetworkMessageErrorException::~VellNetworkMessageErrorException() = default;

Vell::Command<MSG_CmdHdr> const& VellNetworkMessageErrorException::GetReply() const
{
    return reply_;
}

void ThrowVellNetworkMessageError(std::string const& text, Vell::Command<MSG_CmdHdr> reply)
{
    // Never returns; it throws the derived type, which catchers of the base type also receive.
    throw VellNetworkMessageErrorException(text, std::move(reply));
}
} // namespace VellExtension
