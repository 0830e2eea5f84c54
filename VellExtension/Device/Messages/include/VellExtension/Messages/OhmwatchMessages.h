#pragma once

// The records of a channel's load monitoring (Ohmwatch): its parameters, the
// impedances it measures at its two pilot tones, and its calibration job.
// Every field is little-endian (Boost.Endian types), so each struct has the
// wire layout byte for byte, alignment 1; records are copied in and out of a
// message with memcpy. Bytes 0 to 27 are the header and the last four the
// checksum, both filled by Vell::Command and the network.
//
//   374 params read    36 bytes  28 i32 channel                        32 checksum
//   375 params        112 bytes  28 i32 channel (not read in a reply)
//                                32..92 seven pairs, Low tone's value first:
//                                  32 f32 lower threshold  40 f32 upper threshold
//                                  48 f32 reference impedance
//                                  56 u32 enabled (0 off, 1 on)
//                                  64 f32 factor  72 f32 cable impedance
//                                  80 f32 frequency  88 f32 amplitude
//                                96 u64 last calibration (Unix seconds, 0 never)
//                               104 reserved, zero in every write  108 checksum
//   372 readings read  36 bytes  28 i32 channel                        32 checksum
//   373 readings       52 bytes  28 i32 channel (not read)
//                                32 f32 Low tone's impedance  36 f32 High tone's
//                                40 (not read)                         48 checksum
//   366 calibration    48 bytes  28 i32[4] command word per channel:
//                                7 starts that channel, all 0 abort    44 checksum
//                                (sent with a blocking acknowledge)
//   368, 370 reads     32 bytes  28 checksum
//   369 results        48 bytes  28 i32[4] job result per channel      44 checksum
//   371 statuses       48 bytes  28 i32[4] job status per channel      44 checksum
//
// 375 is both the reply to a parameters read and the write, which the
// amplifier acknowledges with MSG_Ack.

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/AmpChannelMessages.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace VellExtension
{
// Where each tone's value sits in the pairs of 375 and 373.
enum OhmwatchTonePlace : std::size_t
{
    LowTonePlace = 0,
    HighTonePlace = 1,
};
inline constexpr std::size_t OhmwatchTones = 2;
inline constexpr std::size_t CalibrationChannelWords = 4;
} // namespace VellExtension

struct MSG_SetLoadMonChannelParams
{
    static constexpr std::uint16_t Type = 375;
    static constexpr std::string_view Name = "SetLoadMonChannelParams";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;

    using Pair = boost::endian::little_float32_t[::VellExtension::OhmwatchTones];

    MSG_CmdHdr header;                                                          //   0
    boost::endian::little_int32_t channel;                                      //  28
    Pair lowerThreshold;                                                        //  32
    Pair upperThreshold;                                                        //  40
    Pair referenceImpedance;                                                    //  48
    boost::endian::little_uint32_t enabled[::VellExtension::OhmwatchTones];       //  56
    Pair factor;                                                                //  64
    Pair cableImpedance;                                                        //  72
    Pair frequency;                                                             //  80
    Pair amplitude;                                                             //  88
    boost::endian::little_uint64_t calibrationTime;                             //  96
    boost::endian::little_uint32_t reserved;                                    // 104
    boost::endian::little_uint32_t checksum;                                    // 108
};
struct MSG_GetLoadMonChannelParams : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 374;
    static constexpr std::string_view Name = "GetLoadMonChannelParams";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetLoadMonChannelParams;
};

struct MSG_SetLoadMonReadings
{
    static constexpr std::uint16_t Type = 373;
    static constexpr std::string_view Name = "SetLoadMonReadings";

    MSG_CmdHdr header;                                                          //  0
    boost::endian::little_int32_t channel;                                      // 28
    boost::endian::little_float32_t impedance[::VellExtension::OhmwatchTones];   // 32
    unsigned char unused[8];                                                    // 40
    boost::endian::little_uint32_t checksum;                                    // 48
};
struct MSG_GetLoadMonReadings : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 372;
    static constexpr std::string_view Name = "GetLoadMonReadings";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetLoadMonReadings;
};

// One i32 per channel: the calibration's command words, results, statuses.
struct LoadMonCalibrationWordsRecord
{
    MSG_CmdHdr header;                                                                  //  0
    boost::endian::little_int32_t words[::VellExtension::CalibrationChannelWords];      // 28
    boost::endian::little_uint32_t checksum;                                            // 44
};

struct LoadMonCalibrationRequestRecord
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t checksum;    // 28
};

