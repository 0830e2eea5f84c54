#pragma once

// The records of the power management (QRM): the device-wide mode and the
// three settings of each channel. Fields are little-endian (Boost.Endian
// types), so each struct has the wire layout byte for byte, alignment 1;
// records are copied in and out of a message with memcpy. Bytes 0 to 27 are
// the header and the last four the checksum.
//
// The mode is read with MSG_GetQRMGlobalData (352); the amplifier answers
// with MSG_SetQRMMode (353), which is also the write that it acknowledges.
//
//   32-byte read request   28 u32 checksum
//   36-byte mode record    28 u32 mode (0 "Custom", 1 "Auto")   32 u32 checksum
//
// Each channel setting is read with a channel request of the setting's own
// type (358, 362, 364, one layout: MSG_GetQRMChannelData) and answered by the
// setting's float record (359, 363, 365), which is also its write; each
// reader refuses a reply that names another channel than it asked for.

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/AmpChannelMessages.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

struct MSG_SetQRMMode
{
    static constexpr std::uint16_t Type = 353;
    static constexpr std::string_view Name = "SetQRMMode";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;

    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t mode;        // 28
    boost::endian::little_uint32_t checksum;    // 32
};

struct MSG_GetQRMGlobalData
{
    static constexpr std::uint16_t Type = 352;
    static constexpr std::string_view Name = "GetQRMMode";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetQRMMode;

    MSG_CmdHdr header;                          //  0
    boost::endian::little_uint32_t checksum;    // 28
};

static_assert(sizeof(MSG_GetQRMGlobalData) == 32 && alignof(MSG_GetQRMGlobalData) == 1);
static_assert(sizeof(MSG_SetQRMMode) == 36 && alignof(MSG_SetQRMMode) == 1);
static_assert(offsetof(MSG_SetQRMMode, mode) == 28);

// The one layout of the three settings' reads.
struct MSG_GetQRMChannelData : AmpChannelRequestRecord {};

struct MSG_SetQRMChCrestFactor : AmpChannelFloatRecord
{
    static constexpr std::uint16_t Type = 359;
    static constexpr std::string_view Name = "SetQRMChCrestFactor";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
    static constexpr auto Handling = ::VellExtension::AmpChannelWrite;
};
struct MSG_GetQRMChCrestFactor : MSG_GetQRMChannelData
{
    static constexpr std::uint16_t Type = 358;
    static constexpr std::string_view Name = "GetQRMChCrestFactor";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetQRMChCrestFactor;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::Default,
        "MsgGetQRMChCrestFactor: Unexpected channel index in response."};
};

struct MSG_SetQRMChVPLThreshold : AmpChannelFloatRecord
{
    static constexpr std::uint16_t Type = 363;
    static constexpr std::string_view Name = "SetQRMChVPLThreshold";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
    static constexpr auto Handling = ::VellExtension::AmpChannelWrite;
};
struct MSG_GetQRMChVPLThreshold : MSG_GetQRMChannelData
{
    static constexpr std::uint16_t Type = 362;
    static constexpr std::string_view Name = "GetQRMChVPLThreshold";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetQRMChVPLThreshold;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::Default,
        "MsgGetQRMChVPLThreshold: Unexpected channel index in response."};
};

struct MSG_SetQRMChNominalLoad : AmpChannelFloatRecord
{
    static constexpr std::uint16_t Type = 365;
    static constexpr std::string_view Name = "SetQRMChNominalLoad";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
    static constexpr auto Handling = ::VellExtension::AmpChannelWrite;
};
struct MSG_GetQRMChNominalLoad : MSG_GetQRMChannelData
{
    static constexpr std::uint16_t Type = 364;
    static constexpr std::string_view Name = "GetQRMChNominalLoad";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetQRMChNominalLoad;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::Default,
        "MsgGetQRMChNominalLoad: Unexpected channel index in response."};
};
