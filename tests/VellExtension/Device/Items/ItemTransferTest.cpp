// The item transfer templates on the fake device network: a request goes out,
// the fake's reply thread calls the reply callback, and the next update hands
// the reply to the item, checks and all.

#include <VellExtension/Items/BaseVellItem.h>

#include "TestItem.h"

#include <VellExtension/Core/VellManager.h>

#include <Testing/ItemRig.h>

#include <Common/IDeviceComponentHost.h>
#include <Vell/MessageId.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Testing::TestItem;

// The object number under which the rig's device counts successes and failures for the root item.
// Each test compares those counts after its transfers.
constexpr std::uint32_t Item = Testing::TestObjectNumber;
// The value every read reply carries. It is negative and fractional, so a default-initialized
// value in the item cannot pass for it.
constexpr float DeviceValue = -12.5f;

// The fixture builds a fresh rig with one root TestItem. Tests that need several independent runs
// build their own rig and item inside a loop instead, so that the counters and request lists start
// from zero for each case.
class ItemTransferTest : public ::testing::Test
{
protected:
    // Reads are answered with the device's value for the asked channel,
    // writes with `ackCode`.
    void AnswerLikeTheAmplifier()
    {
        // The responder runs on the fake's reply thread and reads `ackCode` through `this` at
        // answer time. A test can therefore change `ackCode` after installing the responder, as
        // long as it does so before the request is sent.
        rig.network->SetResponder([this](Request const& request) {
            // ValueType is the type of a write. Anything else is taken as a read and answered with
            // a value.
            if (Testing::TypeOf(request) == Testing::ValueType)
            {
                return Answer::With(Fakes::FakeVellNetwork::AckTo(request, ackCode));
            }
            // The reply echoes the channel read from byte 28 of the request, where the channel
            // field sits, so a read of channel 5 gets a reply for channel 5 with DeviceValue.
            return Answer::With(Testing::ValueReplyTo(request, Testing::Int32At(request, 28), DeviceValue));
        });
    }

    // Each read is answered with its position among all requests as value.
    void AnswerWithOrdinals()
    {
        // Requests() already holds the request being answered. So the first read gets 1.0, the
        // second 2.0, and so on. Tests use these values to tell which reply ended up in the item.
        rig.network->SetResponder([this](Request const& request) {
            // The channel is fixed at 2 here, whatever the request asked for.
            return Answer::With(Testing::ValueReplyTo(request, 2, static_cast<float>(rig.network->Requests().size())));
        });
    }

    // This filters the fake's request log in send order, so tests can count writes or reads
    // separately when both kinds go out.
    std::vector<Request> RequestsOfType(std::uint16_t type) const
    {
        std::vector<Request> found;
        for (auto const& request : rig.network->Requests())
        {
            if (Testing::TypeOf(request) == type)
            {
                found.push_back(request);
            }
        }
        return found;
    }

    // Warning and Error lines of the captured log.
    std::vector<Testing::LogLine> Complaints() const
    {
        std::vector<Testing::LogLine> found;
        for (auto const& line : rig.log.Lines())
        {
            // This relies on Error ordering at or below Warning in the severity enum. Lower values
            // count as more severe, so Info and Debug lines are left out.
            if (line.severity <= Common::Warning)
            {
                found.push_back(line);
            }
        }
        return found;
    }

    // The rig must be declared before `item`, because the item's initializer calls into the rig.
    // Members are constructed in declaration order.
    Testing::ItemRig rig;
    // The item is added as a root item, so the rig's updates drive its transfers directly.
    std::shared_ptr<TestItem> item = rig.AddRootItem<TestItem>();
    // The acknowledge code the responder gives to writes. It starts as the accept code, so writes
    // succeed unless a test changes it.
    std::int32_t ackCode = VellExtension::AckAccepted;
};

TEST_F(ItemTransferTest, AReadSendsOnceAndAppliesTheReplyOnTheNextUpdate)
{
    // Without holding, the reply could arrive and be applied before the test checks the state in
    // which the reply is still awaited.
    AnswerLikeTheAmplifier();
    rig.network->HoldReplies();

    // The first update starts the initial read. The item reports true for an update in which its
    // transfer is going on.
    rig.Update();
    EXPECT_EQ(item->results, std::vector<bool>{true});
    auto const requests = rig.network->Requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& sent = requests[0];
    // The read must go with a reply callback, because that callback hands the reply over to the
    // next update.
    EXPECT_EQ(sent.kind, Fakes::FakeVellNetwork::SendKind::WithCallback);
    EXPECT_EQ(sent.frameId, Testing::ItemRig::FrameID);
    // The request has the full size of the request record. Byte 28 holds the channel, and the test
    // item reads channel 2.
    EXPECT_EQ(sent.bytes.size(), sizeof(MSG_TestChannelRequest));
    EXPECT_EQ(Testing::TypeOf(sent), Testing::ReadType);
    EXPECT_EQ(Testing::Int32At(sent, 28), 2);
    // Token 0 is the first request of this message type within the transfer. The log line is
    // written once when the state is set, and not again on later updates.
    EXPECT_EQ(rig.log.Count("Set Item Message GetAmpChAttenuation Token 0 TransferState = WaitingForResponse"), 1);

    // Asked again while the reply is awaited: nothing goes out.
    rig.Update();
    // The second update sees the token still waiting and neither resends nor reports failure.
    // values stays empty because no reply has been handed over yet.
    EXPECT_EQ(item->results, (std::vector<bool>{true, true}));
    EXPECT_EQ(rig.network->Requests().size(), 1u);
    EXPECT_TRUE(item->values.empty());

    // A reply arriving on the fake's thread must ask the host for exactly one more update.
    // Otherwise the item would only learn of the reply at some unrelated update.
    auto const before = rig.HostInvalidations();
    rig.network->ReleaseReplies();
    // The callback runs on the fake's thread. Waiting ensures the invalidation count is read after
    // it has run.
    rig.network->WaitUntilIdle();
    EXPECT_EQ(rig.HostInvalidations() - before, 1u);

    // This update takes the stored reply, applies the value, counts one success and clears the
    // scheduled mark, which ends the transfer.
    rig.Update();
    EXPECT_EQ(item->values.at(0), DeviceValue);
    EXPECT_EQ(rig.device->Successes(Item), 1u);
    EXPECT_EQ(rig.device->Failures(Item), 0u);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_TRUE(item->IsInitialized());
    EXPECT_FALSE(item->IsOngoingTransfer());
    EXPECT_TRUE(Complaints().empty());
}

