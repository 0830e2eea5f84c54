#pragma once

// The records an amplifier channel's items exchange with the amplifier.
//
// Every field is little-endian (Boost.Endian types), so each struct has the
// wire layout byte for byte, alignment 1; records are copied in and out of a
// message with memcpy. Bytes 0 to 27 are the header and the last four the
// checksum, both filled by Vell::Command and the network.
//
// A read sends a "Get" record carrying the channel index (the bridge read
// carries the channel pair instead); the amplifier answers with the matching
// "Set" record, which is also what a write sends and the amplifier then
// acknowledges with MSG_Ack.
//
//   36-byte request       28 i32 channel (or pair)   32 u32 checksum
//   40-byte value record  28 i32 channel (or pair)   32 value          36 checksum
//   164-byte text record  28 i32 channel             32 char[128] text 160 checksum
//   40-byte float record  28 i32 channel             32 f32 value      36 checksum
//
// A text ends at its first zero byte or, without one, at the end of its field;
// its bytes are kept as they come, in no character set.
//
// Besides its identity (MessageRecord.h) each request of a channel item
// carries its Handling: what the request carries at offset 28, how the
// reader checks the reply's field at 28, which error handler a failed check
// reaches, and the text of a reply for another channel or pair.

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace VellExtension
{
// What a transfer's request carries at offset 28.
enum class AmpChannelAddress : std::uint8_t
{
    Channel,    // the item's channel index
    Pair,       // the channel index divided by 2, toward zero
};

// What the reader does with the reply's field at 28.
enum class AmpChannelReplyCheck : std::uint8_t
{
    None,       // takes the reply whatever it holds there
    Channel,    // must equal the item's channel
    Pair,       // must equal the item's channel pair
};

// Which error handler a transfer's failed checks reach.
enum class AmpChannelErrorHandling : std::uint8_t
{
    Default,        // "Vell Network Error" and a failed transfer
    TolerantAck,    // an acknowledge with -13 ends the read quietly
    EmptyText,      // the item's text becomes empty, quietly
};

struct AmpChannelHandling
{
    AmpChannelAddress address;
    AmpChannelReplyCheck replyCheck;
    AmpChannelErrorHandling errorHandling;
    // The reader's text for a reply of another channel or pair; empty when
    // the reader does not check.
    std::string_view mismatchText;
};

// Every write of a channel item: the channel, acknowledged, nothing checked.
inline constexpr AmpChannelHandling AmpChannelWrite{AmpChannelAddress::Channel, AmpChannelReplyCheck::None,
                                                    AmpChannelErrorHandling::Default, ""};
} // namespace VellExtension

// The layouts; each record below is one of them under its own name and type.
struct AmpChannelRequestRecord
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_int32_t channel;      // 28, or the channel pair
    boost::endian::little_uint32_t checksum;    // 32
};

struct AmpChannelValueRecord
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_int32_t channel;      // 28, or the channel pair
    boost::endian::little_int32_t value;        // 32
    boost::endian::little_uint32_t checksum;    // 36
};

// The limiter profile's number is unsigned: its low 16 bits are the position.
struct AmpChannelUnsignedValueRecord
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_int32_t channel;      // 28
    boost::endian::little_uint32_t value;       // 32
    boost::endian::little_uint32_t checksum;    // 36
};

inline constexpr std::size_t AmpChannelTextSize = 128;

struct AmpChannelTextRecord
{
    MSG_CmdHdr header;                          //   0
    boost::endian::little_int32_t channel;      //  28
    char text[AmpChannelTextSize];              //  32
    boost::endian::little_uint32_t checksum;    // 160
};

// The power-management settings travel as the OCA float itself, unscaled.
struct AmpChannelFloatRecord
{
    MSG_CmdHdr header;                          //  0
    boost::endian::little_int32_t channel;      // 28
    boost::endian::little_float32_t value;      // 32
    boost::endian::little_uint32_t checksum;    // 36
};

static_assert(sizeof(AmpChannelRequestRecord) == 36 && alignof(AmpChannelRequestRecord) == 1);
static_assert(sizeof(AmpChannelValueRecord) == 40 && alignof(AmpChannelValueRecord) == 1);
static_assert(sizeof(AmpChannelUnsignedValueRecord) == 40 && alignof(AmpChannelUnsignedValueRecord) == 1);
static_assert(sizeof(AmpChannelTextRecord) == 164 && alignof(AmpChannelTextRecord) == 1);
static_assert(sizeof(AmpChannelFloatRecord) == 40 && alignof(AmpChannelFloatRecord) == 1);
static_assert(offsetof(AmpChannelFloatRecord, value) == 32);
static_assert(offsetof(AmpChannelRequestRecord, channel) == 28);
static_assert(offsetof(AmpChannelValueRecord, value) == 32);
static_assert(offsetof(AmpChannelUnsignedValueRecord, value) == 32);
static_assert(offsetof(AmpChannelTextRecord, text) == 32);
static_assert(offsetof(AmpChannelTextRecord, checksum) == 160);

// Gain (0.1 dB steps), read only.
struct MSG_SetAmpChGain : AmpChannelValueRecord
{
    static constexpr std::uint16_t Type = 333;
    static constexpr std::string_view Name = "SetAmpChGain";
};
struct MSG_GetAmpChGain : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 332;
    static constexpr std::string_view Name = "GetAmpChGain";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChGain;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::TolerantAck, "MsgGetAmpChGain: Unexpected channel index in response."};
};

