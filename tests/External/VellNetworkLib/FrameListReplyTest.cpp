/*
 * Tests how Vell::FrameList matches replies to requests. SendMessageToFrame hands a request to a
 * RecordingServer and registers its callback under the message id. OnReceiveData gives a reply to
 * that callback only if the answering ID is the one the request addressed; any other datagram goes
 * to the MessageReceived event, which the fixture records as unsolicited. A ManualClock with
 * TriggerTimeouts drives time-outs, including attempts kept waiting past their deadline and ended
 * by EndWaiting or by the next attempt of the same request key. Other tests check where a frame is
 * reached, refused and broadcast sends, replacement under the same id, and destruction.
 */
#include <Vell/FrameList.h>

#include "FrameTableIds.h"
#include "FrameWire.h"

#include <Vell/ManualClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Reply matching and time-outs, with a recording server in place of the socket.

namespace
{
using namespace std::chrono_literals;
using namespace FrameWire;
using namespace FrameTableIds;

// Builds a 32-byte request from HostId to frame with a valid checksum; the frame and messageId are
// what a reply must match.
Vell::Message Request(std::uint64_t frame, std::uint32_t messageId)
{
    Header h;
    h.source = HostId;
    h.destination = frame;
    h.sourceClass = 6;
    h.command = 7;
    h.messageId = messageId;
    Vell::Message message;
    message.buffer = FrameWire::Message(h, 32);
    message.valid = true;
    message.GenerateChecksum();
    return message;
}

// What the callbacks of a test were called with.
struct Outcomes
{
    struct Call
    {
        int tag;
        Vell::ErrorCode code;
        Bytes data;
    };

    Vell::ReplyCallback For(int tag)
    {
        // A null data pointer is recorded as empty bytes; otherwise the reply bytes are copied,
        // since the pointer may not outlive the call.
        return [this, tag](char const* data, std::size_t length, Vell::ErrorCode code) {
            std::lock_guard lock(mutex);
            calls.push_back({tag, code, data != nullptr ? Bytes(data, data + length) : Bytes{}});
            changed.notify_all();
        };
    }

    std::vector<Call> Take()
    {
        std::lock_guard lock(mutex);
        // Returns the calls so far and empties the list, so each check sees only what happened
        // since the last Take.
        return std::exchange(calls, {});
    }

    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return calls.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
};

class ReplyFixture : public ::testing::Test
{
protected:
    ReplyFixture()
    {
        // Unclaimed datagrams are recorded as (frame ID, message id), with id 0 for an invalid
        // command. The handler stays subscribed only while unsolicitedToken_ holds it.
        unsolicitedToken_ = table.MessageReceived.Subscribe(
            [this](std::uint64_t id, Vell::Command<MSG_CmdHdr> const& command) {
                std::lock_guard lock(unsolicitedMutex_);
                unsolicited_.push_back({id, command.valid ? std::uint32_t{Vell::ReadHeader(command.buffer.data()).messageId}
                                                          : 0u});
            });
    }

    void Receive(Bytes const& bytes, std::uint32_t address = AddressA)
    {
        // Every datagram arrives from port 6017 and, unless given otherwise, from AddressA.
        table.OnReceiveData({bytes.data(), bytes.size(), address, 6017});
    }

    std::vector<std::pair<std::uint64_t, std::uint32_t>> TakeUnsolicited()
    {
        std::lock_guard lock(unsolicitedMutex_);
        return std::exchange(unsolicited_, {});
    }

    Vell::Destination const destinationA{FrameA, AddressA, false};
    Outcomes outcomes;
    std::mutex unsolicitedMutex_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> unsolicited_;
    Vell::AnyNetworkType networkType{Vell::NetworkType::DynamicPortMode};
    RecordingServer server;
    Vell::ManualClock clock;
    // Declared after networkType, server and clock, which it takes, so they are built before the
    // table and destroyed after it.
    Vell::FrameList table{networkType, HostId, server, clock};
    // Declared last, so it is dropped first, before the table and the members its handler uses.
    std::shared_ptr<void> unsolicitedToken_;
};

using Unsolicited = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

TEST_F(ReplyFixture, AReplyIsMatchedOnceAndTheRequestGoesToItsAddress)
{
    auto const request = Request(FrameA, 101);
    // 125 is the reply deadline in milliseconds, as the time-out tests show.
    ASSERT_TRUE(table.SendMessageToFrame(destinationA, request, 125, outcomes.For(1)));
    auto const sent = server.Taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].broadcast);
    EXPECT_EQ(sent[0].address, AddressA);
    EXPECT_EQ(sent[0].port, 6017);
    EXPECT_EQ(sent[0].bytes, request.buffer);

    auto const reply = Reply(FrameA, 101);
    Receive(reply);
    auto calls = outcomes.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, Vell::ErrorCode::Ok);
    EXPECT_EQ(calls[0].data, reply);
    EXPECT_TRUE(TakeUnsolicited().empty());

    // The first reply ended the entry, so an identical second reply is unsolicited, and no
    // time-out follows a second later.
    Receive(reply);
    EXPECT_TRUE(outcomes.Take().empty());
    EXPECT_EQ(TakeUnsolicited(), (Unsolicited{{FrameA, 101}}));
    clock.Advance(1s);
    table.TriggerTimeouts();
    EXPECT_TRUE(outcomes.Take().empty());
}