// Describes one bad reply: a trace name, the responder that produces the reply, and the text the
// transfer failure must carry.
struct BadReplyCase
{
    char const* name;
    std::function<Answer(Request const&)> answer;
    char const* text;
};

// Each bad reply must end the transfer with a logged warning and one counted failure, and must
// leave the item's value untouched. A later good reply must still initialize the item.
TEST_F(ItemTransferTest, AReplyThatFailsACheckFailsTheTransferWithItsText)
{
    // Builds a reply of the value type whose header claims `size` bytes. The same payload is used
    // throughout, so only the size varies between cases.
    auto const value = [](Request const& request, std::size_t size) {
        return Fakes::FakeVellNetwork::ReplyTo(request, Testing::ValueType, size,
                                               Testing::ChannelValuePayload(2, DeviceValue));
    };
    // The last case shows that a short datagram yields the generic failure text rather than the
    // size mismatch text. The size check is against the header's 40, while the datagram itself is
    // truncated to 36.
    BadReplyCase const cases[] = {
        {"no reply after all attempts", [](Request const&) { return Answer::Of(Answer::Kind::Timeout); },
         "Message GetAmpChAttenuation failed."},
        {"not sendable", [](Request const&) { return Answer::Of(Answer::Kind::SendFailed); },
         "Message GetAmpChAttenuation failed."},
        {"27 bytes", [&](Request const& request) { return Answer::With(value(request, 27)); },
         "Message GetAmpChAttenuation unexpected response message size. Expected (40) Got (27)"},
        {"an acknowledge", [](Request const& request) { return Answer::With(Fakes::FakeVellNetwork::AckTo(request, 0)); },
         "Message GetAmpChAttenuation unexpected response message. Expected (SetAmpChAttenuation) Got (Ack)"},
        {"41 bytes for a 40-byte record", [&](Request const& request) { return Answer::With(value(request, 41)); },
         "Message GetAmpChAttenuation unexpected response message size. Expected (40) Got (41)"},
        {"36 bytes of a datagram whose header says 40",
         [&](Request const& request) {
             auto bytes = value(request, 40);
             bytes.resize(36);
             return Answer::With(bytes);
         },
         "Message GetAmpChAttenuation failed."},
    };
    // Each case gets its own rig and item, so the counts of 1 and 2 asserted below hold for that
    // case alone.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ItemRig rig;
        auto const item = rig.AddRootItem<TestItem>();
        // A value distinct from DeviceValue, so a failed reply that still wrote into the item
        // would show up.
        item->value = 7.0f;
        rig.network->SetResponder(c.answer);

        // The reply is not held. The first update sends the request, and the reply or failure
        // arrives and invalidates the host once.
        rig.Update();
        EXPECT_EQ(rig.HostInvalidations(), 1u);
        // The second update handles the bad reply. Both updates report true, as the results check
        // below confirms.
        rig.Update();

        // The warning wraps the failure text in a fixed prefix and quotes. The count must be
        // exactly one, so the failure is logged once and not again per retry.
        std::string const warning = std::string("Vell Network Error: '") + c.text + "'.";
        ASSERT_EQ(rig.log.Count(warning), 1);
        for (auto const& line : rig.log.Lines())
        {
            if (line.text == warning)
            {
                EXPECT_EQ(line.severity, Common::Warning);
                // The warning is attributed to the item base header, which places the logging in
                // the shared transfer templates rather than in TestItem.
                EXPECT_EQ(line.file, "BaseVellItem.h");
            }
        }
        EXPECT_EQ(rig.device->Failures(Item), 1u);
        EXPECT_EQ(rig.device->Successes(Item), 0u);
        EXPECT_TRUE(item->values.empty());
        EXPECT_EQ(item->value, 7.0f);
        EXPECT_EQ(item->results, (std::vector<bool>{true, true}));
        // The failed first read goes again at the next update, the item not
        // initialized until it succeeds.
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::NotInitialized);
        EXPECT_FALSE(item->IsInitialized());
        EXPECT_FALSE(item->IsOngoingTransfer());
        // The failure itself asks for another update, which makes the second invalidation, so the
        // rescheduled first read goes out without outside help.
        EXPECT_EQ(rig.HostInvalidations(), 2u);
        // The responder is switched to well-formed 40-byte replies for the retry.
        rig.network->SetResponder([&](Request const& request) { return Answer::With(value(request, 40)); });
        // Two updates follow: one sends the read again and one takes its reply. Together with the
        // failed request, that makes two requests in all.
        EXPECT_EQ(rig.Pump(), 2);
        EXPECT_EQ(item->values.at(0), DeviceValue);
        EXPECT_EQ(rig.device->Successes(Item), 1u);
        EXPECT_TRUE(item->IsInitialized());
        EXPECT_EQ(rig.network->Requests().size(), 2u);
    }
}

