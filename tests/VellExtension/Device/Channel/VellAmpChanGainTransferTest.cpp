// The channel gain against a scripted amplifier: its read checks the channel
// and passes over an acknowledge that carries no value.

#include <VellExtension/Channel/VellAmpChanGain.h>

#include "ChannelItemRig.h"
#include "TestItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using VellExtension::VellAmpChanGain;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Fakes::FakeVellNetwork;

// Channel 2 is expected at offset 28 of every request.
constexpr short GainChannel = 2;
// This is what the rig's 35.0 dB start reads as, raw 318, and it stays the reading whenever a read
// takes nothing.
constexpr float InitialDb = 35.003666F;

// A read is a 36-byte type-332 request, and a usable answer is a 40-byte type-333 reply for
// channel 2.
TEST(VellAmpChanGainTransfer, ReadsTakeOnlyTheirChannelAndPassOverAnAcknowledgeMinus13)
{
    struct Case
    {
        char const* name;
        std::function<Answer(Request const&)> answer;
        float db;
        std::size_t successes;
        std::size_t failures;
        std::vector<std::string> warnings;
        // A failed exchange goes again until the device is dead.
        std::size_t sends = 1;
    };
    auto const ack = [](std::int32_t code) {
        return [=](Request const& request) { return Answer::With(FakeVellNetwork::AckTo(request, code)); };
    };
    // Unlike the attenuation test, this responder takes the reply size, so the same builder serves
    // both the good and the wrong-size rows.
    auto const value = [](std::int32_t channel, std::int32_t raw, std::size_t size) {
        return [=](Request const& request) {
            return Answer::With(FakeVellNetwork::ReplyTo(request, 333, size, Testing::ChannelIntPayload(channel, raw)));
        };
    };
    // Ack -13 leaves the reading and counts neither a success nor a failure, with one send and no
    // warning. Ack -2, and a 28-byte type-2 header with no payload, are both reported as an Ack
    // and sent again. A channel mismatch fails once without a resend.
    Case const cases[] = {
        {"own channel", value(GainChannel, 100, 40), 13.203666F, 1, 0, {}},
        {"another channel", value(1, 100, 40), InitialDb, 0, 1,
         {"Vell Network Error: 'MsgGetAmpChGain: Unexpected channel index in response.'."}},
        {"acknowledge -13", ack(-13), InitialDb, 0, 0, {}},
        {"acknowledge -2", ack(-2), InitialDb, 0, 1,
         {"Vell Network Error: 'Message GetAmpChGain unexpected response message. Expected (SetAmpChGain) Got "
          "(Ack)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
        {"acknowledge of only a header",
         [](Request const& request) { return Answer::With(FakeVellNetwork::ReplyTo(request, 2, 28)); }, InitialDb,
         0, 1,
         {"Vell Network Error: 'Message GetAmpChGain unexpected response message. Expected (SetAmpChGain) Got "
          "(Ack)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
        {"wrong size", value(GainChannel, 100, 36), InitialDb, 0, 1,
         {"Vell Network Error: 'Message GetAmpChGain unexpected response message size. Expected (40) Got (36)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ChannelItemRig<VellAmpChanGain> channel("Ch3.AmpGain", 35.0F, GainChannel);
        channel.rig.network->SetResponder(c.answer);
        channel.rig.Pump();

        auto const requests = channel.rig.network->Requests();
        ASSERT_EQ(requests.size(), c.sends);
        for (auto const& request : requests)
        {
            EXPECT_EQ(Testing::TypeOf(request), 332);
            EXPECT_EQ(request.bytes.size(), 36U);
            EXPECT_EQ(Testing::Int32At(request, 28), GainChannel);
        }
        float reading = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        channel.item->GetReading(reading, min, max);
        // The tolerance scales with the expected decibels.
        EXPECT_NEAR(reading, c.db, 1e-5F * c.db);
        EXPECT_EQ(channel.Successes(), c.successes);
        // Each resend of a failing read adds its own failure.
        EXPECT_EQ(channel.Failures(), c.failures * c.sends);
        EXPECT_EQ(channel.Warnings(), Testing::Repeated(c.warnings, c.sends));
    }
}
} // namespace
