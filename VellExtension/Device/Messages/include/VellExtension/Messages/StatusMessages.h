#pragma once

// The records that the device-level status items exchange with the
// amplifier: the temperature levels (330 -> 331), the power supply's current
// limiter (251 -> 252, 261 -> 262, and 252 as the write, acknowledged) and
// the hardware status word of either hardware platform (805 -> 806, a
// blocking request whose reply has the platform's size).
//
// Every field is little-endian (Boost.Endian types), so each struct has the
// wire layout byte for byte, alignment 1; records are copied in and out of a
// message with memcpy. Bytes 0 to 27 are the header and the last four the
// checksum, both filled by Vell::Command and the network.
//
//   32-byte request        no payload
//   331, 56 bytes          28 six 4-byte entries, the level in the first byte
//                             of each (power supply, amplifier, channels
//                             0 to 3); 24 bytes kept as they come
//   252, 40 bytes          28 i32 nominal current (0.1 A)
//                          32 fuse type: written as the position widened to
//                             32 bits, read as its low 16 bits
//   262, 36 bytes          28 i32 actual current (0.1 A)
//   806, 156 or 176 bytes  the status word in the two bytes before the
//                          checksum (150 or 170); nothing else is read

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Every request of these transfers: header and checksum.
struct StatusRequestRecord
{
    MSG_CmdHdr header;                        //  0
    boost::endian::little_uint32_t checksum;  // 28
};

inline constexpr std::size_t TemperatureRecordSize = 24;

struct MSG_SetAmpTempReadings
{
    static constexpr std::uint16_t Type = 331;
    static constexpr std::string_view Name = "SetAmpTempReadings";

    MSG_CmdHdr header;                                         //  0
    std::array<std::uint8_t, TemperatureRecordSize> readings;  // 28
    boost::endian::little_uint32_t checksum;                   // 52
};
struct MSG_GetAmpTempReadings : StatusRequestRecord
{
    static constexpr std::uint16_t Type = 330;
    static constexpr std::string_view Name = "GetAmpTempReadings";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpTempReadings;
};

// The limiter's setting; the name table has no entry for 252.
struct MSG_SetDravikFuseData
{
    static constexpr std::uint16_t Type = 252;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;

    MSG_CmdHdr header;                                     //  0
    boost::endian::little_int32_t nominalCurrent;          // 28
    boost::endian::little_uint32_t fuseType;               // 32
    boost::endian::little_uint32_t checksum;               // 36
};
struct MSG_GetDravikFuseData : StatusRequestRecord
{
    static constexpr std::uint16_t Type = 251;
    static constexpr std::string_view Name = "GetDravikFuseData";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetDravikFuseData;
};

struct MSG_SetDravikFuseLimited
{
    static constexpr std::uint16_t Type = 262;
    static constexpr std::string_view Name = "";

    MSG_CmdHdr header;                                     //  0
    boost::endian::little_int32_t actualCurrent;           // 28
    boost::endian::little_uint32_t checksum;               // 32
};
struct MSG_GetDravikFuseLimited : StatusRequestRecord
{
    static constexpr std::uint16_t Type = 261;
    static constexpr std::string_view Name = "GetDravikFuseLimited";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetDravikFuseLimited;
};

// The hardware status of the first platform (HX3R and IVRA).
struct MSG_K7StatusDataRev1
{
    static constexpr std::uint16_t Type = 806;
    static constexpr std::string_view Name = "";

    MSG_CmdHdr header;                                     //   0
    std::uint8_t unread[122];                              //  28
    boost::endian::little_uint16_t hardwareStatus;         // 150
    boost::endian::little_uint32_t checksum;               // 152
};
struct MSG_GetK7StatusDataRev1 : StatusRequestRecord
{
    static constexpr std::uint16_t Type = 805;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_K7StatusDataRev1;
};

// The hardware status of the second platform (HX5R).
struct MSG_K7StatusData
{
    static constexpr std::uint16_t Type = 806;
    static constexpr std::string_view Name = "";

    MSG_CmdHdr header;                                     //   0
    std::uint8_t unread[142];                              //  28
    boost::endian::little_uint16_t hardwareStatus;         // 170
    boost::endian::little_uint32_t checksum;               // 172
};
struct MSG_GetK7StatusData : StatusRequestRecord
{
    static constexpr std::uint16_t Type = 805;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_K7StatusData;
};

static_assert(sizeof(StatusRequestRecord) == 32 && alignof(StatusRequestRecord) == 1);
static_assert(sizeof(MSG_GetAmpTempReadings) == 32 && sizeof(MSG_GetDravikFuseData) == 32);
static_assert(sizeof(MSG_GetDravikFuseLimited) == 32 && sizeof(MSG_GetK7StatusDataRev1) == 32);
static_assert(sizeof(MSG_GetK7StatusData) == 32);
static_assert(sizeof(MSG_SetAmpTempReadings) == 56 && alignof(MSG_SetAmpTempReadings) == 1);
static_assert(offsetof(MSG_SetAmpTempReadings, readings) == 28);
static_assert(sizeof(MSG_SetDravikFuseData) == 40 && alignof(MSG_SetDravikFuseData) == 1);
static_assert(offsetof(MSG_SetDravikFuseData, nominalCurrent) == 28);
static_assert(offsetof(MSG_SetDravikFuseData, fuseType) == 32);
static_assert(sizeof(MSG_SetDravikFuseLimited) == 36 && alignof(MSG_SetDravikFuseLimited) == 1);
static_assert(offsetof(MSG_SetDravikFuseLimited, actualCurrent) == 28);
static_assert(sizeof(MSG_K7StatusDataRev1) == 156 && alignof(MSG_K7StatusDataRev1) == 1);
static_assert(offsetof(MSG_K7StatusDataRev1, hardwareStatus) == 150);
static_assert(sizeof(MSG_K7StatusData) == 176 && alignof(MSG_K7StatusData) == 1);
static_assert(offsetof(MSG_K7StatusData, hardwareStatus) == 170);
