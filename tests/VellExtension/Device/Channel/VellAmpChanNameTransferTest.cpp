// The channel name items against a scripted amplifier: the label's byte
// images both ways, the module name passing over an acknowledge -13, and the
// DSP name emptied quietly by any failure its error handler sees.

#include <VellExtension/Channel/VellAmpChanDSPLabel.h>
#include <VellExtension/Channel/VellAmpChanLabel.h>
#include <VellExtension/Channel/VellAmpChanModuleLabel.h>

#include "ChannelItemRig.h"
#include "TestItem.h"

#include <Fakes/OcaEventHandler.h>

#include <VellExtension/Items/VellSubscriptionManager.h>

#include <OCAModel/IOcaRoot.h>

#include <boost/endian/conversion.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using VellExtension::VellAmpChanDSPLabel;
using VellExtension::VellAmpChanLabel;
using VellExtension::VellAmpChanModuleLabel;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Fakes::FakeVellNetwork;
using Testing::Int32At;
using Testing::TypeOf;

// The text starts after the 28-byte header and the 4-byte channel index.
constexpr std::size_t TextOffset = 32;
// A 128-byte field after offset 32 makes the 164-byte record.
constexpr std::size_t TextField = 128;

// The payload from offset 28 of a 164-byte text record: the channel and the
// 128-byte field holding `field` (zero-filled after it).
std::vector<char> TextPayload(std::int32_t channel, std::string const& field)
{
    // The payload is 4 channel bytes followed by 128 bytes, zero-filled so that a shorter field
    // ends in zeros.
    std::vector<char> payload(4 + TextField, 0);
    // The channel is stored little-endian.
    boost::endian::store_little_s32(reinterpret_cast<unsigned char*>(payload.data()), channel);
    // Anything past 128 bytes is cut off.
    std::copy_n(field.begin(), std::min(field.size(), TextField), payload.begin() + 4);
    return payload;
}

// This builds a responder that answers with a 164-byte record of the given type holding the
// channel and the field.
std::function<Answer(Request const&)> TextReply(std::uint16_t type, std::int32_t channel, std::string const& field)
{
    return [=](Request const& request) {
        return Answer::With(FakeVellNetwork::ReplyTo(request, type, 164, TextPayload(channel, field)));
    };
}

// The marked first and last bytes show any shift or drop. The item keeps the whole label even at
// 130 bytes, but the write carries only the first 128 and zero-fills after a shorter one. At
// length 130 the 'Z' falls outside the field.
TEST(VellAmpChanLabelTransfer, AWriteCarriesAtMost128BytesAndZerosAfterAShorterLabel)
{
    for (std::size_t const length : {4U, 5U, 127U, 128U, 130U})
    {
        SCOPED_TRACE(length);
        Testing::ChannelItemRig<VellAmpChanLabel> channel("Ch2.Label", short{1}, std::string());
        channel.item->ClearScheduledTransfer();
        channel.rig.network->SetResponder(
            [](Request const& request) { return Answer::With(FakeVellNetwork::AckTo(request, -2)); });
        std::string label(length, 'x');
        label.front() = 'A';
        label.back() = 'Z';
        channel.item->SetSetting(label);
        channel.rig.Pump();

        std::string kept;
        channel.item->GetSetting(kept);
        EXPECT_EQ(kept, label);
        auto const requests = channel.rig.network->Requests();
        ASSERT_EQ(requests.size(), 1U);
        // Label writes are type 873, and reads (below) are type 872.
        EXPECT_EQ(TypeOf(requests[0]), 873);
        ASSERT_EQ(requests[0].bytes.size(), 164U);
        EXPECT_EQ(Int32At(requests[0], 28), 1);
        std::string const field(requests[0].bytes.begin() + TextOffset,
                                requests[0].bytes.begin() + TextOffset + TextField);
        std::string expected = label.substr(0, TextField);
        expected.resize(TextField, '\0');
        EXPECT_EQ(field, expected);
    }
}

