#pragma once

// The records of the broadcasts that frames send without being asked, and of
// the host's own identification. Every field is little-endian (Boost.Endian
// types), so each struct has the wire layout byte for byte, alignment 1.
//
// The frame table reads only the identification and selection records; the
// meter, status and clip records are copied whole (header and checksum
// included) and handed on to subscribers, who read their fields.

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>

// Identification (types 4 and 5 from frames, the host's heartbeat), 100 bytes.
struct MSG_BroadcastID
{
    MSG_CmdHdr header;                                  //  0
    std::uint8_t unused28[8];                           // 28
    std::uint8_t itemCount;                             // 36
    std::uint8_t unused37;                              // 37
    boost::endian::little_uint16_t frameDirtyFlags;     // 38
    boost::endian::little_uint32_t changerIdHigh;       // 40
    boost::endian::little_uint32_t changerIdLow;        // 44
    boost::endian::little_int32_t changeTimeEven;       // 48
    std::uint8_t unused52[8];                           // 52
    boost::endian::little_int32_t changeTimeOdd;        // 60
    boost::endian::little_uint32_t frameFlags;          // 64
    std::uint8_t unused68[4];                           // 68
    std::uint8_t productType;                           // 72
    std::uint8_t unused73[7];                           // 73
    boost::endian::little_int32_t identValue80;         // 80
    boost::endian::little_int32_t identValue84;         // 84
    std::uint8_t unused88[8];                           // 88
    boost::endian::little_uint32_t checksum;            // 96
};

// Selection (type 115): the select state at offset 28; 36 bytes.
struct MSG_SelectMe
{
    MSG_CmdHdr header;
    boost::endian::little_int16_t select;
    std::uint8_t unused30[2];
    boost::endian::little_uint32_t checksum;
};

// Meter, status and clip broadcasts: header, body, checksum, kept as bytes.
template <std::size_t Size>
struct BroadcastRecord
{
    static constexpr std::size_t size = Size;
    MSG_CmdHdr header;
    std::uint8_t body[Size - sizeof(MSG_CmdHdr)];
};

struct MSG_BroadcastTopLevel : BroadcastRecord<156> {};       // type 116
struct MSG_BroadcastInputMeters : BroadcastRecord<164> {};    // type 150
struct MSG_BroadcastJorvaStatusData : BroadcastRecord<92> {}; // type 165
struct MSG_BroadcastClip : BroadcastRecord<36> {};            // type 120

static_assert(sizeof(MSG_BroadcastID) == 100);
static_assert(sizeof(MSG_SelectMe) == 36);
static_assert(sizeof(MSG_BroadcastTopLevel) == 156);
static_assert(sizeof(MSG_BroadcastInputMeters) == 164);
static_assert(sizeof(MSG_BroadcastJorvaStatusData) == 92);
static_assert(sizeof(MSG_BroadcastClip) == 36);

namespace Vell
{
// Message types the frame table looks at.
enum MessageType : std::uint16_t
{
    IdentificationType = 4,
    MultiIdentificationType = 5,
    SelectionType = 115,
    TopLevelType = 116,
    ClipType = 120,
    InputMetersType = 150,
    JorvaStatusDataType = 165,
};
} // namespace Vell
