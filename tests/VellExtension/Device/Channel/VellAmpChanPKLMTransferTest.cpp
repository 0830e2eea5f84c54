// The limiter's items against a scripted amplifier: what each makes of every
// kind of reply, the profile's 16-bit positions, and a first reply equal to
// the initial value.

#include <VellExtension/Channel/VellAmpChanPKLMActualThreshold.h>
#include <VellExtension/Channel/VellAmpChanPKLMProfile.h>
#include <VellExtension/Channel/VellAmpChanPKLMThreshold.h>

#include "ChannelItemRig.h"
#include "TestItem.h"

#include <Fakes/OcaEventHandler.h>

#include <VellExtension/Items/VellSubscriptionManager.h>

#include <OCAModel/IOcaRoot.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using VellExtension::VellAmpChanPKLMActualThreshold;
using VellExtension::VellAmpChanPKLMProfile;
using VellExtension::VellAmpChanPKLMThreshold;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Fakes::FakeVellNetwork;
using Testing::ChannelIntPayload;
using Testing::Int32At;
using Testing::TypeOf;

// Every item is built on this channel; a reply for channel 2 counts as another channel's.
constexpr short PKLMChannel = 1;
// This reply type belongs to another command, which the items name SetAmpChGain in their warnings.
constexpr std::uint16_t GainReply = 333;

// Each way the scripted amplifier can answer one read.
enum class Reply
{
    // A 40-byte reply of the expected type for the item's own channel.
    OwnChannel,
    // The same reply, but for the next channel.
    OtherChannel,
    AckNoValue,    // 36 bytes, code -13
    AckAccepted,   // 36 bytes, code -2
    AckHeaderOnly, // 28 bytes
    None,          // no reply after every attempt
    WrongSize,     // the reply's type in 36 bytes
    WrongCommand,  // a gain reply
};

// Builds a responder that answers every request the given way. reply, replyType and raw are
// captured by value, so the responder outlives this call.
std::function<Answer(Request const&)> AnswerOf(Reply reply, std::uint16_t replyType, std::int32_t raw)
{
    return [=](Request const& request) {
        switch (reply)
        {
        case Reply::OwnChannel:
            return Answer::With(FakeVellNetwork::ReplyTo(request, replyType, 40, ChannelIntPayload(PKLMChannel, raw)));
        case Reply::OtherChannel:
            return Answer::With(
                FakeVellNetwork::ReplyTo(request, replyType, 40, ChannelIntPayload(PKLMChannel + 1, raw)));
        case Reply::AckNoValue:
            return Answer::With(FakeVellNetwork::AckTo(request, -13));
        case Reply::AckAccepted:
            return Answer::With(FakeVellNetwork::AckTo(request, -2));
        case Reply::AckHeaderOnly:
            // Type 2 with only 28 bytes, which the items' warnings report as an Ack.
            return Answer::With(FakeVellNetwork::ReplyTo(request, 2, 28));
        case Reply::None:
            return Answer::Of(Answer::Kind::Timeout);
        case Reply::WrongSize:
            return Answer::With(FakeVellNetwork::ReplyTo(request, replyType, 36, ChannelIntPayload(PKLMChannel, raw)));
        case Reply::WrongCommand:
            return Answer::With(FakeVellNetwork::ReplyTo(request, GainReply, 40, ChannelIntPayload(PKLMChannel, raw)));
        }
        // Only reached for a value outside the enumerators.
        return Answer::Of(Answer::Kind::Never);
    };
}

// The item's property-changed events from now on.
template <typename Item>
std::shared_ptr<Fakes::RecordingOcaEventHandler> RecordEvents(Testing::ChannelItemRig<Item>& channel)
{
    auto handler = std::make_shared<Fakes::RecordingOcaEventHandler>();
    // Subscribes under the rig's item number, so only that item's events are recorded.
    channel.rig.device->GetSubscriptionManager()->AddSubscription(
        {Testing::ChannelItemNumber, OCAModel::IOcaRoot::Events[0]}, handler, {});
    return handler;
}

// What one item makes of one reply: its value afterwards, the events it
// published, the transfers counted and the Warnings logged.
struct Outcome
{
    Reply reply;
    // The value the item shows afterwards, in volts or as a position.
    double value;
    // The number of property-changed events published.
    std::size_t events;
    // The number of successful transfers counted.
    std::size_t successes;
    // The failures counted for one send; the expected total is this times the number of sends.
    std::size_t failures;
    // The warnings logged for one send, expected once per send.
    std::vector<std::string> warnings;
};