TEST_F(ReplyFixture, ATimeOutEndsTheRequestOnceAndALateReplyIsUnsolicited)
{
    ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, 202), 125, outcomes.For(2)));
    // Exactly 124 ms is still before the deadline; 1 ms more reaches it.
    clock.Advance(124ms);
    table.TriggerTimeouts();
    EXPECT_TRUE(outcomes.Take().empty());
    clock.Advance(1ms);
    table.TriggerTimeouts();
    // Waits up to 5 s instead of assuming the callback already ran inside TriggerTimeouts.
    ASSERT_TRUE(outcomes.WaitFor(1));
    // A further pass finds nothing, so the time-out is reported once.
    table.TriggerTimeouts();
    auto const calls = outcomes.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, Vell::ErrorCode::Timeout);
    EXPECT_TRUE(calls[0].data.empty());

    Receive(Reply(FrameA, 202));
    EXPECT_TRUE(outcomes.Take().empty());
    EXPECT_EQ(TakeUnsolicited(), (Unsolicited{{FrameA, 202}}));
}

// An attempt that its request will repeat stays waiting past its deadline:
// its callback hears the time-out, and an answer arriving before the next
// attempt still ends the request, once.
TEST_F(ReplyFixture, AnAttemptKeptWaitingTakesAnAnswerAfterItsTimeOut)
{
    constexpr std::uint64_t RequestKey = 7;
    // KeepWaiting keeps the entry after its time-out; RequestKey ties it to later attempts and to
    // EndWaiting.
    ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, 901), 125, outcomes.For(1),
                                         Vell::FrameList::AtDeadline::KeepWaiting, RequestKey));
    clock.Advance(125ms);
    table.TriggerTimeouts();
    ASSERT_TRUE(outcomes.WaitFor(1));
    auto calls = outcomes.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, Vell::ErrorCode::Timeout);

    // Waiting without a deadline: no second time-out.
    clock.Advance(10s);
    table.TriggerTimeouts();
    EXPECT_TRUE(outcomes.Take().empty());

    auto const reply = Reply(FrameA, 901);
    Receive(reply);
    calls = outcomes.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tag, 1);
    EXPECT_EQ(calls[0].code, Vell::ErrorCode::Ok);
    EXPECT_EQ(calls[0].data, reply);
    EXPECT_TRUE(TakeUnsolicited().empty());
    // The request has ended: a second answer is unclaimed.
    Receive(reply);
    EXPECT_TRUE(outcomes.Take().empty());
    EXPECT_EQ(TakeUnsolicited(), (Unsolicited{{FrameA, 901}}));
}