// When the item supplies its own error handler, that handler gets the failure text and the reply,
// and the default path of logging and failure counting is not used.
TEST_F(ItemTransferTest, AnItemsOwnErrorHandlerGetsTheTextAndTheReply)
{
    // Every request, including the read, is answered with an acknowledge carrying -13. This is the
    // wrong message type for a read reply.
    rig.network->SetResponder(
        [](Request const& request) { return Answer::With(Fakes::FakeVellNetwork::AckTo(request, -13)); });
    std::vector<std::string> texts;
    std::vector<std::size_t> sizes;
    item->fromPhysical = [&](TestItem& self) {
        // The first argument 0 is the token. The request builder leaves the request as built, and
        // the value handler must not run for this exchange.
        return self.RequestDataFromPhysicalIfTransferAllowed<MSG_TestChannelRequest>(
            0, [](MSG_TestChannelRequest&) {},
            [](MSG_TestChannelValue const&) { ADD_FAILURE() << "an acknowledge was read as a value"; },
            [&](std::string const& text, Vell::Command<MSG_CmdHdr> reply) {
                texts.push_back(text);
                // A reply that is not valid is recorded as size 0, so the expected 36 proves that
                // the handler got the real acknowledge bytes.
                sizes.push_back(reply.valid ? reply.buffer.size() : 0);
            });
    };

    // One update sends the read, and one takes the reply and calls the handler.
    EXPECT_EQ(rig.Pump(), 2);

    EXPECT_EQ(texts, std::vector<std::string>{"Message GetAmpChAttenuation unexpected response message. Expected "
                                              "(SetAmpChAttenuation) Got (Ack)"});
    EXPECT_EQ(sizes, std::vector<std::size_t>{36});
    // Neither count moves, because the custom handler took over from the default failure path.
    EXPECT_EQ(rig.device->Failures(Item), 0u);
    EXPECT_EQ(rig.device->Successes(Item), 0u);
    EXPECT_TRUE(Complaints().empty());
}

// Forbidding transfers while requests are out must end the transfer at once, without sending or
// retrying and without counting or logging a failure.
TEST_F(ItemTransferTest, ATransferTheDeviceDoesNotAllowSendsNothingAndForgetsEveryState)
{
    // Never means the requests go unanswered, so both tokens stay out.
    rig.network->SetResponder([](Request const&) { return Answer::Of(Answer::Kind::Never); });
    // The item reads two channels, so two requests are out before transfers are forbidden.
    item->fromPhysical = [](TestItem& self) { return self.ReadValue(0) && self.ReadValue(1); };
    rig.Update();
    ASSERT_TRUE(item->IsOngoingTransfer());
    ASSERT_EQ(rig.network->Requests().size(), 2u);

    rig.device->SetTransferAllowed(false);
    // This update finds the transfer forbidden. It returns false, drops the waiting state and the
    // scheduled mark, and sends nothing new.
    rig.Update();

    EXPECT_EQ(item->results, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.network->Requests().size(), 2u);
    EXPECT_FALSE(item->IsOngoingTransfer());
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_TRUE(Complaints().empty());
}

// With the frame removed, no request can be built, so the read is abandoned rather than failed.
TEST_F(ItemTransferTest, AFrameTheNetworkDoesNotKnowEndsTheTransferQuietly)
{
    AnswerLikeTheAmplifier();
    // The responder is never called, because nothing reaches the network.
    rig.network->RemoveFrame(Testing::ItemRig::FrameID);

    rig.Update();

    // The update returns false, clears the mark, and records neither a failure nor a warning.
    EXPECT_EQ(item->results, std::vector<bool>{false});
    EXPECT_TRUE(rig.network->Requests().empty());
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_TRUE(Complaints().empty());
    EXPECT_EQ(rig.device->Failures(Item), 0u);
}

// The services throw when no network is set. The exception passes through ReadValue unchanged and
// leaves the scheduled mark as it was, so nothing is lost for a later attempt.
TEST_F(ItemTransferTest, WithoutANetworkTheManagersExceptionLeavesTheTemplate)
{
    rig.services.SetNetwork(nullptr);
    EXPECT_THROW(item->ReadValue(), VellExtension::IVellServices::NetworkNotInitializedException);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::NotInitialized);
}

// Only -2 counts as accepted. For -2 nothing else is sent. Any other code is logged as a warning
// with the code, and the item reads the channel back to show what the device really holds.
TEST_F(ItemTransferTest, AWriteIsAcceptedOnlyWithTheAcceptCodeAndReadBackOtherwise)
{
    struct Case
    {
        std::int32_t code;
        bool readBack;
    };
    // The cases cover -2, zero and two other negative codes. Zero also counts as not accepted.
    for (auto const c : {Case{-2, false}, Case{0, true}, Case{-13, true}, Case{-1, true}})
    {
        SCOPED_TRACE(c.code);
        Testing::ItemRig rig;
        auto const item = rig.AddRootItem<TestItem>();
        // `c` is captured by reference. The responder runs before the loop iteration ends, because
        // Pump waits for all replies.
        rig.network->SetResponder([&](Request const& request) {
            if (Testing::TypeOf(request) == Testing::ValueType)
            {
                return Answer::With(Fakes::FakeVellNetwork::AckTo(request, c.code));
            }
            return Answer::With(Testing::ValueReplyTo(request, 2, DeviceValue));
        });
        item->value = 3.5f;
        // The write is scheduled ahead of the initial read, so the first request out is the write.
        item->ScheduleTransferToPhysical();

        // Pump updates until nothing more is asked for, so the optional read back also completes.
        rig.Pump();

        auto const requests = rig.network->Requests();
        ASSERT_FALSE(requests.empty());
        auto const& write = requests[0];
        EXPECT_EQ(Testing::TypeOf(write), Testing::ValueType);
        EXPECT_EQ(write.bytes.size(), sizeof(MSG_TestChannelValue));
        EXPECT_EQ(Testing::Int32At(write, 28), 2);
        // Bytes 28 to 35 hold the write's payload: the channel and the value written, 3.5.
        EXPECT_EQ(std::vector<char>(write.bytes.begin() + 28, write.bytes.begin() + 36),
                  Testing::ChannelValuePayload(2, 3.5f));
        // The warning names the write message and the acknowledge code, and is prefixed with the
        // frame's bracketed identifier.
        std::string const warning =
            "[0000000A:0000000B] Warning, Message SetAmpChAttenuation Ack: " + std::to_string(c.code);
        EXPECT_EQ(rig.log.Count(warning), c.readBack ? 1 : 0);
        // For a refused write, the second request must be a read. The device answers it with
        // DeviceValue, which then appears in the item.
        ASSERT_EQ(requests.size(), c.readBack ? 2u : 1u);
        if (c.readBack)
        {
            EXPECT_EQ(Testing::TypeOf(requests[1]), Testing::ReadType);
            EXPECT_EQ(item->values.at(0), DeviceValue);
        }
        // The acknowledge itself counts as a transfer done.
        EXPECT_EQ(rig.device->Successes(Item), c.readBack ? 2u : 1u);
        EXPECT_EQ(rig.device->Failures(Item), 0u);
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    }
}

