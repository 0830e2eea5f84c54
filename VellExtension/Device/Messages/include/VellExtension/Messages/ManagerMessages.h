#pragma once

// The records that the device, firmware and power managers exchange with an
// amplifier. Every field is little-endian (Boost.Endian types), so each struct
// has the wire layout byte for byte, alignment 1; records are copied in and
// out of a message with memcpy. Bytes 0 to 27 are the header and the last four
// the checksum, both filled by Vell::Command and the network.
//
//   382 MSG_GetDeviceConfig    32 bytes, no payload
//   383 MSG_DeviceConfig      512 bytes: 112 ARM version text (128 bytes),
//                                        240 device name (268 bytes)
//   112 MSG_DownloadName      164 bytes: 28 name (128 bytes, byte 155 always 0)
//   254 MSG_SetStandby         36 bytes: 28 u8, 1 = working
//   185 MSG_GetSPISlot         32 bytes, no payload
//   186 MSG_SPISlot           at least 100 bytes: tagSPISlot_t at 28..99
//   682 MSG_GetBIIVersionInfo  32 bytes, no payload
//   683 MSG_SetBIIVersionInfo  52 bytes: 28..47 version information, uninterpreted
//
// A text of the device configuration ends at its first zero byte or, without
// one, at the end of its field; its bytes are kept as they come.

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The request without payload of the blocking and template reads.
struct ManagerRequestRecord
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t checksum;    // 28
};

inline constexpr std::size_t DeviceConfigVersionSize = 128;
inline constexpr std::size_t DeviceConfigNameSize = 268;

struct MSG_DeviceConfig
{
    static constexpr std::uint16_t Type = 383;
    static constexpr std::string_view Name = "StrenkDeviceConfig";

    MSG_CmdHdr header;                              //   0
    std::uint8_t unused28[84];                      //  28
    char armVersion[DeviceConfigVersionSize];       // 112
    char deviceName[DeviceConfigNameSize];          // 240
    boost::endian::little_uint32_t checksum;        // 508
};
struct MSG_GetDeviceConfig : ManagerRequestRecord
{
    static constexpr std::uint16_t Type = 382;
    static constexpr std::string_view Name = "GetStrenkDeviceConfig";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_DeviceConfig;
};

inline constexpr std::size_t DownloadNameSize = 128;

struct MSG_DownloadName
{
    static constexpr std::uint16_t Type = 112;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;

    MSG_CmdHdr header;                          //   0
    char name[DownloadNameSize];                //  28, byte 155 always 0
    std::uint8_t unused156[4];                  // 156
    boost::endian::little_uint32_t checksum;    // 160
};

struct MSG_SetStandby
{
    static constexpr std::uint16_t Type = 254;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;

    MSG_CmdHdr header;                          //  0
    std::uint8_t working;                       // 28, 1 = working, 0 otherwise
    std::uint8_t unused29[3];                   // 29
    boost::endian::little_uint32_t checksum;    // 32
};

// The amplifier's SPI slot record, at offset 28 of the 186 reply.
struct tagSPISlot_t
{
    std::uint8_t unused0[12];                   //  0
    boost::endian::little_uint32_t modelId;     // 12
    boost::endian::little_uint32_t quavSWFID;   // 16
    boost::endian::little_uint32_t quavMajor;   // 20
    boost::endian::little_uint32_t quavMinor;   // 24
    boost::endian::little_uint32_t quavBuild;   // 28
    std::uint8_t unused32[24];                  // 32
    boost::endian::little_uint32_t serialNumber; // 56
    std::uint8_t unused60[12];                  // 60
};

// The SPI slot reply: the header and the whole slot record. Its length is not
// fixed beyond that, so a reply is read when it is at least this long.
struct MSG_SPISlot
{
    static constexpr std::uint16_t Type = 186;
    static constexpr std::string_view Name = "";

    MSG_CmdHdr header;                          //  0
    tagSPISlot_t slot;                          // 28
};
struct MSG_GetSPISlot : ManagerRequestRecord
{
    static constexpr std::uint16_t Type = 185;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SPISlot;
};

struct MSG_SetBIIVersionInfo
{
    static constexpr std::uint16_t Type = 683;
    static constexpr std::string_view Name = "";

    MSG_CmdHdr header;                          //  0
    std::uint8_t versionInfo[20];               // 28
    boost::endian::little_uint32_t checksum;    // 48
};
struct MSG_GetBIIVersionInfo : ManagerRequestRecord
{
    static constexpr std::uint16_t Type = 682;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetBIIVersionInfo;
};

static_assert(sizeof(ManagerRequestRecord) == 32 && alignof(ManagerRequestRecord) == 1);
static_assert(sizeof(MSG_DeviceConfig) == 512 && alignof(MSG_DeviceConfig) == 1);
static_assert(offsetof(MSG_DeviceConfig, armVersion) == 112);
static_assert(offsetof(MSG_DeviceConfig, deviceName) == 240);
static_assert(sizeof(MSG_DownloadName) == 164 && alignof(MSG_DownloadName) == 1);
static_assert(offsetof(MSG_DownloadName, name) == 28);
static_assert(sizeof(MSG_SetStandby) == 36 && alignof(MSG_SetStandby) == 1);
static_assert(offsetof(MSG_SetStandby, working) == 28);
static_assert(sizeof(tagSPISlot_t) == 72 && alignof(tagSPISlot_t) == 1);
static_assert(offsetof(tagSPISlot_t, serialNumber) == 56);
static_assert(sizeof(MSG_SetBIIVersionInfo) == 52 && alignof(MSG_SetBIIVersionInfo) == 1);
static_assert(sizeof(MSG_SPISlot) == 100 && alignof(MSG_SPISlot) == 1);

namespace VellExtension
{
// The ARM version text and the device name of a device configuration.
std::string ReadArmVersionText(MSG_DeviceConfig const& config);
std::string ReadDeviceConfigName(MSG_DeviceConfig const& config);
// The name's first 128 bytes (all of a shorter one) into the field, the rest
// left as it is (zero in a fresh request), then byte 155 set to 0: at most
// 127 bytes arrive, always followed by a zero.
void WriteDownloadName(MSG_DownloadName& record, std::string const& name);
} // namespace VellExtension