// How a kept entry ends: taken over by the request's next attempt (whose own
// deadline then ends it), or dropped by EndWaiting for its own request only
// and only between attempts.
TEST_F(ReplyFixture, AKeptEntryGoesWithTheNextAttemptOrItsRequestsEnd)
{
    using AtDeadline = Vell::FrameList::AtDeadline;
    constexpr std::uint64_t RequestKey = 7;
    struct Case
    {
        char const* name;
        std::function<void(std::uint32_t id)> then;
        // After `then`: whether an answer still ends the request.
        bool answerTaken;
    };
    Case const cases[] = {
        {"the last attempt timed out", [&](std::uint32_t id) {
             ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, id), 125, outcomes.For(2),
                                                  AtDeadline::End, RequestKey));
             clock.Advance(125ms);
             table.TriggerTimeouts();
             ASSERT_TRUE(outcomes.WaitFor(1));
         }, false},
        {"its request ended", [&](std::uint32_t id) { table.EndWaiting(id, RequestKey); }, false},
        {"another request ended", [&](std::uint32_t id) { table.EndWaiting(id, RequestKey + 1); }, true},
        {"ended with the next attempt on the wire", [&](std::uint32_t id) {
             ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, id), 125, outcomes.For(2),
                                                  AtDeadline::KeepWaiting, RequestKey));
             table.EndWaiting(id, RequestKey);
         }, true},
    };
    // Every case sends a new message id, from 911 up, so an entry left by an earlier case cannot
    // claim its reply.
    std::uint32_t id = 910;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++id;
        ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, id), 125, outcomes.For(1),
                                             AtDeadline::KeepWaiting, RequestKey));
        clock.Advance(125ms);
        table.TriggerTimeouts();
        ASSERT_TRUE(outcomes.WaitFor(1));
        ASSERT_EQ(outcomes.Take().size(), 1u);
        c.then(id);
        // Taken before the reply, so it holds only what `then` itself caused, such as the next
        // attempt's time-out.
        auto const ended = outcomes.Take();
        Receive(Reply(FrameA, id));
        auto const calls = outcomes.Take();
        if (c.answerTaken)
        {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].code, Vell::ErrorCode::Ok);
            EXPECT_TRUE(TakeUnsolicited().empty());
        }
        else
        {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(TakeUnsolicited(), (Unsolicited{{FrameA, id}}));
        }
        // The earlier attempt's callback heard its time-out only.
        for (auto const& call : ended)
        {
            EXPECT_EQ(call.tag, 2);
        }
        // Lets any entry still open time out, so the next case starts with none.
        clock.Advance(1s);
        table.TriggerTimeouts();
        outcomes.Take();
    }
}

TEST_F(ReplyFixture, OnlyTheFrameAskedMayAnswer)
{
    ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, 303), 125, outcomes.For(3)));
    // Same message id but answered from FrameB: not the frame asked, so unsolicited and the entry
    // stays.
    Receive(Reply(FrameB, 303));
    EXPECT_TRUE(outcomes.Take().empty());
    EXPECT_EQ(TakeUnsolicited(), (Unsolicited{{FrameB, 303}}));
    // From another address, but the frame asked: taken.
    Receive(Reply(FrameA, 303), AddressA + 1);
    auto const calls = outcomes.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, Vell::ErrorCode::Ok);
}

// A request goes to a frame's address, but its header names the unit that is
// to answer: an amplifier's second unit (the frame ID with bit 0 set)
// answers from its own ID.
TEST_F(ReplyFixture, OnlyTheIDTheRequestAddressesMayAnswer)
{
    // Sets bit 0 of FrameA's ID.
    constexpr std::uint64_t SecondUnitA = FrameA | 1;
    struct Case
    {
        char const* name;
        std::uint64_t addressed;
        std::uint64_t answering;
        bool taken;
    };
    Case const cases[] = {
        {"second unit asked, second unit answers", SecondUnitA, SecondUnitA, true},
        {"second unit asked, the frame answers", SecondUnitA, FrameA, false},
        {"second unit asked, another frame answers", SecondUnitA, FrameB, false},
        {"the frame asked, its second unit answers", FrameA, SecondUnitA, false},
    };
    std::uint32_t messageId = 400;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++messageId;
        // Every request goes to A's address; only the header's destination changes. The tag is the
        // message id.
        ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(c.addressed, messageId), 125,
                                             outcomes.For(static_cast<int>(messageId))));
        Receive(Reply(c.answering, messageId));
        auto calls = outcomes.Take();
        if (c.taken)
        {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].code, Vell::ErrorCode::Ok);
            EXPECT_TRUE(TakeUnsolicited().empty());
            continue;
        }
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(TakeUnsolicited(), (Unsolicited{{c.answering, messageId}}));
        // Still waiting for its own answer, so it ends by time-out.
        clock.Advance(125ms);
        table.TriggerTimeouts();
        ASSERT_TRUE(outcomes.WaitFor(1));
        calls = outcomes.Take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, Vell::ErrorCode::Timeout);
    }
}

