// The channel attenuation against a scripted amplifier: what its read and
// write send, what it takes from replies, and what a failure costs.

#include <VellExtension/Channel/VellAmpChanAttenuation.h>

#include "ChannelItemRig.h"
#include "TestItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellAmpChanAttenuation;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Testing::Int32At;
using Testing::TypeOf;

// This is the object number the rig gives the channel item, used to look up the device's failure
// count for it.
constexpr std::uint32_t ObjectNumber = Testing::ChannelItemNumber;
// Channel 1 is the index each request and reply carries at byte offset 28.
constexpr short Channel = 1;
using Testing::ChannelIntPayload;

// A channel-1 attenuation, raw 0, alone on a rig.
struct AttenuationRig : Testing::ChannelItemRig<VellAmpChanAttenuation>
{
    // The item starts at 0 dB, which is raw 0, so a read that fails leaves Gain at 0.
    AttenuationRig() : ChannelItemRig("Ch2.Attenuation", 0.0F, Channel) {}

    // GetGain's status is ignored here; only the gain is wanted.
    float Gain() const
    {
        float gain = 1.0F;
        float min = 0.0F;
        float max = 0.0F;
        item->GetGain(gain, min, max);
        return gain;
    }
};

// A read is a 36-byte type-334 request with the channel at offset 28. It expects a 40-byte
// type-335 reply that carries a channel and a raw value.
TEST(VellAmpChanAttenuationTransfer, ReadsTakeTheValueOfTheirOwnChannelOnlyAndFailOnAnythingElse)
{
    struct Case
    {
        char const* name;
        std::function<Answer(Request const&)> answer;
        float gain;
        bool success;
        std::vector<std::string> warnings;
        // A failed exchange goes again until the device is dead.
        std::size_t sends = 1;
    };
    // This builds a responder that answers any request with a 40-byte type-335 reply carrying the
    // given channel and raw value.
    auto const value = [](std::int32_t channel, std::int32_t raw) {
        return [=](Request const& request) {
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, 335, 40, ChannelIntPayload(channel, raw)));
        };
    };
    // Raw 24 on the item's own channel gives -6 dB. A channel mismatch, including 0x7fffffff,
    // counts one failure with no resend. A wrong reply type or size is sent again
    // SendsOfAFailingTransfer times, and each attempt adds a failure and a warning.
    Case const cases[] = {
        {"own channel", value(Channel, 24), -6.0F, true, {}},
        {"another channel", value(3, 5), 0.0F, false,
         {"Vell Network Error: 'MsgGetAmpChAttenuation: Unexpected channel index in response.'."}},
        {"no channel", value(0x7fffffff, 5), 0.0F, false,
         {"Vell Network Error: 'MsgGetAmpChAttenuation: Unexpected channel index in response.'."}},
        {"acknowledge -13",
         [](Request const& request) { return Answer::With(Fakes::FakeVellNetwork::AckTo(request, -13)); }, 0.0F,
         false,
         {"Vell Network Error: 'Message GetAmpChAttenuation unexpected response message. Expected "
          "(SetAmpChAttenuation) Got (Ack)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
        {"wrong size",
         [](Request const& request) {
             // The reply claims 36 bytes where 40 are expected.
             return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, 335, 36, ChannelIntPayload(Channel, 24)));
         },
         0.0F, false,
         {"Vell Network Error: 'Message GetAmpChAttenuation unexpected response message size. Expected (40) Got "
          "(36)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh rig, so request, success and failure counts do not carry over
        // between rows.
        AttenuationRig channel;
        auto& local = channel.rig;
        local.network->SetResponder(c.answer);
        // No set was made, so every request Pump drives here should be a read.
        local.Pump();

        auto const requests = local.network->Requests();
        ASSERT_EQ(requests.size(), c.sends);
        for (auto const& request : requests)
        {
            EXPECT_EQ(TypeOf(request), 334);
            EXPECT_EQ(request.bytes.size(), 36U);
            EXPECT_EQ(Int32At(request, 28), Channel);
        }
        EXPECT_EQ(channel.Gain(), c.gain);
        EXPECT_EQ(channel.Successes(), c.success ? 1U : 0U);
        // On failure, every send counts as a failure, so failures equal sends.
        EXPECT_EQ(channel.Failures(), c.success ? 0U : c.sends);
        EXPECT_EQ(channel.Warnings(), Testing::Repeated(c.warnings, c.sends));
    }
}

// SetGain(-1.3F) writes raw 5 in a 40-byte type-335 request, with the channel at 28 and the value
// at 32. Ack codes 0 and -13 lead to a type-334 read-back and one logged warning naming the code.
// Ack -2 ends with the write alone. No code adds a device failure.
TEST(VellAmpChanAttenuationTransfer, AWriteCarriesTheRawValueAndAnyRefusalReadsBack)
{
    struct Case
    {
        std::int32_t code;
        bool readBack;
    };
    for (auto const c : {Case{-2, false}, Case{0, true}, Case{-13, true}})
    {
        SCOPED_TRACE(c.code);
        AttenuationRig channel;
        auto& local = channel.rig;
        auto const& attenuation = channel.item;
        attenuation->ClearScheduledTransfer();
        // Writes are acknowledged with the row's code, and any read gets raw 5 on channel 1.
        local.network->SetResponder([&](Request const& request) {
            if (TypeOf(request) == 335)
            {
                return Answer::With(Fakes::FakeVellNetwork::AckTo(request, c.code));
            }
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, 335, 40, ChannelIntPayload(Channel, 5)));
        });
        ASSERT_EQ(attenuation->SetGain(-1.3F), OCAModel::OcaStatusCode::OK);
        local.Pump();

        auto const requests = local.network->Requests();
        ASSERT_EQ(requests.size(), c.readBack ? 2U : 1U);
        EXPECT_EQ(TypeOf(requests[0]), 335);
        EXPECT_EQ(requests[0].bytes.size(), 40U);
        EXPECT_EQ(Int32At(requests[0], 28), Channel);
        EXPECT_EQ(Int32At(requests[0], 32), 5);
        if (c.readBack)
        {
            EXPECT_EQ(TypeOf(requests[1]), 334);
            EXPECT_EQ(local.log.Count("[0000000A:0000000B] Warning, Message SetAmpChAttenuation Ack: " +
                                      std::to_string(c.code)),
                      1);
        }
        EXPECT_EQ(local.device->Failures(ObjectNumber), 0U);
    }
}

// The item holds raw 0, and -0.1 dB truncates to raw 0 too. The write is still sent. Ack -2 needs
// no read-back, so the gain stays 0 and no warning appears.
TEST(VellAmpChanAttenuationTransfer, ASetToTheHeldRawValueStillWrites)
{
    AttenuationRig channel;
    auto& rig = channel.rig;
    auto const& item = channel.item;
    rig.network->SetResponder(
        [](Request const& request) { return Answer::With(Fakes::FakeVellNetwork::AckTo(request, -2)); });
    item->ClearScheduledTransfer();
    ASSERT_EQ(item->SetGain(-0.1F), OCAModel::OcaStatusCode::OK);
    rig.Pump();
    auto const requests = rig.network->Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(TypeOf(requests[0]), 335);
    EXPECT_EQ(Int32At(requests[0], 32), 0);
    EXPECT_EQ(channel.Gain(), 0.0F);
    EXPECT_TRUE(channel.Warnings().empty());
}
} // namespace