TEST(VellAmpChanLabelTransfer, AReadTakesTheFieldUpToItsFirstZeroByteOrAll128)
{
    struct Case
    {
        char const* name;
        std::string field;
        std::string label;
    };
    // This field fills all 128 bytes with no zero, so the whole field becomes the label.
    std::string const full(TextField, 'q');
    Case const cases[] = {
        {"five characters", "Bass1", "Bass1"},
        {"no zero byte", full, full},
        {"starting with zero", std::string("\0abc", 4), ""},
        {"bytes of no character set", "\xff\xfe\x80", "\xff\xfe\x80"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ChannelItemRig<VellAmpChanLabel> channel("Ch1.Label", short{0}, std::string("old"));
        channel.rig.network->SetResponder(TextReply(873, 0, c.field));
        channel.rig.Pump();
        std::string label;
        channel.item->GetSetting(label);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(TypeOf(channel.rig.network->Requests().at(0)), 872);
        EXPECT_TRUE(channel.Warnings().empty());
    }
}

TEST(VellAmpChanNameTransfer, ReadFailuresAreReportedAsEachItemHandlesThem)
{
    struct Case
    {
        char const* name;
        std::function<Answer(Request const&)> answer;
        std::size_t failures;
        std::vector<std::string> warnings;
        // A failed exchange goes again until the device is dead.
        std::size_t sends = 1;
    };
    auto const ack = [](std::int32_t code) {
        return [=](Request const& request) { return Answer::With(FakeVellNetwork::AckTo(request, code)); };
    };
    // A correct type with only 40 bytes fails the 164-byte size check.
    auto const shortReply = [](std::uint16_t type) {
        return [=](Request const& request) {
            return Answer::With(FakeVellNetwork::ReplyTo(request, type, 40, Testing::ChannelIntPayload(2, 0)));
        };
    };

    // The label: default handling.
    Case const label[] = {
        {"acknowledge -13", ack(-13), 1,
         {"Vell Network Error: 'Message Type 872 unexpected response message. Expected (Type 873) Got (Ack)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
        {"40 bytes", shortReply(873), 1,
         {"Vell Network Error: 'Message Type 872 unexpected response message size. Expected (164) Got (40)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
        {"another channel", TextReply(873, 1, "x"), 1,
         {"Vell Network Error: 'MsgGetAmpChLabel: Unexpected channel index in response.'."}},
    };
    for (auto const& c : label)
    {
        SCOPED_TRACE(std::string("label, ") + c.name);
        // On any failure the setting stays "kept".
        Testing::ChannelItemRig<VellAmpChanLabel> channel("Ch3.Label", short{2}, std::string("kept"));
        channel.rig.network->SetResponder(c.answer);
        channel.rig.Pump();
        std::string text;
        channel.item->GetSetting(text);
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(channel.rig.network->Requests().size(), c.sends);
        EXPECT_EQ(channel.Failures(), c.failures * c.sends);
        EXPECT_EQ(channel.Warnings(), Testing::Repeated(c.warnings, c.sends));
    }

    // The module name: an acknowledge -13 is no failure.
    Case const module[] = {
        {"acknowledge -13", ack(-13), 0, {}},
        {"acknowledge 0", ack(0), 1,
         {"Vell Network Error: 'Message GetAmpChModuleName unexpected response message. Expected "
          "(SetAmpChModuleName) Got (Ack)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
        {"another channel", TextReply(349, 3, "x"), 1,
         {"Vell Network Error: 'MsgGetAmpChModuleName: Unexpected channel index in response.'."}},
    };
    for (auto const& c : module)
    {
        SCOPED_TRACE(std::string("module, ") + c.name);
        Testing::ChannelItemRig<VellAmpChanModuleLabel> channel("Ch3.ModuleName", short{2}, std::string("kept"));
        channel.rig.network->SetResponder(c.answer);
        channel.rig.Pump();
        std::string text;
        channel.item->GetString(text);
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(channel.rig.network->Requests().size(), c.sends);
        EXPECT_EQ(channel.Failures(), c.failures * c.sends);
        EXPECT_EQ(channel.Warnings(), Testing::Repeated(c.warnings, c.sends));
    }
}

// A timeout, a short reply or ack -13 empties the name without a failure or a warning. A channel
// mismatch keeps "DSP 3" and counts one failure. A read on its own channel takes "Out 3".
TEST(VellAmpChanDSPLabelTransfer, AFailureItsHandlerSeesEmptiesTheNameQuietlyAndPublishesOnce)
{
    struct Case
    {
        char const* name;
        std::function<Answer(Request const&)> answer;
        std::string after;
        std::size_t failures;
        std::vector<std::string> warnings;
    };
    Case const cases[] = {
        {"no reply", [](Request const&) { return Answer::Of(Answer::Kind::Timeout); }, "", 0, {}},
        {"40 bytes",
         [](Request const& request) {
             return Answer::With(FakeVellNetwork::ReplyTo(request, 351, 40, Testing::ChannelIntPayload(2, 0)));
         },
         "", 0, {}},
        {"acknowledge -13", [](Request const& request) { return Answer::With(FakeVellNetwork::AckTo(request, -13)); },
         "", 0, {}},
        {"another channel", TextReply(351, 0, "Out 1"), "DSP 3", 1,
         {"Vell Network Error: 'MsgGetAmpChDSPOutChName: Unexpected channel index in response.'."}},
        {"own channel", TextReply(351, 2, "Out 3"), "Out 3", 0, {}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ChannelItemRig<VellAmpChanDSPLabel> channel("Ch3.DspName", short{2}, std::string("DSP 3"));
        auto const handler = std::make_shared<Fakes::RecordingOcaEventHandler>();
        // A recording handler subscribed to the item's object number counts the property changes
        // the item publishes.
        channel.rig.device->GetSubscriptionManager()->AddSubscription(
            {Testing::ChannelItemNumber, OCAModel::IOcaRoot::Events[0]}, handler, {});
        channel.rig.network->SetResponder(c.answer);
        channel.rig.Pump();
        std::string text;
        channel.item->GetString(text);
        EXPECT_EQ(text, c.after);
        // One change is published exactly when the name moved away from "DSP 3".
        EXPECT_EQ(handler->PropertyChanges().size(), c.after == "DSP 3" ? 0U : 1U);
        EXPECT_EQ(channel.Failures(), c.failures);
        EXPECT_EQ(channel.Warnings(), c.warnings);

        // A second failure of an empty name publishes nothing.
        if (c.after.empty())
        {
            // A second failed read finds the name already empty and adds no further event.
            channel.item->ScheduleTransferFromPhysical();
            channel.rig.Pump();
            EXPECT_EQ(handler->PropertyChanges().size(), 1U);
        }
    }
}
} // namespace
