#pragma once

// The records of the device command items that have none elsewhere: the
// front-panel freeze (139) and the reset (121). The selection (115) is the
// network's MSG_SelectMe (Vell/BroadcastRecords.h), which frames also send to
// report their selection. Each is a 36-byte message answered by MSG_Ack;
// every field is little-endian (Boost.Endian types), alignment 1, copied with
// memcpy; header and checksum are filled by Vell::Command and the network.
//
//   139 MSG_FrontPanelFreeze   28 u16 1 freeze, 0 release    30 zero
//   121 MSG_FactoryReset       28 u32 1 factory reset, 0 soft reset
//   115 MSG_SelectMe           28 i16 1 selected, 0 not      30 zero

#include <Vell/BroadcastRecords.h>
#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>

struct MSG_FrontPanelFreeze
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint16_t freeze;      // 28
    std::uint8_t unused30[2];                   // 30
    boost::endian::little_uint32_t checksum;    // 32
};
static_assert(sizeof(MSG_FrontPanelFreeze) == 36 && alignof(MSG_FrontPanelFreeze) == 1);
static_assert(offsetof(MSG_FrontPanelFreeze, freeze) == 28);

struct MSG_FactoryReset
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t kind;        // 28
    boost::endian::little_uint32_t checksum;    // 32
};
static_assert(sizeof(MSG_FactoryReset) == 36 && alignof(MSG_FactoryReset) == 1);
static_assert(offsetof(MSG_FactoryReset, kind) == 28);

namespace VellExtension
{
constexpr std::uint16_t FrontPanelFreezeType = 139;
constexpr std::uint16_t FactoryResetType = 121;
// What frames send to report their selection, and what selects one.
constexpr std::uint16_t SelectMeType = Vell::SelectionType;

enum class ResetKind : std::uint32_t
{
    Soft = 0,
    Factory = 1,
};
} // namespace VellExtension
