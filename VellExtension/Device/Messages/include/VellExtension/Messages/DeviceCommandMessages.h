#pragma once

// The records of the device command items: the front-panel freeze (139), the
// reset (121) and the selection (115). Each is a 36-byte message answered by
// MSG_Ack; every field is little-endian (Boost.Endian types), alignment 1,
// copied with memcpy; header and checksum are filled by Vell::Command and the
// network. The name table has a name for none of them.
//
//   139 MSG_FrontPanelFreeze   28 u16 1 freeze, 0 release    30 zero
//   121 MSG_FactoryReset       28 u32 1 factory reset, 0 soft reset
//                                 (sent once, also when its exchange fails)
//   115 MSG_SelectFrame        28 i16 1 selected, 0 not      30 zero
//
// The selection's layout is the network's MSG_SelectMe (Vell/BroadcastRecords.h),
// which frames also send to report their selection; MSG_SelectFrame is that
// layout as the selection item sends it.

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Vell/BroadcastRecords.h>
#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

struct MSG_FrontPanelFreeze
{
    static constexpr std::uint16_t Type = 139;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;

    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint16_t freeze;      // 28
    std::uint8_t unused30[2];                   // 30
    boost::endian::little_uint32_t checksum;    // 32
};

static_assert(sizeof(MSG_FrontPanelFreeze) == 36 && alignof(MSG_FrontPanelFreeze) == 1);
static_assert(offsetof(MSG_FrontPanelFreeze, freeze) == 28);

struct MSG_FactoryReset
{
    static constexpr std::uint16_t Type = 121;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    // The amplifier resets at each one it gets.
    static constexpr bool ActsAtEachSend = true;
    using Reply = MSG_Ack;

    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t kind;        // 28
    boost::endian::little_uint32_t checksum;    // 32
};

static_assert(sizeof(MSG_FactoryReset) == 36 && alignof(MSG_FactoryReset) == 1);
static_assert(offsetof(MSG_FactoryReset, kind) == 28);

struct MSG_SelectFrame : MSG_SelectMe
{
    static constexpr std::uint16_t Type = Vell::SelectionType;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
};

static_assert(sizeof(MSG_SelectFrame) == 36 && alignof(MSG_SelectFrame) == 1);
static_assert(MSG_SelectFrame::Type == 115);

namespace VellExtension
{
enum class ResetKind : std::uint32_t
{
    Soft = 0,
    Factory = 1,
};
} // namespace VellExtension
