#pragma once

// The records of the device-wide power-management (QRM) mode. The read sends
// MSG_GetQRMGlobalData (352) and the amplifier answers with MSG_SetQRMMode
// (353), which is also the write that it acknowledges with MSG_Ack. Fields are
// little-endian (Boost.Endian types), so each struct has the wire layout byte
// for byte, alignment 1; records are copied in and out of a message with
// memcpy. Bytes 0 to 27 are the header and the last four the checksum.
//
//   32-byte read request   28 u32 checksum
//   36-byte mode record    28 u32 mode (0 "Custom", 1 "Auto")   32 u32 checksum

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>

struct MSG_GetQRMGlobalData
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t checksum;    // 28
};

struct MSG_SetQRMMode
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t mode;        // 28
    boost::endian::little_uint32_t checksum;    // 32
};

static_assert(sizeof(MSG_GetQRMGlobalData) == 32 && alignof(MSG_GetQRMGlobalData) == 1);
static_assert(sizeof(MSG_SetQRMMode) == 36 && alignof(MSG_SetQRMMode) == 1);
static_assert(offsetof(MSG_SetQRMMode, mode) == 28);

namespace VellExtension
{
constexpr std::uint16_t GetQRMGlobalDataType = 352;
constexpr std::uint16_t SetQRMModeType = 353;
} // namespace VellExtension
