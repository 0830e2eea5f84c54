// The channel mute and bridged flag against a scripted amplifier: the mute's
// channel check, its 1-only reading and its write; the bridge's pair.

#include <VellExtension/Channel/VellAmpChanBridged.h>
#include <VellExtension/Channel/VellAmpChanMute.h>

#include "ChannelItemRig.h"
#include "TestItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using VellExtension::VellAmpChanBridged;
using VellExtension::VellAmpChanMute;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Fakes::FakeVellNetwork;
using Testing::ChannelIntPayload;
using Testing::Int32At;
using Testing::TypeOf;

// Returns the mute's setting as GetSetting reports it.
bool Muted(VellAmpChanMute& mute)
{
    bool muted = false;
    mute.GetSetting(muted);
    return muted;
}

// Reads go out as type 336 with channel 3 at byte 28 and come back as type 337. Only 1 counts as
// muted; 2 and 0 do not, and the failing cases read true, the starting setting. Another channel's
// reply fails once and is not resent. An acknowledge with -13 fails and is resent, unlike on the
// limiter's items.
TEST(VellAmpChanMuteTransfer, ReadsCountOnlyOneAsMutedAndOnlyTheirChannel)
{
    struct Case
    {
        char const* name;
        std::function<Answer(Request const&)> answer;
        bool muted;
        std::size_t failures;
        std::vector<std::string> warnings;
        // A failed exchange goes again until the device is dead.
        std::size_t sends = 1;
    };
    // Builds a responder that gives a 40-byte type 337 reply with the given channel and mute
    // value.
    auto const value = [](std::int32_t channel, std::int32_t mute) {
        return [=](Request const& request) {
            return Answer::With(FakeVellNetwork::ReplyTo(request, 337, 40, ChannelIntPayload(channel, mute)));
        };
    };
    Case const cases[] = {
        {"own channel, 1", value(3, 1), true, 0, {}},
        {"own channel, 2", value(3, 2), false, 0, {}},
        {"own channel, 0", value(3, 0), false, 0, {}},
        {"another channel", value(2, 0), true, 1,
         {"Vell Network Error: 'MsgSetAmpChMute: Unexpected channel index in response!'."}},
        {"acknowledge -13",
         [](Request const& request) { return Answer::With(FakeVellNetwork::AckTo(request, -13)); }, true, 1,
         {"Vell Network Error: 'Message GetAmpChMute unexpected response message. Expected (SetAmpChMute) Got "
          "(Ack)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ChannelItemRig<VellAmpChanMute> channel("Ch4.Mute", short{3});
        channel.rig.network->SetResponder(c.answer);
        channel.rig.Pump();
        auto const requests = channel.rig.network->Requests();
        ASSERT_EQ(requests.size(), c.sends);
        for (auto const& request : requests)
        {
            EXPECT_EQ(TypeOf(request), 336);
            EXPECT_EQ(request.bytes.size(), 36U);
            EXPECT_EQ(Int32At(request, 28), 3);
        }
        EXPECT_EQ(Muted(*channel.item), c.muted);
        EXPECT_EQ(channel.Failures(), c.failures * c.sends);
        EXPECT_EQ(channel.Warnings(), Testing::Repeated(c.warnings, c.sends));
    }
}

// The scheduled read is cleared so that the write goes first. The write is a 40-byte type 337
// request with the channel at byte 28 and 1 or 0 at byte 32. Its -13 acknowledge is logged as a
// warning and followed by one read of type 336.
TEST(VellAmpChanMuteTransfer, AWriteSendsOneOrZeroAndARefusalReadsBack)
{
    for (bool const muted : {false, true})
    {
        SCOPED_TRACE(muted);
        Testing::ChannelItemRig<VellAmpChanMute> channel("Ch2.Mute", short{1});
        channel.item->ClearScheduledTransfer();
        // A set request, type 337, is refused with -13, and any read gets channel 1 unmuted.
        channel.rig.network->SetResponder([](Request const& request) {
            if (TypeOf(request) == 337)
            {
                return Answer::With(FakeVellNetwork::AckTo(request, -13));
            }
            return Answer::With(FakeVellNetwork::ReplyTo(request, 337, 40, ChannelIntPayload(1, 0)));
        });
        channel.item->SetSetting(muted);
        channel.rig.Pump();
        auto const requests = channel.rig.network->Requests();
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_EQ(TypeOf(requests[0]), 337);
        EXPECT_EQ(requests[0].bytes.size(), 40U);
        EXPECT_EQ(Int32At(requests[0], 28), 1);
        EXPECT_EQ(Int32At(requests[0], 32), muted ? 1 : 0);
        EXPECT_EQ(TypeOf(requests[1]), 336);
        EXPECT_EQ(channel.rig.log.Count("[0000000A:0000000B] Warning, Message SetAmpChMute Ack: -13"), 1);
    }
}

// The request asks for pair channel/2, so channels 0 and 1 ask for pair 0 and channels 2 and 3 for
// pair 1. Only a type 343 reply for that pair carrying 1 reads as bridged. A reply for another
// pair fails once with a warning, is not resent and leaves the flag unbridged.
TEST(VellAmpChanBridgedTransfer, AsksForItsPairAndTakesOnlyThatPairsReply)
{
    struct Case
    {
        short channel;
        std::int32_t replyPair;
        std::int32_t replyValue;
        bool bridged;
        std::size_t failures;
    };
    Case const cases[] = {
        {0, 0, 1, true, 0}, {1, 0, 1, true, 0}, {3, 1, 1, true, 0}, {3, 1, 2, false, 0}, {3, 0, 1, false, 1},
        {2, 3, 1, false, 1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", reply pair " << c.replyPair << " value "
                                        << c.replyValue);
        Testing::ChannelItemRig<VellAmpChanBridged> channel("Bridged", c.channel);
        channel.rig.network->SetResponder([&](Request const& request) {
            return Answer::With(
                FakeVellNetwork::ReplyTo(request, 343, 40, ChannelIntPayload(c.replyPair, c.replyValue)));
        });
        channel.rig.Pump();
        auto const requests = channel.rig.network->Requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(TypeOf(requests[0]), 342);
        EXPECT_EQ(Int32At(requests[0], 28), c.channel / 2);
        // Starts at the opposite of the expected value, so the check proves GetReading wrote it.
        bool bridged = !c.bridged;
        channel.item->GetReading(bridged);
        EXPECT_EQ(bridged, c.bridged);
        EXPECT_EQ(channel.Failures(), c.failures);
        if (c.failures != 0)
        {
            EXPECT_EQ(channel.Warnings(), std::vector<std::string>{
                                              "Vell Network Error: 'MsgGetAmpChBridged: Unexpected bridged channel "
                                              "pair in response!'."});
        }
    }
}
} // namespace