// Any sender may write a frame's source ID into a datagram: only the frame's
// identifications and its answers to requests sent to it tell where it is.
TEST_F(ReplyFixture, AFrameIsReachedWhereItIdentifiesAndAnswersNotWhereItsIDIsWritten)
{
    constexpr std::uint32_t Elsewhere = AddressA + 0x10;
    auto const addressOfA = [&] {
        Vell::Destination destination;
        EXPECT_TRUE(table.GetFrameDestination(FrameA, destination));
        return destination.ipAddress;
    };
    // A's identification from AddressA sets where A is reached.
    Receive(Identification(FrameA, Ident{}));
    ASSERT_EQ(addressOfA(), AddressA);

    ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, 700), 125, outcomes.For(1)));
    Header attenuation;
    attenuation.source = FrameA;
    attenuation.command = 335;
    struct Case
    {
        char const* name;
        Bytes datagram;
    };
    // Each datagram carries A's ID from Elsewhere without being A's answer to a request waiting
    // for it, so none moves A.
    Case const cases[] = {
        {"a 40-byte 335 under A's ID", FrameWire::Message(attenuation, 40)},
        {"a reply under A's ID with an id nothing waits for", Reply(FrameA, 701)},
        {"another frame's reply with the id A's request waits for", Reply(FrameB, 700)},
        {"a selection under A's ID", Selection(FrameA, 1)},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receive(c.datagram, Elsewhere);
        EXPECT_EQ(addressOfA(), AddressA);
    }
    EXPECT_TRUE(outcomes.Take().empty());

    // A's answer from a new address is where A is now.
    Receive(Reply(FrameA, 700), Elsewhere);
    ASSERT_EQ(outcomes.Take().size(), 1u);
    EXPECT_EQ(addressOfA(), Elsewhere);
    // The same answer again matches nothing and moves nothing.
    Receive(Reply(FrameA, 700), Elsewhere + 1);
    EXPECT_EQ(addressOfA(), Elsewhere);
    // The answer of A's second unit to a request sent to A counts for A.
    ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA | 1, 702), 125, outcomes.For(2)));
    Receive(Reply(FrameA | 1, 702), Elsewhere + 2);
    ASSERT_EQ(outcomes.Take().size(), 1u);
    EXPECT_EQ(addressOfA(), Elsewhere + 2);
    // A's next identification decides again.
    Receive(Identification(FrameA, Ident{}));
    EXPECT_EQ(addressOfA(), AddressA);
}

TEST_F(ReplyFixture, ARefusedSendRegistersNothing)
{
    // The server refuses, so the send fails, no entry is made, and no time-out follows even with
    // deadline 0.
    server.accept = false;
    EXPECT_FALSE(table.SendMessageToFrame(destinationA, Request(FrameA, 404), 0, outcomes.For(4)));
    server.accept = true;
    clock.Advance(1s);
    table.TriggerTimeouts();
    Receive(Reply(FrameA, 404));
    EXPECT_TRUE(outcomes.Take().empty());
    EXPECT_EQ(TakeUnsolicited(), (Unsolicited{{FrameA, 404}}));

    Vell::Message tooShort;
    // A 20-byte buffer is refused before any entry is registered.
    tooShort.buffer.assign(20, 0);
    EXPECT_FALSE(table.SendMessageToFrame(destinationA, tooShort, 125, outcomes.For(5)));
}

TEST_F(ReplyFixture, BroadcastDestinationsAndSendsWithoutReply)
{
    // The third field of Destination asks for a broadcast send; the reply is still matched.
    ASSERT_TRUE(table.SendMessageToFrame({FrameA, AddressA, true}, Request(FrameA, 505), 125, outcomes.For(5)));
    // Sends that ignore the response register nothing, so the answer to 506 is unsolicited.
    ASSERT_TRUE(table.SendMessageToFrameIgnoreResponse(destinationA, Request(FrameA, 506)));
    ASSERT_TRUE(table.SendBroadcastIgnoreResponse(Request(FrameB, 507)));
    auto const sent = server.Taken();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].broadcast);
    EXPECT_FALSE(sent[1].broadcast);
    EXPECT_TRUE(sent[2].broadcast);
    Receive(Reply(FrameA, 505));
    EXPECT_EQ(outcomes.Take().size(), 1u);
    Receive(Reply(FrameA, 506));
    EXPECT_EQ(TakeUnsolicited(), (Unsolicited{{FrameA, 506}}));
}

TEST_F(ReplyFixture, ALaterRegistrationWithTheSameIdReplacesAnEarlierOne)
{
    ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, 606), 125, outcomes.For(1)));
    ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, 606), 125, outcomes.For(2)));
    // Only the second registration under id 606 remains: it takes the reply, and the first never
    // hears even a time-out.
    Receive(Reply(FrameA, 606));
    clock.Advance(1s);
    table.TriggerTimeouts();
    auto const calls = outcomes.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tag, 2);
}

