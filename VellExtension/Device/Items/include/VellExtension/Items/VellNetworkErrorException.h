#pragma once

// The one kind of failure of a device transfer: a reply that failed a check, a
// request that got no reply, a reply an item refuses (for another channel, say),
// a blocking request that failed. Item code throws it; the transfer templates
// and the device instance's update catch it, log its text and count a failed
// transfer. VellNetworkMessageErrorException also carries the reply that failed
// (empty and invalid when nothing arrived); only its text is ever logged.

#include <Vell/Message.h>

#include <exception>
#include <string>

namespace VellExtension
{
class VellNetworkErrorException : public std::exception
{
public:
    explicit VellNetworkErrorException(std::string message);
    ~VellNetworkErrorException() override;

    char const* what() const noexcept override;

private:
    std::string message_;
};

class VellNetworkMessageErrorException : public VellNetworkErrorException
{
public:
    VellNetworkMessageErrorException(std::string message, Vell::Command<MSG_CmdHdr> reply);
    ~VellNetworkMessageErrorException() override;

    Vell::Command<MSG_CmdHdr> const& GetReply() const;

private:
    Vell::Command<MSG_CmdHdr> reply_;
};

// The error handler of a read that brings none of its own: throws
// VellNetworkMessageErrorException with the text and the reply.
[[noreturn]] void ThrowVellNetworkMessageError(std::string const& text, Vell::Command<MSG_CmdHdr> reply);
} // namespace VellExtension