// Two reads of one message type get tokens 0 and 1. Both are out together, and the scheduled mark
// stays until the reply of the last one is handled.
TEST_F(ItemTransferTest, TwoTokensOfOneTypeRunSideBySideAndTheMarkClearsAfterTheLast)
{
    AnswerWithOrdinals();
    // Holding both replies makes them arrive together, so one update handles both.
    rig.network->HoldReplies();
    std::vector<BaseVellItem::ScheduledTransfer> marks;
    // The mark is recorded after each read call. The log shows whether the transfer still counted
    // as open after each token's reply was taken.
    item->fromPhysical = [&](TestItem& self) {
        bool const first = self.ReadValue(0);
        marks.push_back(self.GetScheduledTransfer());
        bool const second = self.ReadValue(1);
        marks.push_back(self.GetScheduledTransfer());
        return first && second;
    };

    rig.Update();
    ASSERT_EQ(rig.network->Requests().size(), 2u);
    // The second read logs its own token number, 1, which shows that the token counter advanced
    // within the transfer.
    EXPECT_EQ(rig.log.Count("Set Item Message GetAmpChAttenuation Token 1 TransferState = WaitingForResponse"), 1);
    rig.network->ReleaseReplies();
    rig.network->WaitUntilIdle();
    // The marks from the first update are dropped, leaving only those taken while the replies are
    // consumed.
    marks.clear();
    rig.Update();

    // Replies are ordinals. Token 0 got 1.0 and token 1 got 2.0, so each reply went to its own
    // channel slot.
    EXPECT_EQ(item->values.at(0), 1.0f);
    EXPECT_EQ(item->values.at(1), 2.0f);
    // Token 1 still held the transfer open after token 0 was consumed.
    EXPECT_EQ(marks, (std::vector<BaseVellItem::ScheduledTransfer>{BaseVellItem::NotInitialized, BaseVellItem::None}));
    EXPECT_EQ(rig.device->Successes(Item), 2u);
}

// Replies that come one update apart: the token answered first is not sent
// again at the update that the second one's reply brings (which would keep
// the transfer open for good, each token going again while the other is
// out), and the mark clears once both were handled. An update that finds a
// reply still out waits for it: only a reply asks for the next update.
TEST_F(ItemTransferTest, TwoTokensAnsweredOneUpdateApartAreEachSentOnce)
{
    // The ordinal responder lets the final values show which send each reply belonged to.
    AnswerWithOrdinals();
    rig.network->HoldReplies();
    item->fromPhysical = [](TestItem& self) {
        bool const first = self.ReadValue(0);
        bool const second = self.ReadValue(1);
        return first && second;
    };

    rig.Update();
    ASSERT_EQ(rig.network->Requests().size(), 2u);
    // Four rounds are run even though there are only two replies. The later rounds release
    // nothing, and the update must then neither resend nor ask for another update.
    for (int update = 0; update < 4; ++update)
    {
        SCOPED_TRACE(update);
        // Only the oldest held reply goes, so token 0's reply arrives one update before token 1's.
        rig.network->ReleaseOldestReply();
        rig.network->WaitUntilIdle();
        auto const asked = rig.HostInvalidations();
        rig.Update();
        // The update itself must not invalidate the host. Only a reply may, which keeps the rig
        // from spinning while a reply is still out.
        EXPECT_EQ(rig.HostInvalidations(), asked);
    }

    // Still two requests: neither token was resent across the four updates.
    EXPECT_EQ(rig.network->Requests().size(), 2u);
    EXPECT_EQ(rig.network->HeldReplies(), 0u);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_TRUE(item->IsInitialized());
    EXPECT_EQ(item->values.at(0), 1.0f);
    EXPECT_EQ(item->values.at(1), 2.0f);
    // The next scheduling sends both again.
    item->ScheduleTransferFromPhysical();
    rig.Update();
    EXPECT_EQ(rig.network->Requests().size(), 4u);
}