struct MSG_StartLoadMonCalibration : LoadMonCalibrationWordsRecord
{
    static constexpr std::uint16_t Type = 366;
    static constexpr std::string_view Name = "StartLoadMonCalibration";
    static constexpr auto Kind = ::VellExtension::TransferKind::Command;
    using Reply = MSG_Ack;
};

struct MSG_SetLoadMonCalibrationResult : LoadMonCalibrationWordsRecord
{
    static constexpr std::uint16_t Type = 369;
    static constexpr std::string_view Name = "SetLoadMonCalibrationResult";
};
struct MSG_GetLoadMonCalibrationResult : LoadMonCalibrationRequestRecord
{
    static constexpr std::uint16_t Type = 368;
    static constexpr std::string_view Name = "GetLoadMonCalibrationResult";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetLoadMonCalibrationResult;
};

struct MSG_SetLoadMonCalibrationStatus : LoadMonCalibrationWordsRecord
{
    static constexpr std::uint16_t Type = 371;
    static constexpr std::string_view Name = "SetLoadMonCalibrationStatus";
};
struct MSG_GetLoadMonCalibrationStatus : LoadMonCalibrationRequestRecord
{
    static constexpr std::uint16_t Type = 370;
    static constexpr std::string_view Name = "GetLoadMonCalibrationStatus";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetLoadMonCalibrationStatus;
};

static_assert(sizeof(MSG_GetLoadMonChannelParams) == 36 && alignof(MSG_GetLoadMonChannelParams) == 1);
static_assert(sizeof(MSG_GetLoadMonReadings) == 36 && alignof(MSG_GetLoadMonReadings) == 1);
static_assert(sizeof(MSG_SetLoadMonChannelParams) == 112 && alignof(MSG_SetLoadMonChannelParams) == 1);
static_assert(sizeof(MSG_SetLoadMonReadings) == 52 && alignof(MSG_SetLoadMonReadings) == 1);
static_assert(sizeof(MSG_StartLoadMonCalibration) == 48 && alignof(MSG_StartLoadMonCalibration) == 1);
static_assert(sizeof(MSG_GetLoadMonCalibrationResult) == 32 && alignof(MSG_GetLoadMonCalibrationResult) == 1);
static_assert(sizeof(MSG_SetLoadMonCalibrationResult) == 48 && alignof(MSG_SetLoadMonCalibrationResult) == 1);
static_assert(sizeof(MSG_GetLoadMonCalibrationStatus) == 32 && alignof(MSG_GetLoadMonCalibrationStatus) == 1);
static_assert(sizeof(MSG_SetLoadMonCalibrationStatus) == 48 && alignof(MSG_SetLoadMonCalibrationStatus) == 1);
static_assert(offsetof(MSG_GetLoadMonChannelParams, channel) == 28);
static_assert(offsetof(MSG_GetLoadMonReadings, channel) == 28);
static_assert(offsetof(MSG_SetLoadMonChannelParams, channel) == 28);
static_assert(offsetof(MSG_SetLoadMonChannelParams, lowerThreshold) == 32);
static_assert(offsetof(MSG_SetLoadMonChannelParams, upperThreshold) == 40);
static_assert(offsetof(MSG_SetLoadMonChannelParams, referenceImpedance) == 48);
static_assert(offsetof(MSG_SetLoadMonChannelParams, enabled) == 56);
static_assert(offsetof(MSG_SetLoadMonChannelParams, factor) == 64);
static_assert(offsetof(MSG_SetLoadMonChannelParams, cableImpedance) == 72);
static_assert(offsetof(MSG_SetLoadMonChannelParams, frequency) == 80);
static_assert(offsetof(MSG_SetLoadMonChannelParams, amplitude) == 88);
static_assert(offsetof(MSG_SetLoadMonChannelParams, calibrationTime) == 96);
static_assert(offsetof(MSG_SetLoadMonChannelParams, reserved) == 104);
static_assert(offsetof(MSG_SetLoadMonChannelParams, checksum) == 108);
static_assert(offsetof(MSG_SetLoadMonReadings, impedance) == 32);
static_assert(offsetof(MSG_SetLoadMonReadings, checksum) == 48);
static_assert(offsetof(MSG_StartLoadMonCalibration, words) == 28);
static_assert(offsetof(MSG_SetLoadMonCalibrationStatus, words) == 28);
static_assert(offsetof(MSG_SetLoadMonCalibrationResult, checksum) == 44);
