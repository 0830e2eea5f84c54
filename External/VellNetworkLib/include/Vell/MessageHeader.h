#pragma once

// The 28-byte header that starts every datagram between the host and the
// amplifier frames. Every field is little-endian on the wire whatever the host
// byte order; the fields are Boost.Endian arithmetic types, so the struct has
// the wire layout byte for byte (size 28, alignment 1) and reads and writes as
// plain integers.
//
//   offset  0  u32 sourceIdHigh       high half of the sender's 64-bit id
//   offset  4  u32 sourceIdLow        low half
//   offset  8  u32 destinationIdHigh  high half of the receiver's id
//   offset 12  u32 destinationIdLow   low half
//   offset 16  u16 sourceClass        sender's class (bits 14, 15 cleared on receipt)
//   offset 18  u16 destinationClass   receiver's class
//   offset 20  u16 length             whole message: header, record, checksum; read signed
//   offset 22  u16 command            message type
//   offset 24  u32 messageId          0 in broadcasts; a reply repeats its request's id
//
// A record follows at offset 28; the last four bytes of every message hold its
// checksum (Message.h).

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

struct MSG_CmdHdr
{
    boost::endian::little_uint32_t sourceIdHigh;
    boost::endian::little_uint32_t sourceIdLow;
    boost::endian::little_uint32_t destinationIdHigh;
    boost::endian::little_uint32_t destinationIdLow;
    boost::endian::little_uint16_t sourceClass;
    boost::endian::little_uint16_t destinationClass;
    boost::endian::little_uint16_t length;
    boost::endian::little_uint16_t command;
    boost::endian::little_uint32_t messageId;
};

static_assert(sizeof(MSG_CmdHdr) == 28, "the header is 28 bytes on the wire");
static_assert(alignof(MSG_CmdHdr) == 1, "the header may sit at any byte of a datagram");

namespace Vell
{
constexpr std::size_t HeaderSize = sizeof(MSG_CmdHdr);
constexpr std::size_t ChecksumSize = 4;

// Destination of a message to every frame (the heartbeat's).
constexpr std::uint32_t AllFramesIdHigh = 0xFFFFFFFE;
constexpr std::uint32_t AllFramesIdLow = 0xFFFFFFFD;
constexpr std::uint64_t AllFramesId = 0xFFFFFFFEFFFFFFFDull;

// The `length` field as the protocol reads it wherever it is checked: signed.
inline std::int16_t GetSignedLength(MSG_CmdHdr const& header)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(header.length));
}

inline std::uint64_t GetSourceId(MSG_CmdHdr const& header)
{
    return (std::uint64_t{header.sourceIdHigh} << 32) | std::uint64_t{header.sourceIdLow};
}

inline std::uint64_t GetDestinationId(MSG_CmdHdr const& header)
{
    return (std::uint64_t{header.destinationIdHigh} << 32) | std::uint64_t{header.destinationIdLow};
}

inline void SetSourceId(MSG_CmdHdr& header, std::uint64_t id)
{
    header.sourceIdHigh = static_cast<std::uint32_t>(id >> 32);
    header.sourceIdLow = static_cast<std::uint32_t>(id);
}

inline void SetDestinationId(MSG_CmdHdr& header, std::uint64_t id)
{
    header.destinationIdHigh = static_cast<std::uint32_t>(id >> 32);
    header.destinationIdLow = static_cast<std::uint32_t>(id);
}

// Copies the header out of a datagram; the caller has checked that at least
// HeaderSize bytes are there.
inline MSG_CmdHdr ReadHeader(char const* data)
{
    MSG_CmdHdr header;
    std::memcpy(&header, data, sizeof header);
    return header;
}
} // namespace Vell