// A multi-message read passes an offset to each request and lets the reply handler advance it.
// After Complete, a new transfer begins again at offset zero.
TEST_F(ItemTransferTest, AMultiMessageTransferCarriesEachOffsetAndTheNextStartsAtZero)
{
    // Each handled reply advances the offset by Step until the handler sees Last. Here that means
    // offsets 0, 30 and 60, giving three requests.
    constexpr unsigned long long Step = 30;
    constexpr unsigned long long Last = 60;
    rig.network->SetResponder(
        [](Request const& request) { return Answer::With(Testing::ValueReplyTo(request, 2, DeviceValue)); });
    std::vector<unsigned long long> handled;
    item->fromPhysical = [&](TestItem& self) {
        // The builder writes the offset into the channel field, which sits at byte 28, so the sent
        // offsets can be read back from the requests.
        return self.RequestMultiDataFromPhysicalIfTransferAllowed<MSG_TestChannelRequest>(
            0,
            [](MSG_TestChannelRequest& request, unsigned long long offset) {
                request.channel = static_cast<std::int32_t>(offset);
            },
            [&](MSG_TestChannelValue const&, unsigned long long* offset) {
                // The handler records the offset it was called with, before advancing it.
                handled.push_back(*offset);
                if (*offset == Last)
                {
                    // Complete ends the transfer, and the offset is not used any further.
                    return BaseVellItem::Complete;
                }
                *offset += Step;
                // MoreMessages makes the template send another request with the advanced offset.
                return BaseVellItem::MoreMessages;
            },
            &VellExtension::ThrowVellNetworkMessageError);
    };
    // The channel field of each sent request, in send order, which here equals the offset.
    auto const offsets = [&] {
        std::vector<std::int32_t> sent;
        for (auto const& request : rig.network->Requests())
        {
            sent.push_back(Testing::Int32At(request, 28));
        }
        return sent;
    };

    rig.Update();
    EXPECT_EQ(rig.Pump(), 5);
    EXPECT_EQ(offsets(), (std::vector<std::int32_t>{0, 30, 60}));
    EXPECT_EQ(handled, (std::vector<unsigned long long>{0, 30, 60}));
    // One success is counted per message, not per transfer.
    EXPECT_EQ(rig.device->Successes(Item), 3u);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);

    item->ScheduleTransferFromPhysical();
    rig.Pump();
    // The second transfer restarts from 0 rather than continuing from 60.
    EXPECT_EQ(offsets(), (std::vector<std::int32_t>{0, 30, 60, 0, 30, 60}));
}

// A write scheduled while a read waits makes the read's reply stale. The reply is discarded
// without asking for an update, and the write goes out next.
TEST_F(ItemTransferTest, AWriteScheduledWhileAReadWaitsDropsTheLateReply)
{
    AnswerLikeTheAmplifier();
    rig.network->HoldReplies();
    rig.Update();
    // One read is out with its reply held when the write is scheduled.
    ASSERT_EQ(rig.network->HeldReplies(), 1u);

    item->value = 1.25f;
    item->ScheduleTransferToPhysical();
    auto const before = rig.HostInvalidations();
    rig.network->ReleaseReplies();
    rig.network->WaitUntilIdle();
    // No invalidation happens, so the stale reply does not ask for an update.
    EXPECT_EQ(rig.HostInvalidations(), before);

    rig.Pump();
    // The read's value never reaches the item. The only success counted is the write's.
    EXPECT_TRUE(item->values.empty());
    auto const writes = RequestsOfType(Testing::ValueType);
    ASSERT_EQ(writes.size(), 1u);
    // The two requests are the original read and the write. No read follows the accepted write.
    EXPECT_EQ(rig.network->Requests().size(), 2u);
    EXPECT_EQ(rig.device->Successes(Item), 1u);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
}

// The network repeats an unanswered write; a newer write sent meanwhile could
// be overtaken by such a repeat, which would put the older value back on the
// device. The newer value waits for the earlier write's answer instead.
TEST_F(ItemTransferTest, AWriteAskedForWhileAnEarlierWriteWaitsGoesOnceThatOneIsAnswered)
{
    // Writes are acknowledged with the accept code, so neither write is followed by a read back.
    AnswerLikeTheAmplifier();
    item->value = 1.25f;
    item->ScheduleTransferToPhysical();
    rig.network->HoldReplies();
    // The first write goes out, and its acknowledge is held.
    rig.Update();
    ASSERT_EQ(RequestsOfType(Testing::ValueType).size(), 1u);

    item->value = 2.5f;
    item->ScheduleTransferToPhysical();
    // The second write is scheduled but not sent, because the first write is still unanswered.
    rig.Update();
    EXPECT_EQ(RequestsOfType(Testing::ValueType).size(), 1u);

    rig.network->ReleaseReplies();
    rig.network->WaitUntilIdle();
    // Pumping handles the first acknowledge, which lets the second write go. The second release
    // and pump then complete that write.
    rig.Pump();
    rig.network->ReleaseReplies();
    rig.network->WaitUntilIdle();
    rig.Pump();

    auto const writes = RequestsOfType(Testing::ValueType);
    ASSERT_EQ(writes.size(), 2u);
    // The writes go in order with their own values, 1.25 and then 2.5, so the newer value is the
    // one that lands last.
    EXPECT_EQ(std::vector<char>(writes[0].bytes.begin() + 28, writes[0].bytes.begin() + 36),
              Testing::ChannelValuePayload(2, 1.25f));
    EXPECT_EQ(std::vector<char>(writes[1].bytes.begin() + 28, writes[1].bytes.begin() + 36),
              Testing::ChannelValuePayload(2, 2.5f));
    EXPECT_TRUE(RequestsOfType(Testing::ReadType).empty());
    EXPECT_EQ(rig.device->Successes(Item), 2u);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_TRUE(Complaints().empty());
}

