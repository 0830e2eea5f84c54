#pragma once

// The amplifier's acknowledge of a write or a command (message type 2, 36
// bytes). Every field is little-endian (Boost.Endian types), so the struct
// has the wire layout byte for byte, alignment 1; it is copied out of a reply
// with memcpy.
//
//   offset  0  MSG_CmdHdr header   command 2
//   offset 28  i32 ackCode         AckAccepted takes the write; any other
//                                  value refuses it
//   offset 32  u32 checksum

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

struct MSG_Ack
{
    static constexpr std::uint16_t Type = 2;
    static constexpr std::string_view Name = "Ack";

    MSG_CmdHdr header;
    boost::endian::little_int32_t ackCode;
    boost::endian::little_uint32_t checksum;
};

static_assert(sizeof(MSG_Ack) == 36, "the acknowledge is 36 bytes on the wire");
static_assert(alignof(MSG_Ack) == 1, "records are copied to and from any byte of a datagram");
static_assert(offsetof(MSG_Ack, ackCode) == 28);

namespace VellExtension
{
// The only code that accepts a write (0xFFFFFFFE).
constexpr std::int32_t AckAccepted = -2;
} // namespace VellExtension
