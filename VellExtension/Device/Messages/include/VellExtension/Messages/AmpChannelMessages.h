#pragma once

// The records an amplifier channel's items exchange with the amplifier, and
// one table of their transfers that the items and their tests read.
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

#include <Vell/MessageHeader.h>

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The layouts; each record of the catalogue is one of them under its own name,
// so that the transfer templates take sizes and names from the type.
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

// Attenuation, gain, bridge, limiter actual threshold, DSP output name.
struct MSG_GetAmpChGain : AmpChannelRequestRecord {};                 // 332
struct MSG_SetAmpChGain : AmpChannelValueRecord {};                   // 333, 0.1 dB steps
struct MSG_GetAmpChAttenuation : AmpChannelRequestRecord {};          // 334
struct MSG_SetAmpChAttenuation : AmpChannelValueRecord {};            // 335, 0.25 dB steps, > 0 attenuates
struct MSG_GetAmpChBridged : AmpChannelRequestRecord {};              // 342, channel pair
struct MSG_SetAmpChBridged : AmpChannelValueRecord {};                // 343, channel pair; 1 = bridged
struct MSG_GetAmpChPKLMActualThreshold : AmpChannelRequestRecord {};  // 344
struct MSG_SetAmpChPKLMActualThreshold : AmpChannelValueRecord {};    // 345, 0.1 above 17.8; 28 not read
struct MSG_GetAmpChDspOutChName : AmpChannelRequestRecord {};         // 350
struct MSG_SetAmpChDspOutChName : AmpChannelTextRecord {};            // 351

// Mute, limiter threshold and profile, module name, label.
struct MSG_GetAmpChMute : AmpChannelRequestRecord {};                 // 336
struct MSG_SetAmpChMute : AmpChannelValueRecord {};                   // 337, 1 = muted
struct MSG_GetAmpChPKLMThreshold : AmpChannelRequestRecord {};        // 338
struct MSG_SetAmpChPKLMThreshold : AmpChannelValueRecord {};          // 339, 0.1 V above 17.8 V
struct MSG_GetAmpChPKLMProfile : AmpChannelRequestRecord {};          // 340
struct MSG_SetAmpChPKLMProfile : AmpChannelUnsignedValueRecord {};    // 341
struct MSG_GetAmpChModuleName : AmpChannelRequestRecord {};           // 348
struct MSG_SetAmpChModuleName : AmpChannelTextRecord {};              // 349
struct MSG_GetAmpChLabel : AmpChannelRequestRecord {};                // 872
struct MSG_SetAmpChLabel : AmpChannelTextRecord {};                   // 873

// Power management (QRM): one request for the three reads, told apart by type.
struct MSG_GetQRMChannelData : AmpChannelRequestRecord {};            // 358, 362, 364
struct MSG_SetQRMChCrestFactor : AmpChannelFloatRecord {};            // 359
struct MSG_SetQRMChVPLThreshold : AmpChannelFloatRecord {};           // 363
struct MSG_SetQRMChNominalLoad : AmpChannelFloatRecord {};            // 365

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

enum class AmpChannelTransferKind : std::uint8_t
{
    Read,
    Write,      // answered by MSG_Ack
};

struct AmpChannelTransfer
{
    std::uint16_t requestType;
    AmpChannelTransferKind kind;
    std::size_t requestSize;
    std::uint16_t replyType;
    std::size_t replySize;
    AmpChannelAddress address;
    AmpChannelReplyCheck replyCheck;
    AmpChannelErrorHandling errorHandling;
    // The reader's text for a reply of another channel or pair; empty when
    // the reader does not check.
    std::string_view mismatchText;
};

// The text of a record's field: its bytes up to the first zero byte, or all
// 128 without one.
std::string ReadAmpChannelText(AmpChannelTextRecord const& record);
// Copies the text's first 128 bytes (all of a shorter one) into the field,
// leaving the rest as it is (zero in a fresh request): a text of 128 bytes or
// more fills the field without a zero byte.
void WriteAmpChannelText(AmpChannelTextRecord& record, std::string const& text);

// Every transfer of the channel items, one row each; callers look rows up by
// request type and rely on no order.
std::span<AmpChannelTransfer const> AmpChannelTransfers();

// The catalogue's entry of a request type, or nothing.
std::optional<AmpChannelTransfer> FindAmpChannelTransfer(std::uint16_t requestType);
} // namespace VellExtension