// The amplifier's change notice may come after it took a write and before the
// update that handles the write's acknowledge, or even before the write goes:
// the read it asks for is not dropped but goes once the write is done, and
// shows what the amplifier holds then.
TEST_F(ItemTransferTest, AReadAskedForWhileAWriteIsPendingGoesOnceTheWriteIsDone)
{
    // The case covers two situations: a notice arriving while the write's acknowledge is held, or
    // arriving before the write is even sent.
    struct Case
    {
        char const* name;
        bool writeSent;
    };
    for (auto const c : {Case{"write unanswered", true}, Case{"write not sent yet", false}})
    {
        SCOPED_TRACE(c.name);
        Testing::ItemRig rig;
        auto const item = rig.AddRootItem<TestItem>();
        rig.network->SetResponder([](Request const& request) {
            if (Testing::TypeOf(request) == Testing::ValueType)
            {
                return Answer::With(Fakes::FakeVellNetwork::AckTo(request, VellExtension::AckAccepted));
            }
            return Answer::With(Testing::ValueReplyTo(request, 2, DeviceValue));
        });
        item->value = 1.25f;
        item->ScheduleTransferToPhysical();
        // Only in the sent case is the acknowledge held, so the notice arrives between the write
        // going out and its acknowledge being handled.
        if (c.writeSent)
        {
            rig.network->HoldReplies();
            rig.Update();
            ASSERT_EQ(rig.network->Requests().size(), 1u);
        }

        // The notice asks for a read, but the pending write keeps its mark. The read must wait for
        // the write to finish.
        item->HandleVellEvent();
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::ToPhysical) << "the write keeps its mark";
        rig.network->ReleaseReplies();
        rig.Pump();

        std::vector<std::uint16_t> types;
        for (auto const& request : rig.network->Requests())
        {
            types.push_back(Testing::TypeOf(request));
        }
        // The write comes first and the deferred read second, for both cases.
        ASSERT_EQ(types, (std::vector<std::uint16_t>{Testing::ValueType, Testing::ReadType}));
        EXPECT_EQ(item->values.at(0), DeviceValue);
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
        EXPECT_EQ(rig.device->Successes(Item), 2u);

        // Done: the next write is not followed by a read.
        item->ScheduleTransferToPhysical();
        rig.Pump();
        // No extra read is left queued. A later write alone adds exactly one request.
        EXPECT_EQ(rig.network->Requests().size(), 3u);
        EXPECT_EQ(Testing::TypeOf(rig.network->Requests().back()), Testing::ValueType);
    }
}

// The amplifier's change notice may come after it answered a read and before
// the update that takes the reply: the reply predates the change, so one more
// read follows once the read is done, however many notices came meanwhile. A
// read that is scheduled but not yet sent goes out after the change and
// needs none.
TEST_F(ItemTransferTest, ANoticeWhileAReadIsOutGivesOneMoreReadOnceItIsDone)
{
    // This enum sets when the notices arrive relative to the first read.
    enum class When
    {
        Scheduled,     // before the first update
        Out,           // the read sent, its reply held
        OutThenFails,  // the same, and the exchange fails: the repeat goes first
        OutViaChild,   // the read out; the notice reaches an item its parent reads for
    };
    struct Case
    {
        char const* name;
        When when;
        // `notices` is how many times HandleVellEvent is called. `reads` is the total number of
        // requests expected after pumping.
        int notices;
        std::size_t reads;
    };
    // Expected reads: a read that is only scheduled needs no extra read, so 1. A read that is out
    // gets one extra read however many notices came, so 2. A failed read is first repeated and
    // then followed by one extra read, so 3. Notices to the child give the parent one extra read,
    // so 2.
    for (auto const c : {Case{"one notice, read only scheduled", When::Scheduled, 1, 1},
                         Case{"one notice, read out", When::Out, 1, 2},
                         Case{"three notices, read out", When::Out, 3, 2},
                         Case{"one notice, read out and failed", When::OutThenFails, 1, 3},
                         Case{"notices to an item whose parent reads for it", When::OutViaChild, 2, 2}})
    {
        SCOPED_TRACE(c.name);
        Testing::ItemRig rig;
        auto const item = rig.AddRootItem<TestItem>();
        // The child shares the device but has its own object number. Its parent manages the
        // physical transfer for it, so the child's notices must reach the parent.
        auto const child = std::make_shared<TestItem>(*rig.device, Item + 1);
        child->SetParentManagesPhysical(true);
        child->SetParentItem(item);
        // Each read is answered with its position among all requests.
        rig.network->SetResponder([&rig](Request const& request) {
            return Answer::With(Testing::ValueReplyTo(request, 2, static_cast<float>(rig.network->Requests().size())));
        });
        if (c.when == When::OutThenFails)
        {
            // This makes one exchange fail with a timeout, giving the sequence failure, repeat,
            // then the extra read.
            rig.network->FailExchange(1, Fakes::FakeVellNetwork::Fault::Timeout);
        }
        if (c.when != When::Scheduled)
        {
            rig.network->HoldReplies();
            rig.Update();
            // Apart from the scheduled case, the first read is out with its reply held before any
            // notice arrives.
            ASSERT_EQ(rig.network->Requests().size(), 1u);
        }
        for (int notice = 0; notice < c.notices; ++notice)
        {
            (c.when == When::OutViaChild ? child : item)->HandleVellEvent();
        }
        // The child never marks itself for a transfer. Its notices only act on the parent.
        EXPECT_EQ(child->GetScheduledTransfer(), BaseVellItem::NotInitialized) << "the child never marks itself";
        rig.network->ReleaseReplies();
        rig.Pump();

        EXPECT_EQ(rig.network->Requests().size(), c.reads);
        // Replies are ordinals, so the final value equals the number of requests. This shows that
        // the last read's reply is the one kept.
        EXPECT_EQ(item->values.at(0), static_cast<float>(c.reads)) << "the last read's value is shown";
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
        EXPECT_FALSE(item->IsOngoingTransfer());

        // Done: the next notice reads once.
        item->HandleVellEvent();
        rig.Pump();
        // With everything settled, one notice adds exactly one read.
        EXPECT_EQ(rig.network->Requests().size(), c.reads + 1);
    }
}

