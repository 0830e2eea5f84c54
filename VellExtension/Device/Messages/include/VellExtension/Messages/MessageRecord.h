#pragma once

// What every record of the device protocol says of itself, and what the
// transfer templates read from it.
//
// A record is a struct with the message's wire layout (Boost.Endian fields,
// alignment 1, the 28-byte header first and the 4-byte checksum last, its
// size the message's size) that carries its identity as static members:
//
//   Type   the header's command field
//   Name   the message-type name that log lines and error texts print (see
//          MessageTypeToString); empty for the types that have none, which
//          the texts name "Type <n>"
//
// A record that starts an exchange (a request) also carries
//
//   Reply  the record the amplifier answers with (MSG_Ack for a write)
//   Kind   how the exchange goes (TransferKind)
//
// so the templates take the request's type from the request record and the
// reply's type and size from its reply: a request paired with another reply
// does not compile. A request whose exchange failed may go again (a read, or
// a setting, which leaves the amplifier as one send does), unless the
// amplifier acts at each send: a job started (TransferKind::Command) or a
// request that says `static constexpr bool ActsAtEachSend = true` (the reset)
// goes once for each time it is asked (SentOnce). One record type may carry a type number that another
// shares (the two hardware status forms); a record of one layout that travels
// under several numbers is one record per number.

#include <Vell/Message.h>
#include <Vell/MessageHeader.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace VellExtension
{
enum class TransferKind : std::uint8_t
{
    Read,    // answered by a record of its own
    Write,   // a setting sent to the amplifier, answered by MSG_Ack
    Command, // a job started with a blocking acknowledge (MSG_Ack)
};

template <typename Record>
concept MessageRecord = requires {
    { Record::Type } -> std::convertible_to<std::uint16_t>;
    { Record::Name } -> std::convertible_to<std::string_view>;
} && std::is_trivially_copyable_v<Record> && alignof(Record) == 1 &&
    sizeof(Record) >= sizeof(MSG_CmdHdr) + Vell::ChecksumSize &&
    sizeof(Record) <= std::numeric_limits<std::int16_t>::max();

template <typename Record>
concept RequestRecord = MessageRecord<Record> && MessageRecord<typename Record::Reply> && requires {
    { Record::Kind } -> std::convertible_to<TransferKind>;
};

// A request that must not go twice for one asking (see above).
template <typename Request>
concept SentOnce = RequestRecord<Request> && (Request::Kind == TransferKind::Command ||
                                              requires { requires Request::ActsAtEachSend; });

// The record that answers a request.
template <RequestRecord Request>
using ReplyOf = typename Request::Reply;
} // namespace VellExtension