TEST_F(ReplyFixture, AnAnswerBeforeTheSendReturnsIsNeverLostOverAThousandRequests)
{
    // The answer arrives inside the send, on another thread, before the send
    // returns: as fast as a reply can be.
    server.onSend = [this](Sent const& sent) {
        // The message id is read from bytes 24 to 27, so shorter datagrams are skipped.
        if (sent.bytes.size() < 28)
        {
            return;
        }
        auto const id = static_cast<std::uint32_t>(Get(sent.bytes, 24, 4));
        auto const reply = Reply(FrameA, id);
        // The reply is handled on another thread and joined before onSend returns, so it arrives
        // while SendMessageToFrame is still running.
        std::thread answer([&] { Receive(reply); });
        answer.join();
    };
    constexpr std::uint32_t Count = 1000;
    for (std::uint32_t i = 0; i < Count; ++i)
    {
        ASSERT_TRUE(table.SendMessageToFrame(destinationA, Request(FrameA, 1000 + i), 125, outcomes.For(int(i))));
    }
    // Once the time-outs pass, still exactly 1000 calls in request order, all Ok, so no reply went
    // unclaimed and no time-out followed.
    clock.Advance(10s);
    table.TriggerTimeouts();
    auto const calls = outcomes.Take();
    ASSERT_EQ(calls.size(), Count);
    for (std::uint32_t i = 0; i < Count; ++i)
    {
        EXPECT_EQ(calls[i].tag, int(i));
        EXPECT_EQ(calls[i].code, Vell::ErrorCode::Ok);
    }
    EXPECT_TRUE(TakeUnsolicited().empty());
}

TEST_F(ReplyFixture, PendingCallbacksAreDroppedUncalledAtDestruction)
{
    // Shared so the callback's flag outlives the table and server in the scope below.
    auto called = std::make_shared<std::atomic<bool>>(false);
    {
        RecordingServer local;
        Vell::FrameList other(networkType, HostId, local, clock);
        ASSERT_TRUE(other.SendMessageToFrame(destinationA, Request(FrameA, 707), 125,
                                             [called](char const*, std::size_t, Vell::ErrorCode) { *called = true; }));
    }
    EXPECT_FALSE(*called);
}

// The time-out thread on the real steady clock.
TEST(ReplyTimeouts, FireNotBeforeTheirTimeAndMaySendAgain)
{
    Vell::AnyNetworkType networkType{Vell::NetworkType::DynamicPortMode};
    RecordingServer server;
    // No clock is passed, so the time-out thread runs on the steady clock.
    Vell::FrameList table(networkType, HostId, server);
    Vell::Destination const destination{FrameA, AddressA, false};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::steady_clock::time_point> timeouts;
    std::function<void(char const*, std::size_t, Vell::ErrorCode)> callback;
    // The callback is assigned after declaration because it captures itself by reference to send
    // again.
    callback = [&](char const*, std::size_t, Vell::ErrorCode code) {
        EXPECT_EQ(code, Vell::ErrorCode::Timeout);
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex);
            timeouts.push_back(std::chrono::steady_clock::now());
            count = timeouts.size();
            changed.notify_all();
        }
        // Only the first time-out sends again, so exactly two time-outs are expected.
        if (count == 1)
        {
            // A repetition from the time-out thread itself.
            EXPECT_TRUE(table.SendMessageToFrame(destination, Request(FrameA, 802), 50, callback));
        }
    };
    auto const start = std::chrono::steady_clock::now();
    ASSERT_TRUE(table.SendMessageToFrame(destination, Request(FrameA, 801), 125, callback));
    std::unique_lock lock(mutex);
    // The first request's 125 ms deadline and then the second's 50 ms, both in real time.
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return timeouts.size() >= 2; }));
    EXPECT_GE(timeouts[0] - start, 125ms);
    EXPECT_LT(timeouts[0] - start, 1s);
    EXPECT_GE(timeouts[1] - timeouts[0], 50ms);
    lock.unlock();
    // 300 ms more shows that neither request times out a second time.
    std::this_thread::sleep_for(300ms);
    lock.lock();
    EXPECT_EQ(timeouts.size(), 2u) << "each request ended once";
}
} // namespace
