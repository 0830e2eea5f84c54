#pragma once

// An item of one channel value for the item core's tests, with two test
// records laid out as the device messages of channel values are:
//
//   TestChannelRequest (36 bytes)  header, i32 channel at 28, checksum
//   TestChannelValue   (40 bytes)  header, i32 channel at 28, f32 value at 32,
//                                  checksum
//
// By default its read is the attenuation read (request 334 with the channel,
// reply 335 with the value) and its write the attenuation write (335 with the
// channel and the value, acknowledged), both through the item templates with
// token 0. Tests replace either transfer with their own (`fromPhysical`,
// `toPhysical`); every transfer's result is kept in `results`.

#include <VellExtension/Items/BaseVellItem.h>

#include <Fakes/VellNetwork.h>

#include <boost/endian/arithmetic.hpp>
#include <boost/endian/conversion.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct MSG_TestChannelRequest
{
    MSG_CmdHdr header;
    boost::endian::little_int32_t channel;
    boost::endian::little_uint32_t checksum;
};
static_assert(sizeof(MSG_TestChannelRequest) == 36);
static_assert(alignof(MSG_TestChannelRequest) == 1);

struct MSG_TestChannelValue
{
    MSG_CmdHdr header;
    boost::endian::little_int32_t channel;
    boost::endian::little_float32_t value;
    boost::endian::little_uint32_t checksum;
};
static_assert(sizeof(MSG_TestChannelValue) == 40);
static_assert(alignof(MSG_TestChannelValue) == 1);

namespace Testing
{
constexpr std::uint16_t ReadType = 334;  // GetAmpChAttenuation
constexpr std::uint16_t ValueType = 335; // SetAmpChAttenuation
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

class TestItem : public VellExtension::BaseVellItem
{
public:
    using Transfer = std::function<bool(TestItem&)>;

    explicit TestItem(VellExtension::IVellDeviceInstance& device, std::uint32_t objectNumber = TestObjectNumber)
        : BaseVellItem(device), objectNumber_(objectNumber)
    {
    }

    std::uint32_t GetID() const override { return objectNumber_; }
    std::string GetVellClassID() const override { return "Test.Item"; }

    void TransferFromPhysical() override { results.push_back(fromPhysical ? fromPhysical(*this) : ReadValue()); }
    void TransferToPhysical() override { results.push_back(toPhysical ? toPhysical(*this) : WriteValue()); }

    // The attenuation read of the item's channel; the reply's value lands in
    // `values` under the token.
    bool ReadValue(std::uint32_t token = 0, std::uint16_t requestType = ReadType,
                   std::uint16_t responseType = ValueType)
    {
        return RequestDataFromPhysicalIfTransferAllowed<MSG_TestChannelRequest, MSG_TestChannelValue>(
            {requestType, token}, [this](MSG_TestChannelRequest& request) { request.channel = channel; },
            responseType, [this, token](MSG_TestChannelValue const& reply) { values[token] = reply.value; });
    }

    // The attenuation write of the item's channel and `value`.
    bool WriteValue()
    {
        return SendDataToPhysicalIfTransferAllowed<MSG_TestChannelValue>({ValueType, 0},
                                                                         [this](MSG_TestChannelValue& request) {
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
