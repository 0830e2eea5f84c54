#pragma once

// The failures of frames and channels. A frame or channel operation that
// cannot be carried out throws one of these with a message for the front end;
// the REST operations turn it into an internal error with the same message,
// and the event handlers of frames and channels into an error event text
// (MakeApplicationErrorText). None of them overrides what(): catchers read
// GetMessage.

#include <exception>
#include <string>
#include <utility>

namespace NTAL
{
class NTALObjectException : public std::exception
{
public:
    explicit NTALObjectException(std::string message) : message_(std::move(message)) {}

    std::string const& GetMessage() const noexcept { return message_; }

private:
    std::string message_;
};

// Raised by a frame with its own ID, or by a channel with the channel's ID
// when the channel's frame (its device) has gone.
class NTALFrameException : public NTALObjectException
{
public:
    NTALFrameException(std::string id, std::string message)
        : NTALObjectException(std::move(message)), id_(std::move(id))
    {
    }

    std::string const& GetID() const noexcept { return id_; }

private:
    std::string id_;
};

class NTALChannelException : public NTALObjectException
{
public:
    NTALChannelException(std::string id, std::string message)
        : NTALObjectException(std::move(message)), id_(std::move(id))
    {
    }

    std::string const& GetID() const noexcept { return id_; }

private:
    std::string id_;
};
} // namespace NTAL
