#pragma once

// An item of one channel value for the item core's tests, with test records
// laid out as the device messages of channel values are:
//
//   TestChannelRequest (36 bytes)  header, i32 channel at 28, checksum
//   TestChannelValue   (40 bytes)  header, i32 channel at 28, f32 value at 32,
//                                  checksum
//
// By default its read is the attenuation read (request 334 with the channel,
// reply 335 with the value) and its write the attenuation write (335 with the
// channel and the value, acknowledged), both through the item templates with
// token 0; the mute's records (336, 337) have the same layouts. Tests replace either transfer with their own (`fromPhysical`,
// `toPhysical`); every transfer's result is kept in `results`.

#include <VellExtension/Items/BaseVellItem.h>
#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/MessageRecord.h>

#include <Fakes/VellNetwork.h>

#include <boost/endian/arithmetic.hpp>
#include <boost/endian/conversion.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

template <std::uint16_t TypeNumber, std::uint16_t ReplyType>
struct TestChannelRequestOf;

// The value of a channel, answered by the acknowledge when written.
template <std::uint16_t TypeNumber>
struct TestChannelValueOf
{
    static constexpr std::uint16_t Type = TypeNumber;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Write;
    using Reply = MSG_Ack;

    MSG_CmdHdr header;
    boost::endian::little_int32_t channel;
    boost::endian::little_float32_t value;
    boost::endian::little_uint32_t checksum;
};

// The read of a channel's value.
template <std::uint16_t TypeNumber, std::uint16_t ReplyType>
struct TestChannelRequestOf
{
    static constexpr std::uint16_t Type = TypeNumber;
    static constexpr std::string_view Name = "";
    static constexpr auto Kind = ::VellExtension::TransferKind::Read;
    using Reply = TestChannelValueOf<ReplyType>;

    MSG_CmdHdr header;
    boost::endian::little_int32_t channel;
    boost::endian::little_uint32_t checksum;
};

using MSG_TestChannelValue = TestChannelValueOf<335>;          // SetAmpChAttenuation
using MSG_TestChannelRequest = TestChannelRequestOf<334, 335>; // GetAmpChAttenuation
using MSG_TestMuteValue = TestChannelValueOf<337>;             // SetAmpChMute
using MSG_TestMuteRequest = TestChannelRequestOf<336, 337>;    // GetAmpChMute
static_assert(sizeof(MSG_TestChannelRequest) == 36);
static_assert(alignof(MSG_TestChannelRequest) == 1);
static_assert(sizeof(MSG_TestChannelValue) == 40);
static_assert(alignof(MSG_TestChannelValue) == 1);

namespace Testing
{
constexpr std::uint16_t ReadType = MSG_TestChannelRequest::Type;
constexpr std::uint16_t ValueType = MSG_TestChannelValue::Type;
constexpr std::uint32_t TestObjectNumber = 4096;

// The payload of a TestChannelValue (from offset 28).
inline std::vector<char> ChannelValuePayload(std::int32_t channel, float value)
{
    std::vector<char> payload(8);
    auto* const bytes = reinterpret_cast<unsigned char*>(payload.data());
    boost::endian::store_little_s32(bytes, channel);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    boost::endian::store_little_u32(bytes + 4, bits);
    return payload;
}

// The value reply to a request, echoing its message ID.
inline std::vector<char> ValueReplyTo(Fakes::FakeVellNetwork::Request const& request, std::int32_t channel,
                                      float value)
{
    return Fakes::FakeVellNetwork::ReplyTo(request, ValueType, sizeof(MSG_TestChannelValue),
                                           ChannelValuePayload(channel, value));
}

// The int32 at `offset` of a recorded request.
inline std::int32_t Int32At(Fakes::FakeVellNetwork::Request const& request, std::size_t offset)
{
    return boost::endian::load_little_s32(reinterpret_cast<unsigned char const*>(request.bytes.data()) + offset);
}

inline std::uint16_t TypeOf(Fakes::FakeVellNetwork::Request const& request)
{
    return Vell::ReadHeader(request.bytes.data()).command;
}

// The requests of one type that the network recorded, oldest first.
inline std::vector<Fakes::FakeVellNetwork::Request> RequestsOfType(Fakes::FakeVellNetwork const& network,
                                                                   std::uint16_t type)
{
    std::vector<Fakes::FakeVellNetwork::Request> found;
    for (auto const& request : network.Requests())
    {
        if (TypeOf(request) == type)
        {
            found.push_back(request);
        }
    }
    return found;
}

class TestItem : public ::VellExtension::BaseVellItem
{
public:
    using Transfer = std::function<bool(TestItem&)>;

    explicit TestItem(::VellExtension::IVellDeviceInstance& device, std::uint32_t objectNumber = TestObjectNumber)
        : BaseVellItem(device), objectNumber_(objectNumber)
    {
    }

    std::uint32_t GetID() const override { return objectNumber_; }
    std::string GetVellClassID() const override { return "Test.Item"; }

    void TransferFromPhysical() override { results.push_back(fromPhysical ? fromPhysical(*this) : ReadValue()); }
    void TransferToPhysical() override { results.push_back(toPhysical ? toPhysical(*this) : WriteValue()); }

    // The attenuation read of the item's channel (or another read of the same
    // layouts); the reply's value lands in `values` under the token.
    template <typename Request = MSG_TestChannelRequest>
    bool ReadValue(std::uint32_t token = 0)
    {
        return RequestDataFromPhysicalIfTransferAllowed<Request>(
            token, [this](Request& request) { request.channel = channel; },
            [this, token](::VellExtension::ReplyOf<Request> const& reply) { values[token] = reply.value; });
    }

    // The attenuation write of the item's channel and `value`.
    bool WriteValue()
    {
        return SendDataToPhysicalIfTransferAllowed<MSG_TestChannelValue>(0, [this](MSG_TestChannelValue& request) {
            request.channel = channel;
            request.value = value;
        });
    }

    Transfer fromPhysical;
    Transfer toPhysical;
    std::vector<bool> results;
    std::int32_t channel = 2;
    float value = 0;
    std::map<std::uint32_t, float> values;

private:
    std::uint32_t const objectNumber_;
};
} // namespace Testing
