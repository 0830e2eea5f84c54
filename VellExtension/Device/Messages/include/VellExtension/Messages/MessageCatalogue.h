#pragma once

// The one catalogue of the exchanges this extension starts with an
// amplifier: one row per request record, from the record itself (its type,
// name and size, its reply's type, name and size, its kind, and for a channel
// item's request how the channel is addressed and checked). TransferOf gives
// a request record's row at compile time; MessageTransfers lists every row,
// for the message-type names and for tests, which compare it with the fake
// amplifier's own catalogue. Constant data: any thread.

#include <VellExtension/Messages/AmpChannelMessages.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace VellExtension
{
struct MessageTransfer
{
    std::uint16_t requestType;
    std::string_view requestName;
    TransferKind kind;
    std::size_t requestSize;
    std::uint16_t replyType;
    std::string_view replyName;
    std::size_t replySize;
    // The channel items' handling of the request; null for the other items'.
    AmpChannelHandling const* channel;
};

template <RequestRecord Request>
constexpr MessageTransfer TransferOf()
{
    using Reply = ReplyOf<Request>;
    AmpChannelHandling const* channel = nullptr;
    if constexpr (requires { Request::Handling; })
    {
        channel = &Request::Handling;
    }
    return {Request::Type, Request::Name, Request::Kind, sizeof(Request),
            Reply::Type,   Reply::Name,   sizeof(Reply), channel};
}

// Every row, in ascending request type (the two hardware status forms share
// 805: the first platform's first); callers rely on nothing else.
std::span<MessageTransfer const> MessageTransfers();
} // namespace VellExtension