// One item's read of `requestType`, answered in every way of `outcomes`;
// `raw` is the value a reply carries, `valueOf` what the item shows.
template <typename Item, typename... Args>
void ExpectReadOutcomes(std::uint16_t requestType, std::uint16_t replyType, std::int32_t raw,
                        std::function<double(Item&)> const& valueOf, std::vector<Outcome> const& outcomes,
                        Args const&... args)
{
    // Each outcome gets a fresh rig, so nothing carries over between reply kinds.
    for (auto const& o : outcomes)
    {
        SCOPED_TRACE(testing::Message() << "reply kind " << static_cast<int>(o.reply));
        // args go before the channel in the item's constructor, for example the profile's starting
        // position.
        Testing::ChannelItemRig<Item> channel("Ch2.PKLM.Item", args..., PKLMChannel);
        auto const handler = RecordEvents(channel);
        channel.rig.network->SetResponder(AnswerOf(o.reply, replyType, raw));
        // Pumping runs the read the new item scheduled, along with every resend it causes.
        channel.rig.Pump();

        // A failed exchange goes again until the device is dead; a reply for
        // another channel, which the item refuses itself, does not.
        auto const sends = o.failures > 0 && o.reply != Reply::OtherChannel ? Testing::ItemRig::SendsOfAFailingTransfer : 1;
        auto const requests = channel.rig.network->Requests();
        // Every send is the same 36-byte request, with the channel as a 32-bit value at byte 28.
        ASSERT_EQ(requests.size(), sends);
        for (auto const& request : requests)
        {
            EXPECT_EQ(TypeOf(request), requestType);
            EXPECT_EQ(request.bytes.size(), 36U);
            EXPECT_EQ(Int32At(request, 28), PKLMChannel);
        }
        // The tolerance is relative, so an expected 600 V allows 0.006 V.
        EXPECT_NEAR(valueOf(*channel.item), o.value, 1e-5 * o.value);
        EXPECT_EQ(handler->PropertyChanges().size(), o.events);
        EXPECT_EQ(channel.Successes(), o.successes);
        EXPECT_EQ(channel.Failures(), o.failures * sends);
        EXPECT_EQ(channel.Warnings(), Testing::Repeated(o.warnings, sends));
    }
}

// Both thresholds report their value through the same float GetReading.
template <typename Threshold>
double Volts(Threshold& item)
{
    float reading = 0.0F;
    float min = 0.0F;
    float max = 0.0F;
    item.GetReading(reading, min, max);
    return reading;
}

// Returns the position as a double so it fits the valueOf signature of ExpectReadOutcomes.
double PositionOf(VellAmpChanPKLMProfile& item)
{
    unsigned short position = 0;
    unsigned short min = 0;
    unsigned short max = 0;
    item.GetPosition(position, min, max);
    return position;
}

// The form in which the rig records a network warning.
std::vector<std::string> Warning(std::string const& text)
{
    return {"Vell Network Error: '" + text + "'."};
}

// Requests are type 338 and replies type 339; raw 5822 reads 600 V. An acknowledge with -13 leaves
// the value alone, counts neither success nor failure and is not resent. An acknowledge with -2, a
// bare header, silence, a 36-byte reply or a gain reply each fail with a warning.
TEST(VellAmpChanPKLMTransfer, TheThresholdTakesOnlyItsChannelAndPassesOverAnAcknowledgeMinus13)
{
    constexpr double Initial = 617.8;
    std::string const unexpected = "Message GetAmpChPKLMThreshold unexpected response message.";
    ExpectReadOutcomes<VellAmpChanPKLMThreshold>(
        338, 339, 5822, &Volts<VellAmpChanPKLMThreshold>,
        {
            {Reply::OwnChannel, 600.0, 1, 1, 0, {}},
            {Reply::OtherChannel, Initial, 0, 0, 1,
             Warning("MsgGetAmpChPKLMThreshold: Unexpected channel index in response.")},
            {Reply::AckNoValue, Initial, 0, 0, 0, {}},
            {Reply::AckAccepted, Initial, 0, 0, 1, Warning(unexpected + " Expected (SetAmpChPKLMThreshold) Got (Ack)")},
            {Reply::AckHeaderOnly, Initial, 0, 0, 1,
             Warning(unexpected + " Expected (SetAmpChPKLMThreshold) Got (Ack)")},
            {Reply::None, Initial, 0, 0, 1, Warning("Message GetAmpChPKLMThreshold failed.")},
            {Reply::WrongSize, Initial, 0, 0, 1,
             Warning("Message GetAmpChPKLMThreshold unexpected response message size. Expected (40) Got (36)")},
            {Reply::WrongCommand, Initial, 0, 0, 1,
             Warning(unexpected + " Expected (SetAmpChPKLMThreshold) Got (SetAmpChGain)")},
        });
}

// Requests are type 344 and replies type 345; raw 22 reads 20 V. Each reply kind is handled as on
// the threshold.
TEST(VellAmpChanPKLMTransfer, TheActualThresholdTakesOnlyItsChannelAndPassesOverAnAcknowledgeMinus13)
{
    constexpr double Initial = 17.8;
    std::string const unexpected = "Message GetAmpChPKLMActualThreshold unexpected response message.";
    ExpectReadOutcomes<VellAmpChanPKLMActualThreshold>(
        344, 345, 22, &Volts<VellAmpChanPKLMActualThreshold>,
        {
            {Reply::OwnChannel, 20.0, 1, 1, 0, {}},
            {Reply::OtherChannel, Initial, 0, 0, 1,
             Warning("MsgGetAmpChPKLMActualThreshold: Unexpected channel index in response.")},
            {Reply::AckNoValue, Initial, 0, 0, 0, {}},
            {Reply::AckAccepted, Initial, 0, 0, 1,
             Warning(unexpected + " Expected (SetAmpChPKLMActualThreshold) Got (Ack)")},
            {Reply::AckHeaderOnly, Initial, 0, 0, 1,
             Warning(unexpected + " Expected (SetAmpChPKLMActualThreshold) Got (Ack)")},
            {Reply::None, Initial, 0, 0, 1, Warning("Message GetAmpChPKLMActualThreshold failed.")},
            {Reply::WrongSize, Initial, 0, 0, 1,
             Warning("Message GetAmpChPKLMActualThreshold unexpected response message size. Expected (40) Got (36)")},
            {Reply::WrongCommand, Initial, 0, 0, 1,
             Warning(unexpected + " Expected (SetAmpChPKLMActualThreshold) Got (SetAmpChGain)")},
        });
}