// A transfer of several requests asks for its next message itself; that is no
// notice and adds no read, and a notice that came meanwhile still gives one.
TEST_F(ItemTransferTest, AMultiMessageReadGivesOneMoreReadOnlyForANotice)
{
    // The same two-message read is run with and without a notice arriving while its first message
    // is out.
    for (bool const notice : {false, true})
    {
        SCOPED_TRACE(notice ? "a notice during the first message" : "no notice");
        Testing::ItemRig rig;
        auto const item = rig.AddRootItem<TestItem>();
        rig.network->SetResponder([](Request const& request) {
            // Replies echo the requested channel, which the handler uses to decide whether more
            // messages follow.
            return Answer::With(Testing::ValueReplyTo(request, Testing::Int32At(request, 28), DeviceValue));
        });
        item->fromPhysical = [](TestItem& self) {
            return self.RequestMultiDataFromPhysicalIfTransferAllowed<MSG_TestChannelRequest>(
                0, [](MSG_TestChannelRequest& request, unsigned long long offset) {
                    request.channel = static_cast<std::int32_t>(offset);
                },
                [](MSG_TestChannelValue const& reply, unsigned long long* offset) {
                    *offset = static_cast<unsigned long long>(reply.channel + 1);
                    // Setting the offset to channel plus one gives channels 0 then 1. The transfer
                    // completes after channel 1, so each run has two messages.
                    return reply.channel < 1 ? BaseVellItem::MoreMessages : BaseVellItem::Complete;
                },
                &VellExtension::ThrowVellNetworkMessageError);
        };
        rig.network->HoldReplies();
        rig.Update();
        if (notice)
        {
            item->HandleVellEvent();
        }
        rig.network->ReleaseReplies();
        rig.Pump();

        std::vector<std::int32_t> channels;
        for (auto const& request : rig.network->Requests())
        {
            channels.push_back(Testing::Int32At(request, 28));
        }
        // With a notice, one more full transfer from channel 0 follows, giving 0, 1, 0, 1. Without
        // a notice, the item's own request for its next message adds nothing.
        EXPECT_EQ(channels, notice ? (std::vector<std::int32_t>{0, 1, 0, 1}) : (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    }
}

// Deserializing gives the item a new transfer state. A reply to a request made under the old state
// lands in that old state, and the item never reads it.
TEST_F(ItemTransferTest, AReplyForAReplacedTransferStateIsNeverRead)
{
    AnswerWithOrdinals();
    rig.network->HoldReplies();
    rig.Update();

    // An empty JSON object resets the item to its initial state, and the mark returns to
    // NotInitialized.
    item->DeserializeItem(nlohmann::json());
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::NotInitialized);
    rig.network->ReleaseReplies();
    rig.Pump();

    // The first read's reply went to the store the item no longer holds; the
    // item's first read is sent again and its own reply applied.
    EXPECT_EQ(rig.network->Requests().size(), 2u);
    // The value 2.0 is the ordinal of the resent read, not the 1.0 of the orphaned reply.
    EXPECT_EQ(item->values.at(0), 2.0f);
    EXPECT_EQ(rig.device->Successes(Item), 1u);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
}

TEST_F(ItemTransferTest, AReplyHandlerThatRefusesTheReplyFailsTheTransfer)
{
    AnswerLikeTheAmplifier();
    // The reply handler throws on the first reply, which aborts the multi-message read.
    item->fromPhysical = [](TestItem& self) {
        return self.RequestMultiDataFromPhysicalIfTransferAllowed<MSG_TestChannelRequest>(
            0, [](MSG_TestChannelRequest&, unsigned long long) {},
            [](MSG_TestChannelValue const&, unsigned long long*) -> BaseVellItem::MultiMessageStatus {
                throw VellExtension::VellNetworkErrorException("Reply for another channel");
            },
            &VellExtension::ThrowVellNetworkMessageError);
    };

    // One update sends the request, and one takes the reply and runs the throwing handler.
    EXPECT_EQ(rig.Pump(), 2);

    // The exception's text is logged in the usual error format and counts as one failure.
    EXPECT_EQ(rig.log.Count("Vell Network Error: 'Reply for another channel'."), 1);
    EXPECT_EQ(rig.device->Failures(Item), 1u);
    EXPECT_EQ(rig.device->Successes(Item), 0u);
    // Only one request: this failure does not resend. The mark ends as None, unlike the first-read
    // failures above.
    EXPECT_EQ(rig.network->Requests().size(), 1u);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
}

TEST_F(ItemTransferTest, ARefusedRequestFailsOnTheNextUpdateAndALaterOneIsSent)
{
    // Only the first request is refused. std::exchange returns true once and leaves `refuse` false
    // for every later request.
    bool refuse = true;
    rig.network->SetResponder([&](Request const& request) {
        if (std::exchange(refuse, false))
        {
            return Answer::Of(Answer::Kind::Refused);
        }
        return Answer::With(Testing::ValueReplyTo(request, 2, DeviceValue));
    });

    rig.Update();
    EXPECT_EQ(item->results, std::vector<bool>{true});
    // A refused send still asks for an update, so the failure is handled on the next update rather
    // than at once.
    EXPECT_EQ(rig.HostInvalidations(), 1u);
    // The failure, then the read again, then its reply.
    EXPECT_EQ(rig.Pump(), 3);
    EXPECT_EQ(rig.log.Count("Vell Network Error: 'Message GetAmpChAttenuation failed.'."), 1);
    EXPECT_EQ(rig.device->Failures(Item), 1u);
    EXPECT_EQ(rig.network->Requests().size(), 2u);
    EXPECT_EQ(item->values.at(0), DeviceValue);
    EXPECT_EQ(rig.device->Successes(Item), 1u);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_TRUE(item->IsInitialized());

    item->ScheduleTransferFromPhysical();
    rig.Pump();
    // After recovery, a new scheduling sends normally and counts another success.
    EXPECT_EQ(rig.network->Requests().size(), 3u);
    EXPECT_EQ(rig.device->Successes(Item), 2u);
}

// When the host is gone, a reply arriving on the fake's thread is kept for a later update and asks
// for no update. Nothing is logged about it.
TEST_F(ItemTransferTest, AReplyAfterTheHostIsGoneIsStoredAndAsksNobody)
{
    AnswerLikeTheAmplifier();
    rig.network->HoldReplies();
    rig.Update();
    // The host is removed after the read is sent but before its reply arrives.
    rig.services.SetHost(nullptr);

    rig.network->ReleaseReplies();
    rig.network->WaitUntilIdle();

    EXPECT_EQ(rig.HostInvalidations(), 0u);
    EXPECT_TRUE(Complaints().empty());
    // The transfer stays ongoing because the stored reply has not been handed to an update.
    EXPECT_TRUE(item->IsOngoingTransfer());
}

// A host that breaks its promise never to throw.
class ThrowingHost final : public Common::IDeviceComponentHost
{
public:
    // Only InvalidateDeviceInstance matters to the test. The other overrides do nothing or return
    // null.
    std::shared_ptr<Common::IDeviceInstanceHandle> AddIncomingDeviceInstance(std::string const&,
                                                                             std::string const&) override
    {
        return nullptr;
    }
    void RegisterDeviceInstanceFactory(std::shared_ptr<Common::IDeviceInstanceFactory> const&) override {}
    void UnregisterDeviceInstanceFactory(std::string const&) override {}
    void InvalidateDeviceInstance(std::weak_ptr<Common::IDeviceInstanceHandle> const&) override
    {
        // Every invalidation throws, so every reply callback hits an exception.
        throw std::runtime_error("no updates today");
    }
};

// A throwing host must not lose the reply. The callback logs an error naming the message and
// token, and keeps the reply for the next update.
TEST(ItemReplyCallback, AFailureInsideItIsLoggedAndTheReplyStaysForTheNextUpdate)
{
    ThrowingHost throwing;
    Testing::ItemRig rig;
    auto const item = rig.AddRootItem<TestItem>();
    // The rig keeps a plain pointer, and `throwing` is declared before the rig, so the host
    // outlives the rig's use of it.
    rig.services.SetHost(&throwing);
    rig.network->SetResponder(
        [](Request const& request) { return Answer::With(Testing::ValueReplyTo(request, 2, DeviceValue)); });

    // Replies are not held, so the callback, and with it the host's exception, runs during this
    // update.
    rig.Update();

    auto const lines = rig.log.Lines();
    auto const failed = std::find_if(lines.begin(), lines.end(), [](auto const& line) {
        return line.text == "[0000000A:0000000B] Handling the reply to message GetAmpChAttenuation Token 0 failed: "
                            "no updates today";
    });
    ASSERT_NE(failed, lines.end());
    EXPECT_EQ(failed->severity, Common::Error);

    // The next update still finds the stored reply and applies it.
    rig.Update();
    EXPECT_EQ(item->values.at(0), DeviceValue);
    EXPECT_EQ(rig.device->Successes(Item), 1u);
}

TEST_F(ItemTransferTest, ARequestIsBuiltForItsFrameWithAFreshMessageID)
{
    Vell::Frame frame;
    // The 64-bit identifier is split into two 32-bit halves in the header: 10 high, 11 low.
    frame.id = 0x0000000A0000000B;
    frame.frameClass = 2;
    rig.network->SetFrame(frame);

    // Both commands are built for the same frame and type with 36 bytes, so they can differ only
    // in message ID.
    Vell::Command<MSG_TestChannelRequest> first(*rig.network, frame.id, Testing::ReadType, 36);
    Vell::Command<MSG_TestChannelRequest> second(*rig.network, frame.id, Testing::ReadType, 36);

    ASSERT_TRUE(first.valid);
    ASSERT_EQ(first.buffer.size(), 36u);
    auto const header = Vell::ReadHeader(first.buffer.data());
    EXPECT_EQ(Vell::GetSourceId(header), Fakes::FakeVellNetwork::HostId);
    EXPECT_EQ(std::uint32_t{header.destinationIdHigh}, 10u);
    EXPECT_EQ(std::uint32_t{header.destinationIdLow}, 11u);
    EXPECT_EQ(std::uint16_t{header.sourceClass}, 6u);
    EXPECT_EQ(std::uint16_t{header.destinationClass}, 2u);
    EXPECT_EQ(std::uint16_t{header.length}, 36u);
    EXPECT_EQ(std::uint16_t{header.command}, Testing::ReadType);
    // Everything after the 28-byte header is left zeroed for the caller to fill.
    EXPECT_TRUE(std::all_of(first.buffer.begin() + 28, first.buffer.end(), [](char byte) { return byte == 0; }));
    // Each command takes the next message ID, so two requests built in a row differ by exactly
    // one.
    EXPECT_EQ(std::uint32_t{Vell::ReadHeader(second.buffer.data()).messageId}, std::uint32_t{header.messageId} + 1);
}

// The function that throws message errors throws the derived type, which is still caught as the
// base. It carries the reply, while the base class carries only the text.
TEST(VellNetworkErrorException, CarriesItsTextAndTheReply)
{
    Vell::Command<MSG_CmdHdr> reply;
    reply.valid = true;
    reply.buffer.assign(36, 'x');
    try
    {
        VellExtension::ThrowVellNetworkMessageError("Message GetAmpChGain failed.", reply);
    }
    catch (VellExtension::VellNetworkErrorException const& error)
    {
        EXPECT_STREQ(error.what(), "Message GetAmpChGain failed.");
        // The dynamic cast shows that the thrown object is the derived type, even though it was
        // caught as the base.
        auto const* message = dynamic_cast<VellExtension::VellNetworkMessageErrorException const*>(&error);
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->GetReply().valid);
        // The stored reply keeps the buffer it was given, byte for byte.
        EXPECT_EQ(message->GetReply().buffer, reply.buffer);
    }
    // The base exception can also be built directly, with text alone and no reply, as the reply
    // handlers above throw it.
    VellExtension::VellNetworkErrorException const plain("Reply for another channel");
    EXPECT_STREQ(plain.what(), "Reply for another channel");
}
} // namespace
