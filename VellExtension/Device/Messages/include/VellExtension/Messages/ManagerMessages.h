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
//   186 (SPI slot reply)      at least 100 bytes: tagSPISlot_t at 28..99
//   682 MSG_GetBIIVersionInfo  32 bytes, no payload
//   683 MSG_SetBIIVersionInfo  52 bytes: 28..47 version information, uninterpreted
//
// A text of the device configuration ends at its first zero byte or, without
// one, at the end of its field; its bytes are kept as they come.

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// The request without payload of the blocking and template reads.
struct ManagerRequestRecord
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t checksum;    // 28
};
static_assert(sizeof(ManagerRequestRecord) == 32 && alignof(ManagerRequestRecord) == 1);

struct MSG_GetDeviceConfig : ManagerRequestRecord {};       // 382
struct MSG_GetSPISlot : ManagerRequestRecord {};            // 185
struct MSG_GetBIIVersionInfo : ManagerRequestRecord {};     // 682

inline constexpr std::size_t DeviceConfigVersionSize = 128;
inline constexpr std::size_t DeviceConfigNameSize = 268;

struct MSG_DeviceConfig
{
    MSG_CmdHdr header;                              //   0
    std::uint8_t unused28[84];                      //  28
    char armVersion[DeviceConfigVersionSize];       // 112
    char deviceName[DeviceConfigNameSize];          // 240
    boost::endian::little_uint32_t checksum;        // 508
};
static_assert(sizeof(MSG_DeviceConfig) == 512 && alignof(MSG_DeviceConfig) == 1);
static_assert(offsetof(MSG_DeviceConfig, armVersion) == 112);
static_assert(offsetof(MSG_DeviceConfig, deviceName) == 240);

inline constexpr std::size_t DownloadNameSize = 128;

struct MSG_DownloadName
{
    MSG_CmdHdr header;                          //   0
    char name[DownloadNameSize];                //  28, byte 155 always 0
    std::uint8_t unused156[4];                  // 156
    boost::endian::little_uint32_t checksum;    // 160
};
static_assert(sizeof(MSG_DownloadName) == 164 && alignof(MSG_DownloadName) == 1);
static_assert(offsetof(MSG_DownloadName, name) == 28);

struct MSG_SetStandby
{
    MSG_CmdHdr header;                          //  0
    std::uint8_t working;                       // 28, 1 = working, 0 otherwise
    std::uint8_t unused29[3];                   // 29
    boost::endian::little_uint32_t checksum;    // 32
};
static_assert(sizeof(MSG_SetStandby) == 36 && alignof(MSG_SetStandby) == 1);
static_assert(offsetof(MSG_SetStandby, working) == 28);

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
static_assert(sizeof(tagSPISlot_t) == 72 && alignof(tagSPISlot_t) == 1);
static_assert(offsetof(tagSPISlot_t, serialNumber) == 56);

struct MSG_SetBIIVersionInfo
{
    MSG_CmdHdr header;                          //  0
    std::uint8_t versionInfo[20];               // 28
    boost::endian::little_uint32_t checksum;    // 48
};
static_assert(sizeof(MSG_SetBIIVersionInfo) == 52 && alignof(MSG_SetBIIVersionInfo) == 1);

namespace VellExtension
{
constexpr std::uint16_t DeviceConfigRequestType = 382;
constexpr std::uint16_t DeviceConfigReplyType = 383;
constexpr std::uint16_t DownloadNameType = 112;
constexpr std::uint16_t SetStandbyType = 254;
constexpr std::uint16_t SPISlotRequestType = 185;
constexpr std::uint16_t SPISlotReplyType = 186;
constexpr std::uint16_t BIIVersionRequestType = 682;
constexpr std::uint16_t BIIVersionReplyType = 683;
// The SPI slot reply holds the header and the whole slot record; its length
// is not fixed beyond that.
constexpr std::size_t SPISlotReplyMinimumSize = sizeof(MSG_CmdHdr) + sizeof(tagSPISlot_t);
static_assert(SPISlotReplyMinimumSize == 100);

// The ARM version text and the device name of a device configuration.
std::string ReadArmVersionText(MSG_DeviceConfig const& config);
std::string ReadDeviceConfigName(MSG_DeviceConfig const& config);
// The name's first 128 bytes (all of a shorter one) into the field, the rest
// left as it is (zero in a fresh request), then byte 155 set to 0: at most
// 127 bytes arrive, always followed by a zero.
void WriteDownloadName(MSG_DownloadName& record, std::string const& name);
} // namespace VellExtension