// Requests are type 340 and replies type 341; the reply 0x00010003 gives position 3, taken from
// its low 16 bits. The profile starts at 5, passed as the constructor argument before the channel.
// Its other-channel warning ends with an exclamation mark, unlike the thresholds' warnings.
TEST(VellAmpChanPKLMTransfer, TheProfileTakesOnlyItsChannelAndPassesOverAnAcknowledgeMinus13)
{
    constexpr double Initial = 5;
    std::string const unexpected = "Message GetAmpChPKLMProfile unexpected response message.";
    ExpectReadOutcomes<VellAmpChanPKLMProfile>(
        340, 341, 0x00010003, &PositionOf,
        {
            {Reply::OwnChannel, 3, 1, 1, 0, {}},
            {Reply::OtherChannel, Initial, 0, 0, 1,
             Warning("MsgGetAmpChPKLMProfile: Unexpected channel index in response!")},
            {Reply::AckNoValue, Initial, 0, 0, 0, {}},
            {Reply::AckAccepted, Initial, 0, 0, 1, Warning(unexpected + " Expected (SetAmpChPKLMProfile) Got (Ack)")},
            {Reply::AckHeaderOnly, Initial, 0, 0, 1,
             Warning(unexpected + " Expected (SetAmpChPKLMProfile) Got (Ack)")},
            {Reply::None, Initial, 0, 0, 1, Warning("Message GetAmpChPKLMProfile failed.")},
            {Reply::WrongSize, Initial, 0, 0, 1,
             Warning("Message GetAmpChPKLMProfile unexpected response message size. Expected (40) Got (36)")},
            {Reply::WrongCommand, Initial, 0, 0, 1,
             Warning(unexpected + " Expected (SetAmpChPKLMProfile) Got (SetAmpChGain)")},
        },
        static_cast<unsigned short>(Initial));
}

// Only the low 16 bits count, so 0x00010003 gives 3 and 65537 gives 1. A position past 12, such as
// 13 or 65535, keeps the current 5, as does a reply of 5 itself. None of those publishes an event,
// yet every case counts as a success with no warning.
TEST(VellAmpChanPKLMTransfer, TheProfileTakesTheLow16BitsAndIgnoresAPositionItDoesNotName)
{
    struct Case
    {
        std::uint32_t number;
        unsigned short position;
        char const* name;
        std::size_t events;
    };
    Case const cases[] = {
        {0x00010003, 3, "Pop/Rock", 1}, {12, 12, "HF", 1},        {13, 5, "Old SUB", 0},
        {65535, 5, "Old SUB", 0},       {65537, 1, "Acoustic", 1}, {5, 5, "Old SUB", 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.number);
        Testing::ChannelItemRig<VellAmpChanPKLMProfile> channel("Ch2.PKLM.Profile", static_cast<unsigned short>(5),
                                                                PKLMChannel);
        auto const handler = RecordEvents(channel);
        channel.rig.network->SetResponder(AnswerOf(Reply::OwnChannel, 341, static_cast<std::int32_t>(c.number)));
        channel.rig.Pump();

        EXPECT_EQ(PositionOf(*channel.item), c.position);
        std::string name;
        channel.item->GetPositionName(c.position, name);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(handler->PropertyChanges().size(), c.events);
        EXPECT_EQ(channel.Successes(), 1U) << "a position it does not name is no failure";
        EXPECT_EQ(channel.Failures(), 0U);
        EXPECT_TRUE(channel.Warnings().empty());
    }
}

// Raw 6000 is 617.8 V, the threshold's initial value, so the read succeeds without publishing a
// change.
TEST(VellAmpChanPKLMTransfer, AFirstThresholdReplyEqualToTheInitialValuePublishesNothing)
{
    Testing::ChannelItemRig<VellAmpChanPKLMThreshold> channel("Ch2.PKLM.Threshold", PKLMChannel);
    auto const handler = RecordEvents(channel);
    channel.rig.network->SetResponder(AnswerOf(Reply::OwnChannel, 339, 6000));
    channel.rig.Pump();
    EXPECT_NEAR(Volts(*channel.item), 617.8, 1e-5 * 617.8);
    EXPECT_TRUE(handler->PropertyChanges().empty());
    EXPECT_EQ(channel.Successes(), 1U);
}
} // namespace
