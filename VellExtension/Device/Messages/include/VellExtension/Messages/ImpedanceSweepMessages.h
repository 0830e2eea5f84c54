#pragma once

// The records of a channel's impedance sweep: its start command, the job's
// status and its result, which also carries the sweep's points in chunks of
// 40. Every field is little-endian (Boost.Endian types), so each struct has
// the wire layout byte for byte, alignment 1; records are copied in and out of
// a message with memcpy. Bytes 0 to 27 are the header and the last four the
// checksum, both filled by Vell::Command and the network.
//
//   376 start   36 bytes  28 i32 channel                   32 checksum
//                         (sent with a blocking acknowledge)
//   378 status  36 bytes  28 i32 channel                   32 checksum
//   379 status  40 bytes  28 i32 (not read)  32 i32 status 36 checksum
//   380 result  40 bytes  28 i32 channel     32 i32 offset 36 checksum
//   381 result 376 bytes  28 i32 job result  32 (not read) 36 i32 offset echo
//                         40 u32 result present (0: the amplifier holds none)
//                         44 i32 total points, the 0 Hz point not counted
//                         48 f32 DC resistance (the 0 Hz point's magnitude)
//                         52 f32[40] real parts  212 f32[40] imaginary parts
//                         372 checksum
//
// Offsets and totals count points of the complex arrays. A chunk holds the
// points from its offset up to the total, at most 40; entries beyond that are
// not read.

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/AmpChannelMessages.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t ImpedanceSweepChunkPoints = 40;

struct MSG_StartImpedanceSweep : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 376;
    static constexpr std::string_view Name = "StartImpedanceSweep";
    static constexpr auto Kind = ::VellExtension::TransferKind::Command;
    using Reply = MSG_Ack;
};

struct MSG_SetImpedanceSweepStatus
{
    static constexpr std::uint16_t Type = 379;
    static constexpr std::string_view Name = "SetImpedanceSweepStatus";

    MSG_CmdHdr header;                          //  0
    boost::endian::little_int32_t unused;       // 28
    boost::endian::little_int32_t jobStatus;    // 32
    boost::endian::little_uint32_t checksum;    // 36
};
struct MSG_GetImpedanceSweepStatus : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 378;
    static constexpr std::string_view Name = "GetImpedanceSweepStatus";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetImpedanceSweepStatus;
};

struct MSG_SetImpedanceSweepResult
{
    static constexpr std::uint16_t Type = 381;
    static constexpr std::string_view Name = "SetImpedanceSweepResult";

    MSG_CmdHdr header;                                                      //   0
    boost::endian::little_int32_t jobResult;                                //  28
    boost::endian::little_int32_t unused;                                   //  32
    boost::endian::little_int32_t offset;                                   //  36
    boost::endian::little_uint32_t resultPresent;                           //  40
    boost::endian::little_int32_t total;                                    //  44
    boost::endian::little_float32_t dcResistance;                           //  48
    boost::endian::little_float32_t reals[ImpedanceSweepChunkPoints];       //  52
    boost::endian::little_float32_t imaginaries[ImpedanceSweepChunkPoints]; // 212
    boost::endian::little_uint32_t checksum;                                // 372
};
struct MSG_GetImpedanceSweepResult
{
    static constexpr std::uint16_t Type = 380;
    static constexpr std::string_view Name = "GetImpedanceSweepResult";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetImpedanceSweepResult;

    MSG_CmdHdr header;                          //  0
    boost::endian::little_int32_t channel;      // 28
    boost::endian::little_int32_t offset;       // 32
    boost::endian::little_uint32_t checksum;    // 36
};

static_assert(sizeof(MSG_StartImpedanceSweep) == 36 && alignof(MSG_StartImpedanceSweep) == 1);
static_assert(sizeof(MSG_GetImpedanceSweepStatus) == 36 && alignof(MSG_GetImpedanceSweepStatus) == 1);
static_assert(sizeof(MSG_SetImpedanceSweepStatus) == 40 && alignof(MSG_SetImpedanceSweepStatus) == 1);
static_assert(sizeof(MSG_GetImpedanceSweepResult) == 40 && alignof(MSG_GetImpedanceSweepResult) == 1);
static_assert(sizeof(MSG_SetImpedanceSweepResult) == 376 && alignof(MSG_SetImpedanceSweepResult) == 1);
static_assert(offsetof(MSG_StartImpedanceSweep, channel) == 28);
static_assert(offsetof(MSG_GetImpedanceSweepStatus, channel) == 28);
static_assert(offsetof(MSG_SetImpedanceSweepStatus, jobStatus) == 32);
static_assert(offsetof(MSG_GetImpedanceSweepResult, channel) == 28);
static_assert(offsetof(MSG_GetImpedanceSweepResult, offset) == 32);
static_assert(offsetof(MSG_SetImpedanceSweepResult, jobResult) == 28);
static_assert(offsetof(MSG_SetImpedanceSweepResult, offset) == 36);
static_assert(offsetof(MSG_SetImpedanceSweepResult, resultPresent) == 40);
static_assert(offsetof(MSG_SetImpedanceSweepResult, total) == 44);
static_assert(offsetof(MSG_SetImpedanceSweepResult, dcResistance) == 48);
static_assert(offsetof(MSG_SetImpedanceSweepResult, reals) == 52);
static_assert(offsetof(MSG_SetImpedanceSweepResult, imaginaries) == 212);
static_assert(offsetof(MSG_SetImpedanceSweepResult, checksum) == 372);