// Attenuation (0.25 dB steps, > 0 attenuates): the writable channel gain.
struct MSG_SetAmpChAttenuation : AmpChannelValueRecord
{
    static constexpr std::uint16_t Type = 335;
    static constexpr std::string_view Name = "SetAmpChAttenuation";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
    static constexpr auto Handling = ::VellExtension::AmpChannelWrite;
};
struct MSG_GetAmpChAttenuation : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 334;
    static constexpr std::string_view Name = "GetAmpChAttenuation";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChAttenuation;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::Default,
        "MsgGetAmpChAttenuation: Unexpected channel index in response."};
};

// Mute (1 = muted).
struct MSG_SetAmpChMute : AmpChannelValueRecord
{
    static constexpr std::uint16_t Type = 337;
    static constexpr std::string_view Name = "SetAmpChMute";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
    static constexpr auto Handling = ::VellExtension::AmpChannelWrite;
};
struct MSG_GetAmpChMute : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 336;
    static constexpr std::string_view Name = "GetAmpChMute";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChMute;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::Default, "MsgSetAmpChMute: Unexpected channel index in response!"};
};

// Limiter threshold (0.1 V above 17.8 V), read only.
struct MSG_SetAmpChPKLMThreshold : AmpChannelValueRecord
{
    static constexpr std::uint16_t Type = 339;
    static constexpr std::string_view Name = "SetAmpChPKLMThreshold";
};
struct MSG_GetAmpChPKLMThreshold : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 338;
    static constexpr std::string_view Name = "GetAmpChPKLMThreshold";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChPKLMThreshold;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::TolerantAck,
        "MsgGetAmpChPKLMThreshold: Unexpected channel index in response."};
};

// Limiter profile, read only.
struct MSG_SetAmpChPKLMProfile : AmpChannelUnsignedValueRecord
{
    static constexpr std::uint16_t Type = 341;
    static constexpr std::string_view Name = "SetAmpChPKLMProfile";
};
struct MSG_GetAmpChPKLMProfile : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 340;
    static constexpr std::string_view Name = "GetAmpChPKLMProfile";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChPKLMProfile;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::TolerantAck,
        "MsgGetAmpChPKLMProfile: Unexpected channel index in response!"};
};

// Bridged channel pair (1 = bridged), addressed by the pair; the channels
// block writes it.
struct MSG_SetAmpChBridged : AmpChannelValueRecord
{
    static constexpr std::uint16_t Type = 343;
    static constexpr std::string_view Name = "SetAmpChBridged";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
};
struct MSG_GetAmpChBridged : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 342;
    static constexpr std::string_view Name = "GetAmpChBridged";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChBridged;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Pair, ::VellExtension::AmpChannelReplyCheck::Pair,
        ::VellExtension::AmpChannelErrorHandling::Default,
        "MsgGetAmpChBridged: Unexpected bridged channel pair in response!"};
};

// Limiter actual threshold (0.1 above 17.8), read only.
struct MSG_SetAmpChPKLMActualThreshold : AmpChannelValueRecord
{
    static constexpr std::uint16_t Type = 345;
    static constexpr std::string_view Name = "SetAmpChPKLMActualThreshold";
};
struct MSG_GetAmpChPKLMActualThreshold : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 344;
    static constexpr std::string_view Name = "GetAmpChPKLMActualThreshold";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChPKLMActualThreshold;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::TolerantAck,
        "MsgGetAmpChPKLMActualThreshold: Unexpected channel index in response."};
};

// Module name, read only.
struct MSG_SetAmpChModuleName : AmpChannelTextRecord
{
    static constexpr std::uint16_t Type = 349;
    static constexpr std::string_view Name = "SetAmpChModuleName";
};
struct MSG_GetAmpChModuleName : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 348;
    static constexpr std::string_view Name = "GetAmpChModuleName";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChModuleName;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::TolerantAck,
        "MsgGetAmpChModuleName: Unexpected channel index in response."};
};

// The signal processor's output name, read only; a failed check empties it.
struct MSG_SetAmpChDspOutChName : AmpChannelTextRecord
{
    static constexpr std::uint16_t Type = 351;
    static constexpr std::string_view Name = "SetAmpChDspOutChName";
};
struct MSG_GetAmpChDspOutChName : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 350;
    static constexpr std::string_view Name = "GetAmpChDspOutChName";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChDspOutChName;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::EmptyText,
        "MsgGetAmpChDSPOutChName: Unexpected channel index in response."};
};

// Label; the name table has no entry for either type.
struct MSG_SetAmpChLabel : AmpChannelTextRecord
{
    static constexpr std::uint16_t Type = 873;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;
    static constexpr auto Handling = ::VellExtension::AmpChannelWrite;
};
struct MSG_GetAmpChLabel : AmpChannelRequestRecord
{
    static constexpr std::uint16_t Type = 872;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = MSG_SetAmpChLabel;
    static constexpr ::VellExtension::AmpChannelHandling Handling{
        ::VellExtension::AmpChannelAddress::Channel, ::VellExtension::AmpChannelReplyCheck::Channel,
        ::VellExtension::AmpChannelErrorHandling::Default, "MsgGetAmpChLabel: Unexpected channel index in response."};
};

namespace VellExtension
{
// The text of a record's field: its bytes up to the first zero byte, or all
// 128 without one.
std::string ReadAmpChannelText(AmpChannelTextRecord const& record);
// Copies the text's first 128 bytes (all of a shorter one) into the field,
// leaving the rest as it is (zero in a fresh request): a text of 128 bytes or
// more fills the field without a zero byte.
void WriteAmpChannelText(AmpChannelTextRecord& record, std::string const& text);
} // namespace VellExtension
