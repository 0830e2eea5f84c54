#pragma once

// The records of the signal-processing module's items: the module gain as one
// processing-unit parameter (read with MSG_GetPUParam, answered by
// MSG_PUParam1Float; written with MSG_SetPUParam1), the start and stop of the
// meter broadcasts (MSG_StartMeter, MSG_StopMeter), and the meter broadcast
// itself (MSG_TopLevelMeters). Every write is acknowledged with MSG_Ack. Fields are little-endian (Boost.Endian types),
// so each struct has the wire layout byte for byte, alignment 1; records are
// copied in and out of a message with memcpy. Bytes 0 to 27 are the header
// and the last four the checksum.
//
//   1102 MSG_GetPUParam     40  28 address (8 bytes)                  36 checksum
//   1103 MSG_PUParam1Float  36  28 f32 value                          32 checksum
//   1100 MSG_SetPUParam1    44  28 address (8 bytes)  36 f32 value    40 checksum
//    110 MSG_StopMeter      36  28 u16 15  30 u16 0                   32 checksum
//    111 MSG_StartMeter     36  28 u16 15  30 u16 interval            32 checksum
//    116 MSG_TopLevelMeters 156 28 i16 module index  40 eight points of 12
//                               bytes: f32 RMS, f32 peak, 4 bytes unread
//                               136 (not read)                        152 checksum
//
// A parameter's address is the unit (u32 at 28) and the parameter's place in
// it (two u16 at 32 and 34); the gain lives at 06 00 00 00 01 00 01 00.

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

struct PUParamAddress
{
    boost::endian::little_uint32_t unit;        // 28
    boost::endian::little_uint16_t block;       // 32
    boost::endian::little_uint16_t parameter;   // 34
};

struct MSG_PUParam1Float
{
    static constexpr std::uint16_t Type = 1103;
    static constexpr std::string_view Name = "";

    MSG_CmdHdr header;                          //  0
    boost::endian::little_float32_t value;      // 28
    boost::endian::little_uint32_t checksum;    // 32
};

struct MSG_GetPUParam
{
    static constexpr std::uint16_t Type = 1102;
    static constexpr std::string_view Name = "GetPUParam";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_PUParam1Float;

    MSG_CmdHdr header;                          //  0
    PUParamAddress address;                     // 28
    boost::endian::little_uint32_t checksum;    // 36
};

struct MSG_SetPUParam1
{
    static constexpr std::uint16_t Type = 1100;
    static constexpr std::string_view Name = "SetPUParam";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;

    MSG_CmdHdr header;                          //  0
    PUParamAddress address;                     // 28
    boost::endian::little_float32_t value;      // 36
    boost::endian::little_uint32_t checksum;    // 40
};

// The meter records share one layout; 15 is the only selector the amplifier
// knows, and the interval is 15 / rate in hertz, cut to an integer.
struct MeterControlRecord
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint16_t selector;    // 28
    boost::endian::little_uint16_t interval;    // 30, 0 in a stop
    boost::endian::little_uint32_t checksum;    // 32
};

struct MSG_StopMeter : MeterControlRecord
{
    static constexpr std::uint16_t Type = 110;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
};

struct MSG_StartMeter : MeterControlRecord
{
    static constexpr std::uint16_t Type = 111;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
};

// The meter broadcast of one module (the network's MSG_BroadcastTopLevel, as
// bytes): the module's index, then per meter point its RMS and its peak level,
// linear. An odd frame's broadcasts without a device of their own belong to
// the even frame below it, as its modules two indexes higher.
struct MSG_TopLevelMeters
{
    static constexpr std::uint16_t Type = 116;
    static constexpr std::string_view Name = "";
    static constexpr std::size_t Points = 8;

    struct Point
    {
        boost::endian::little_float32_t rms;    // +0
        boost::endian::little_float32_t peak;   // +4
        std::uint8_t unread8[4];                // +8
    };

    MSG_CmdHdr header;                          //   0
    boost::endian::little_int16_t moduleIndex;  //  28
    std::uint8_t unread30[10];                  //  30
    Point points[Points];                       //  40 + 12 x point
    std::uint8_t unread136[16];                 // 136
    boost::endian::little_uint32_t checksum;    // 152
};

static_assert(sizeof(PUParamAddress) == 8 && alignof(PUParamAddress) == 1);
static_assert(sizeof(MSG_GetPUParam) == 40 && alignof(MSG_GetPUParam) == 1);
static_assert(sizeof(MSG_PUParam1Float) == 36 && alignof(MSG_PUParam1Float) == 1);
static_assert(sizeof(MSG_SetPUParam1) == 44 && alignof(MSG_SetPUParam1) == 1);
static_assert(sizeof(MSG_StopMeter) == 36 && alignof(MSG_StopMeter) == 1);
static_assert(sizeof(MSG_StartMeter) == 36 && alignof(MSG_StartMeter) == 1);
static_assert(offsetof(MSG_GetPUParam, address) == 28);
static_assert(offsetof(MSG_PUParam1Float, value) == 28);
static_assert(offsetof(MSG_SetPUParam1, value) == 36);
static_assert(offsetof(MeterControlRecord, interval) == 30);
static_assert(sizeof(MSG_TopLevelMeters) == 156 && alignof(MSG_TopLevelMeters) == 1);
static_assert(offsetof(MSG_TopLevelMeters, moduleIndex) == 28);
static_assert(offsetof(MSG_TopLevelMeters, points) == 40 && sizeof(MSG_TopLevelMeters::Point) == 12);
static_assert(offsetof(MSG_TopLevelMeters, checksum) == 152);

namespace VellExtension
{
constexpr std::uint16_t MeterSelector = 15;
} // namespace VellExtension
