#include <Vell/VellNetwork.h>

#include <Network/ServerExceptions.h>

#include <Testing/FakeAmp.h>
#include <Vell/ManualClock.h>

#include "FrameWire.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <vector>

// The network facade on loopback against the fake amplifier, in the test
// command's private network namespace.

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t FrameA = 0x100000002ull;
constexpr std::uint64_t FrameB = 0x100000003ull;

// Request types and how the fake answers them.
constexpr short AckType = 7;         // acknowledged with 0xFFFFFFFE
constexpr short ZeroAckType = 8;     // acknowledged with 0
constexpr short AllOnesAckType = 9;  // acknowledged with 0xFFFFFFFF
constexpr short WrongReplyType = 10; // answered with a reply of type 3
constexpr short SilentType = 11;     // never answered
constexpr short SlowType = 13;       // acknowledged after 50 ms
constexpr short ShortReplyType = 14; // a reply cut short of its length
constexpr short ReplyType = 17;      // a 40-byte reply of its own type

std::string const Rules = R"([{"command":8,"ack_value":0},{"command":9,"ack_value":4294967295},)"
                          R"({"command":10,"action":"reply","reply_type":3},{"command":11,"action":"never"},)"
                          R"({"command":13,"delay":0.05},{"command":14,"action":"reply","short":30},)"
                          R"({"command":17,"action":"reply","reply_size":40}])";

using Datagram = Testing::FakeAmpDatagram;
using Fake = Testing::FakeAmp;

// A quiet window: how long a test waits for what must not happen (a send
// repeated, a further callback) before it counts what came.
constexpr auto QuietWindow = 300ms;

bool WaitForFrames(Vell::VellNetwork& network, std::vector<std::uint64_t> const& frames)
{
    auto const deadline = Clock::now() + 5s;
    while (Clock::now() < deadline)
    {
        // A frame is listed a moment before its destination is set.
        if (std::all_of(frames.begin(), frames.end(), [&](std::uint64_t id) {
                try
                {
                    network.GetFrameDestination(id);
                    return true;
                }
                catch (Vell::UnknownFrameIdException const&)
                {
                    return false;
                }
            }))
        {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A callback's outcomes, counted.
struct Outcomes
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Vell::ErrorCode> codes;
    std::vector<std::size_t> lengths;

    Vell::IVellNetwork::SendCallback Callback()
    {
        return [this](std::uint64_t, char const*, std::size_t length, Vell::ErrorCode code) {
            std::lock_guard lock(mutex);
            codes.push_back(code);
            lengths.push_back(length);
            changed.notify_all();
        };
    }

    bool WaitFor(std::size_t count, std::chrono::milliseconds wait = 5s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wait, [&] { return codes.size() >= count; });
    }

    // A quiet window: true when no outcome beyond the first `count` came
    // within it.
    bool NoneBeyond(std::size_t count, std::chrono::milliseconds window = QuietWindow)
    {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, window, [&] { return codes.size() > count; });
    }

    std::size_t Count()
    {
        std::lock_guard lock(mutex);
        return codes.size();
    }
};

class FixedPolicy final : public Vell::TimeoutBehavior
{
public:
    FixedPolicy(int timeout, int attempts) : timeout_(timeout), attempts_(attempts) {}
    int GetInitialTimeout() const override { return timeout_; }
    int GetAttemptTimeout(int) const override { return timeout_; }
    int GetNumAttempts() const override { return attempts_; }

private:
    int timeout_;
    int attempts_;
};

class VellNetworkWithFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake_ = std::make_unique<Fake>("--frame 0x100000002@127.0.0.2 --frame 0x100000003@127.0.0.3 --rules " +
                                       Rules + " --announce 0.2:60 --timeout 60");
        ASSERT_TRUE(fake_->Ready());
        network_ = std::make_shared<Vell::VellNetwork>(type_, std::string("127.0.0.1"));
        ASSERT_TRUE(WaitForFrames(*network_, {FrameA, FrameB}));
    }

    void TearDown() override
    {
        network_.reset();
        fake_.reset();
    }

    Vell::Command<MSG_CmdHdr> Request(std::uint64_t frame, short type, std::int16_t size = 32)
    {
        return Vell::Command<MSG_CmdHdr>(*network_, frame, static_cast<std::uint16_t>(type), size);
    }

    Vell::AnyNetworkType type_{Vell::NetworkType::DynamicPortMode};
    std::unique_ptr<Fake> fake_;
    std::shared_ptr<Vell::VellNetwork> network_;
};

TEST_F(VellNetworkWithFake, ARequestAnsweredAtOnceGoesOutOnce)
{
    Outcomes outcomes;
    auto request = Request(FrameA, ReplyType);
    ASSERT_TRUE(network_->SendMessageWithCallback(FrameA, request, outcomes.Callback(), nullptr));
    ASSERT_TRUE(outcomes.WaitFor(1));
    EXPECT_TRUE(outcomes.NoneBeyond(1));
    EXPECT_EQ(outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Ok});
    EXPECT_EQ(outcomes.lengths, std::vector<std::size_t>{40});
    // Waits a quiet window for a second send that must not come.
    auto const sent = fake_->OfType(ReplyType, 2, QuietWindow);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].where, "127.0.0.2");
    EXPECT_EQ(sent[0].Destination(), FrameA);

    auto again = Request(FrameA, ReplyType);
    auto const reply = network_->SendMessageGetResponse(FrameA, again, ReplyType, nullptr);
    EXPECT_TRUE(reply.valid);
    EXPECT_EQ(reply.buffer.size(), 40u);
}

TEST_F(VellNetworkWithFake, RepliesAreCheckedForTypeLengthAndAcknowledgeValue)
{
    struct Case
    {
        char const* name;
        short type;
        bool acknowledged;
    } const acks[] = {
        {"0xFFFFFFFE", AckType, true},
        {"0", ZeroAckType, false},
        {"0xFFFFFFFF", AllOnesAckType, false},
        {"a reply of another type", WrongReplyType, false},
    };
    for (auto const& c : acks)
    {
        SCOPED_TRACE(c.name);
        auto request = Request(FrameA, c.type);
        EXPECT_EQ(network_->SendMessageGetAck(FrameA, request, nullptr), c.acknowledged);
    }

    // A reply of the wrong type keeps its bytes, is invalid and is not repeated.
    auto request = Request(FrameB, WrongReplyType);
    auto const reply = network_->SendMessageGetResponse(FrameB, request, WrongReplyType, nullptr);
    EXPECT_FALSE(reply.valid);
    ASSERT_GE(reply.buffer.size(), 28u);
    EXPECT_EQ(reply.buffer[22], 3);
    auto const toFrameB = [](std::vector<Datagram> const& sent) {
        return std::count_if(sent.begin(), sent.end(), [](Datagram const& d) { return d.Destination() == FrameB; });
    };
    // Waits a quiet window for a repetition that must not come.
    auto const sent = fake_->OfTypeWhen(
        WrongReplyType, [&](std::vector<Datagram> const& found) { return toFrameB(found) > 1; }, QuietWindow);
    EXPECT_EQ(toFrameB(sent), 1);

    // A reply shorter than its length counts as none: the send times out.
    FixedPolicy twice(50, 2);
    Outcomes outcomes;
    auto cut = Request(FrameB, ShortReplyType);
    ASSERT_TRUE(network_->SendMessageWithCallback(FrameB, cut, outcomes.Callback(), &twice));
    ASSERT_TRUE(outcomes.WaitFor(1));
    EXPECT_EQ(outcomes.codes[0], Vell::ErrorCode::Timeout);
    EXPECT_EQ(outcomes.lengths[0], 0u);
    EXPECT_EQ(fake_->OfType(ShortReplyType, 2, 1s).size(), 2u);
}

TEST_F(VellNetworkWithFake, AnUnknownFrameIsRefusedWithoutCallback)
{
    constexpr std::uint64_t Unknown = 0x1000000FFull;
    Outcomes outcomes;
    auto request = Request(FrameA, AckType);
    EXPECT_FALSE(network_->SendMessageWithCallback(Unknown, request, outcomes.Callback(), nullptr));
    EXPECT_FALSE(network_->SendMessageGetResponse(Unknown, request, AckType, nullptr).valid);
    EXPECT_FALSE(network_->SendMessageGetAck(Unknown, request, nullptr));
    EXPECT_THROW(network_->GetFrame(Unknown), Vell::UnknownFrameIdException);
    EXPECT_THROW(network_->GetFrameDestination(Unknown), Vell::UnknownFrameIdException);
    EXPECT_THROW(Vell::Command<MSG_CmdHdr>(*network_, Unknown, 7, 32), Vell::UnknownFrameIdException);
    EXPECT_TRUE(outcomes.NoneBeyond(0, 50ms));
}

TEST_F(VellNetworkWithFake, ASilentFrameGetsSixSendsThenOneBroadcast)
{
    auto request = Request(FrameA, SilentType);
    auto const start = Clock::now();
    auto const reply = network_->SendMessageGetResponse(FrameA, request, SilentType, nullptr);
    EXPECT_FALSE(reply.valid);
    EXPECT_GE(Clock::now() - start, 875ms);

    // Six attempts left unanswered make the frame silent: the repetition by
    // broadcast is sent once.
    auto const sent = fake_->OfType(SilentType, 7, 2s);
    ASSERT_EQ(sent.size(), 7u);
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].where, i < 6 ? "127.0.0.2" : "broadcast");
        if (i > 0)
        {
            EXPECT_GE(sent[i].time - sent[i - 1].time, 0.115);
            EXPECT_LT(sent[i].time - sent[i - 1].time, 0.5);
        }
    }
    EXPECT_TRUE(network_->GetFrameDestination(FrameA).broadcast);

    // Broadcasting is on already and the frame is silent: a second request
    // goes once and is not repeated.
    auto second = Request(FrameA, SilentType);
    EXPECT_FALSE(network_->SendMessageGetResponse(FrameA, second, SilentType, nullptr).valid);
    // Waits a quiet window for a repetition that must not come.
    EXPECT_EQ(fake_->OfType(SilentType, 9, 200ms).size(), 8u);

    // A request with a callback keeps all its attempts; its reply ends the
    // silence, and a blocking request has its six attempts again.
    FixedPolicy quick(20, 3);
    Outcomes outcomes;
    auto read = Request(FrameA, SilentType);
    ASSERT_TRUE(network_->SendMessageWithCallback(FrameA, read, outcomes.Callback(), &quick));
    ASSERT_TRUE(outcomes.WaitFor(1));
    EXPECT_EQ(fake_->OfType(SilentType, 11, 1s).size(), 11u);
    auto answered = Request(FrameA, ReplyType);
    EXPECT_TRUE(network_->SendMessageGetResponse(FrameA, answered, ReplyType, nullptr).valid);
    auto third = Request(FrameA, SilentType);
    EXPECT_FALSE(network_->SendMessageGetResponse(FrameA, third, SilentType, nullptr).valid);
    EXPECT_EQ(fake_->OfType(SilentType, 17, 1s).size(), 17u);
}

// One identification of the frame from the address, to the network.
void Identify(Vell::VellNetwork& network, std::uint64_t frame, char const* address)
{
    int const socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(network.GetBindingPort());
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    auto const datagram = FrameWire::Identification(frame, FrameWire::Ident{});
    bool const sent = ::bind(socket, reinterpret_cast<sockaddr const*>(&from), sizeof from) == 0 &&
                      ::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr const*>(&to),
                               sizeof to) == static_cast<ssize_t>(datagram.size());
    ::close(socket);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(WaitForFrames(network, {frame}));
}

// Waits for the blocking request's answer while the clock moves on, so that
// its attempts time out: about one attempt's time-out a step, each step as
// long as the table's time-out thread may sleep for it (it sleeps as long as
// the clock says, in real time). Adds the clock's moves to `moved`.
Vell::Command<MSG_CmdHdr> AnswerWhileAdvancing(Vell::ManualClock& clock, std::chrono::milliseconds& moved,
                                               std::future<Vell::Command<MSG_CmdHdr>> answer)
{
    while (answer.wait_for(200ms) != std::future_status::ready)
    {
        clock.Advance(130ms);
        moved += 130ms;
    }
    return answer.get();
}

// The frame table drops a frame silent for more than 10 s of the network's
// clock, and what the network keeps for the frame goes with it: its requests
// end at once (a blocked caller returns, without a repetition by broadcast:
// the frame gets no destination again), the attempt that was on the wire
// counts for no frame when it times out, and the frame, when it is back, is
// no longer silent: a blocking request has its six attempts again.
TEST(VellNetwork, ADroppedFrameTakesItsRequestsAndItsSilenceWithIt)
{
    Fake fake("--frame 0x100000002@127.0.0.2 --rules " + Rules + " --timeout 60");
    ASSERT_TRUE(fake.Ready());
    Vell::ManualClock clock;
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    auto network = std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"), clock);
    std::mutex mutex;
    std::condition_variable changed;
    bool dropped = false;
    auto const token = network->SubscribeFrameRemovedEvent([&](std::uint64_t) {
        std::lock_guard lock(mutex);
        dropped = true;
        changed.notify_all();
    });
    auto const blocking = [&] {
        return std::async(std::launch::async, [&] {
            Vell::Command<MSG_CmdHdr> request(*network, FrameA, SilentType, 32);
            return network->SendMessageGetResponse(FrameA, request, SilentType, nullptr);
        });
    };
    Identify(*network, FrameA, "127.0.0.2");
    // How far the clock moved since the frame was last heard.
    std::chrono::milliseconds silent{0};

    // Six attempts, then one by broadcast: the frame is silent.
    EXPECT_FALSE(AnswerWhileAdvancing(clock, silent, blocking()).valid);
    ASSERT_EQ(fake.OfType(SilentType, 7, 2s).size(), 7u);
    ASSERT_LT(silent, 8s);
    clock.Advance(8s - silent);

    // One request on the wire (its time-out 3 s away), one waiting behind
    // it, one blocked caller.
    FixedPolicy patient(3000, 1);
    Outcomes outcomes;
    for (int i = 0; i < 2; ++i)
    {
        Vell::Command<MSG_CmdHdr> request(*network, FrameA, SilentType, 32);
        ASSERT_TRUE(network->SendMessageWithCallback(FrameA, request, outcomes.Callback(), &patient));
    }
    ASSERT_EQ(fake.OfType(SilentType, 8, 2s).size(), 8u);
    auto blocked = blocking();
    ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);

    // 11.5 s silent: dropped at the next pass of the ageing.
    clock.Advance(3500ms);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return dropped; }));
    }
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(blocked.get().valid);
    ASSERT_TRUE(outcomes.WaitFor(2, 2s));
    EXPECT_EQ(outcomes.codes, (std::vector<Vell::ErrorCode>{Vell::ErrorCode::SendFailed, Vell::ErrorCode::SendFailed}));
    EXPECT_THROW(network->GetFrameDestination(FrameA), Vell::UnknownFrameIdException);
    // The attempt that was on the wire times out for a frame that is gone.
    clock.Advance(1s);

    Identify(*network, FrameA, "127.0.0.2");
    silent = 0ms;
    EXPECT_FALSE(AnswerWhileAdvancing(clock, silent, blocking()).valid);
    auto const sent = fake.OfType(SilentType, 15, 2s);
    ASSERT_EQ(sent.size(), 15u);
    EXPECT_EQ(sent[8].where, "127.0.0.2");
    EXPECT_EQ(sent[13].where, "127.0.0.2");
    EXPECT_EQ(sent[14].where, "broadcast");
}

// --- answers that come after their attempt's time-out --------------------------------

// One frame played by the test on 127.0.0.2:6017, so that each answer goes out
// exactly when the test says: it introduces itself to the network, hands the
// test each request it receives and answers a message id on demand.
class ScriptedFrame
{
public:
    ScriptedFrame(Vell::VellNetwork& network, std::uint64_t id) : id_(id)
    {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_port = htons(6017);
        ::inet_pton(AF_INET, "127.0.0.2", &self.sin_addr);
        bound_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr const*>(&self), sizeof self) == 0;
        host_.sin_family = AF_INET;
        host_.sin_port = htons(network.GetBindingPort());
        ::inet_pton(AF_INET, "127.0.0.1", &host_.sin_addr);
        if (bound_)
        {
            // Requests go to the address it identified from, at port 6017.
            Identify(network, id_, "127.0.0.2");
            known_ = WaitForFrames(network, {id_});
        }
    }

    ~ScriptedFrame() { ::close(socket_); }

    ScriptedFrame(ScriptedFrame const&) = delete;
    ScriptedFrame& operator=(ScriptedFrame const&) = delete;

    bool Ready() const { return bound_ && known_; }

    // The message id of the next request the frame receives within `wait`.
    std::optional<std::uint32_t> Next(std::chrono::milliseconds wait = 5s)
    {
        auto const deadline = Clock::now() + wait;
        for (;;)
        {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{socket_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            {
                return std::nullopt;
            }
            FrameWire::Bytes in(4096);
            auto const n = ::recv(socket_, in.data(), in.size(), 0);
            if (n < 28)
            {
                continue;
            }
            in.resize(static_cast<std::size_t>(n));
            auto const messageId = static_cast<std::uint32_t>(FrameWire::Get(in, 24, 4));
            if (messageId != 0)
            {
                return messageId;
            }
        }
    }

    // A 40-byte reply of `type` carrying the message id.
    void Answer(std::uint32_t messageId, short type) const
    {
        auto const reply = FrameWire::Reply(id_, messageId, static_cast<std::uint16_t>(type), 40);
        ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr const*>(&host_), sizeof host_);
    }

private:

    std::uint64_t const id_;
    int socket_ = -1;
    bool bound_ = false;
    bool known_ = false;
    sockaddr_in host_{};
};

enum class Caller
{
    Callback,
    Blocked,
};

// One request of ReplyType to the frame, with a callback or from a caller
// blocked on its own thread (whose valid reply counts as Ok, anything else as
// Timeout).
class Asked
{
public:
    Asked(Vell::VellNetwork& network, std::uint64_t frame, Caller caller, Vell::TimeoutBehavior* policy = nullptr)
        : network_(network)
    {
        Vell::Command<MSG_CmdHdr> request(network, frame, static_cast<std::uint16_t>(ReplyType), 32);
        if (caller == Caller::Callback)
        {
            queued_ = network.SendMessageWithCallback(frame, request, outcomes.Callback(), policy);
            return;
        }
        queued_ = true;
        blocked_ = std::thread([this, &network, frame, request, policy]() mutable {
            auto const reply = network.SendMessageGetResponse(frame, request, ReplyType, policy);
            outcomes.Callback()(frame, nullptr, reply.buffer.size(),
                                reply.valid ? Vell::ErrorCode::Ok : Vell::ErrorCode::Timeout);
        });
    }

    ~Asked()
    {
        if (blocked_.joinable())
        {
            // A test that failed before the caller returned lets it go.
            if (outcomes.Count() == 0)
            {
                network_.Stop();
            }
            blocked_.join();
        }
        else if (queued_ && outcomes.Count() == 0)
        {
            // Nor may the callback outlive the outcomes.
            network_.Stop();
        }
    }

    bool Queued() const { return queued_; }

    Outcomes outcomes;

private:
    Vell::VellNetwork& network_;
    bool queued_ = false;
    std::thread blocked_;
};

char const* NameOf(Caller caller)
{
    return caller == Caller::Callback ? "with a callback" : "blocked";
}

// A network on the test's clock with the scripted frame as FrameA: attempts
// time out only when the test moves the clock.
struct LateAnswerRig
{
    LateAnswerRig()
        : network(std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"), clock)),
          frame(*network, FrameA)
    {
    }

    Vell::ManualClock clock;
    Vell::AnyNetworkType type{Vell::NetworkType::DynamicPortMode};
    std::shared_ptr<Vell::VellNetwork> network;
    ScriptedFrame frame;
};

// Past one attempt's time-out (125 ms).
constexpr auto PastAnAttempt = 130ms;
// How long a step waits for what a move of the clock brings.
constexpr auto StepWait = 300ms;
constexpr int MostSteps = 10;

// The frame's next request, the clock moved on by `step` at a time until it
// comes. An attempt's deadline is taken just after its datagram left, so a
// move made as the datagram arrives may come before it.
std::optional<std::uint32_t> NextAfter(Vell::ManualClock& clock, ScriptedFrame& frame,
                                       std::chrono::milliseconds step = PastAnAttempt)
{
    for (int i = 0; i < MostSteps; ++i)
    {
        clock.Advance(step);
        if (auto const next = frame.Next(StepWait))
        {
            return next;
        }
    }
    return std::nullopt;
}

// The same until the request's outcome comes.
bool OutcomeAfter(Vell::ManualClock& clock, Outcomes& outcomes, std::chrono::milliseconds step)
{
    for (int i = 0; i < MostSteps; ++i)
    {
        clock.Advance(step);
        if (outcomes.WaitFor(1, StepWait))
        {
            return true;
        }
    }
    return false;
}

// The answer to attempt 1 arrives after its time-out, while attempt 2 waits
// in the frame's queue behind another request that went meanwhile: it ends
// the request with Ok, once, and attempt 2 is never sent.
TEST(VellNetworkLateAnswers, AnAnswerBetweenAttemptsEndsItsRequestOnce)
{
    for (auto const caller : {Caller::Callback, Caller::Blocked})
    {
        SCOPED_TRACE(NameOf(caller));
        LateAnswerRig rig;
        auto& frame = rig.frame;
        ASSERT_TRUE(frame.Ready());
        {
            Asked asked(*rig.network, FrameA, caller);
            ASSERT_TRUE(asked.Queued());
            auto const first = frame.Next();
            ASSERT_TRUE(first);
            // Another request queues behind it, waiting long for its answer.
            FixedPolicy patient(1000, 1);
            Asked other(*rig.network, FrameA, Caller::Callback, &patient);
            ASSERT_TRUE(other.Queued());

            auto const otherSent = NextAfter(rig.clock, frame);
            ASSERT_TRUE(otherSent);
            ASSERT_NE(*otherSent, *first);
            frame.Answer(*first, ReplyType);
            ASSERT_TRUE(asked.outcomes.WaitFor(1));
            EXPECT_EQ(asked.outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Ok});
            EXPECT_EQ(asked.outcomes.lengths, std::vector<std::size_t>{40});

            // The other request's answer frees the frame: attempt 2 would go now.
            frame.Answer(*otherSent, ReplyType);
            ASSERT_TRUE(other.outcomes.WaitFor(1));
            EXPECT_EQ(other.outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Ok});
            EXPECT_EQ(frame.Next(QuietWindow), std::nullopt);
            rig.clock.Advance(1s);
            EXPECT_TRUE(asked.outcomes.NoneBeyond(1));
            EXPECT_EQ(frame.Next(QuietWindow), std::nullopt);
        }
    }
}

// The answer to attempt 1 arrives while attempt 2 is on the wire: the request
// ends once, and attempt 2's answer is unclaimed.
TEST(VellNetworkLateAnswers, AnAnswerWhileTheNextAttemptIsOnTheWireEndsItOnce)
{
    for (auto const caller : {Caller::Callback, Caller::Blocked})
    {
        SCOPED_TRACE(NameOf(caller));
        LateAnswerRig rig;
        auto& frame = rig.frame;
        ASSERT_TRUE(frame.Ready());
        Asked asked(*rig.network, FrameA, caller);
        auto const first = frame.Next();
        ASSERT_TRUE(first);
        auto const second = NextAfter(rig.clock, frame);
        ASSERT_EQ(second, first);
        frame.Answer(*first, ReplyType);
        ASSERT_TRUE(asked.outcomes.WaitFor(1));
        frame.Answer(*first, ReplyType);
        EXPECT_TRUE(asked.outcomes.NoneBeyond(1));
        EXPECT_EQ(asked.outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Ok});
        rig.clock.Advance(PastAnAttempt);
        EXPECT_EQ(frame.Next(QuietWindow), std::nullopt);
    }
}

// A request that has ended with its last attempt's time-out is over: its
// answer then has no effect, and the frame's next request goes as usual.
TEST(VellNetworkLateAnswers, AnAnswerAfterTheLastAttemptIsUnclaimed)
{
    LateAnswerRig rig;
    auto& frame = rig.frame;
    ASSERT_TRUE(frame.Ready());
    FixedPolicy twice(125, 2);
    Asked asked(*rig.network, FrameA, Caller::Callback, &twice);
    auto const first = frame.Next();
    ASSERT_TRUE(first);
    ASSERT_EQ(NextAfter(rig.clock, frame), first);
    ASSERT_TRUE(OutcomeAfter(rig.clock, asked.outcomes, PastAnAttempt));
    EXPECT_EQ(asked.outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Timeout});
    frame.Answer(*first, ReplyType);
    EXPECT_TRUE(asked.outcomes.NoneBeyond(1));

    Asked next(*rig.network, FrameA, Caller::Callback);
    auto const sent = frame.Next();
    ASSERT_TRUE(sent);
    frame.Answer(*sent, ReplyType);
    ASSERT_TRUE(next.outcomes.WaitFor(1));
    EXPECT_EQ(next.outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Ok});
}

// Each round leaves two attempts unanswered in a row of the frame's run: the
// blocked request's first (answered late, between its attempts) and another
// request's only one (never answered). Had the late answers been lost, the
// run would have reached the silent count in the third round; as they end
// their requests, the frame is never silent, and a blocked request still has
// its repetitions.
TEST(VellNetworkLateAnswers, AFrameThatAnswersLateIsNeverSilent)
{
    LateAnswerRig rig;
    auto& frame = rig.frame;
    ASSERT_TRUE(frame.Ready());
    constexpr int Rounds = Vell::VellNetwork::SilentAfterAttempts;
    FixedPolicy unanswered(300, 1);
    for (int round = 0; round < Rounds; ++round)
    {
        SCOPED_TRACE(round);
        Asked asked(*rig.network, FrameA, Caller::Blocked);
        auto const first = frame.Next();
        ASSERT_TRUE(first);
        Asked other(*rig.network, FrameA, Caller::Callback, &unanswered);
        ASSERT_TRUE(NextAfter(rig.clock, frame));
        frame.Answer(*first, ReplyType);
        ASSERT_TRUE(asked.outcomes.WaitFor(1));
        EXPECT_EQ(asked.outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Ok});
        ASSERT_TRUE(OutcomeAfter(rig.clock, other.outcomes, 300ms));
        EXPECT_EQ(other.outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Timeout});
        // Neither is sent again.
        EXPECT_EQ(frame.Next(QuietWindow), std::nullopt);
    }

    Asked asked(*rig.network, FrameA, Caller::Blocked);
    auto const first = frame.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(NextAfter(rig.clock, frame), first) << "a silent frame's blocked request is not repeated";
    frame.Answer(*first, ReplyType);
    ASSERT_TRUE(asked.outcomes.WaitFor(1));
    EXPECT_EQ(asked.outcomes.codes, std::vector<Vell::ErrorCode>{Vell::ErrorCode::Ok});
}

TEST_F(VellNetworkWithFake, ABlockingRequestGoesAheadOfTheFramesWaitingRequests)
{
    // Twenty unanswered requests with callbacks queue up 15 s of attempts on
    // frame B; a blocking request waits for the attempt on the wire and its
    // own exchange only.
    Outcomes outcomes;
    constexpr int Waiting = 20;
    for (int i = 0; i < Waiting; ++i)
    {
        auto request = Request(FrameB, SilentType);
        ASSERT_TRUE(network_->SendMessageWithCallback(FrameB, request, outcomes.Callback(), nullptr));
    }
    ASSERT_EQ(fake_->OfType(SilentType, 1, 1s).size(), 1u);
    auto const start = Clock::now();
    auto request = Request(FrameB, ReplyType);
    auto const reply = network_->SendMessageGetResponse(FrameB, request, ReplyType, nullptr);
    EXPECT_TRUE(reply.valid);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(outcomes.Count(), 0u);
    auto ack = Request(FrameB, AckType);
    EXPECT_TRUE(network_->SendMessageGetAck(FrameB, ack, nullptr));
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(outcomes.Count(), 0u);
    // The waiting requests end with the network, while their callbacks live.
    network_.reset();
    EXPECT_EQ(outcomes.Count(), static_cast<std::size_t>(Waiting));
}

TEST_F(VellNetworkWithFake, APolicyWithoutAttemptsSendsOnce)
{
    FixedPolicy none(50, 0);
    Outcomes outcomes;
    auto request = Request(FrameB, SilentType);
    ASSERT_TRUE(network_->SendMessageWithCallback(FrameB, request, outcomes.Callback(), &none));
    ASSERT_TRUE(outcomes.WaitFor(1));
    EXPECT_EQ(outcomes.codes[0], Vell::ErrorCode::Timeout);
    // Waits a quiet window for a second attempt that must not come.
    EXPECT_EQ(fake_->OfType(SilentType, 2, 200ms).size(), 1u);
    EXPECT_EQ(outcomes.Count(), 1u);
}

// With answers 50 ms late, a frame never has two requests outstanding, while
// the other frame is served meanwhile.
TEST_F(VellNetworkWithFake, OneRequestPerFrameOnTheWireFramesInParallel)
{
    Outcomes outcomes;
    constexpr int PerFrame = 4;
    for (int i = 0; i < PerFrame; ++i)
    {
        for (auto frame : {FrameA, FrameB})
        {
            auto request = Request(frame, SlowType);
            ASSERT_TRUE(network_->SendMessageWithCallback(frame, request, outcomes.Callback(), nullptr));
        }
    }
    ASSERT_TRUE(outcomes.WaitFor(2 * PerFrame));
    EXPECT_EQ(std::count(outcomes.codes.begin(), outcomes.codes.end(), Vell::ErrorCode::Ok), 2 * PerFrame);

    auto const sent = fake_->OfType(SlowType, 2 * PerFrame, 1s);
    std::map<std::uint64_t, std::vector<double>> times;
    for (auto const& d : sent)
    {
        times[d.Destination()].push_back(d.time);
    }
    ASSERT_EQ(times[FrameA].size(), static_cast<std::size_t>(PerFrame));
    ASSERT_EQ(times[FrameB].size(), static_cast<std::size_t>(PerFrame));
    for (auto frame : {FrameA, FrameB})
    {
        for (std::size_t i = 1; i < times[frame].size(); ++i)
        {
            EXPECT_GE(times[frame][i] - times[frame][i - 1], 0.045) << frame << " " << i;
        }
    }
    // Each frame's first request went out before the other's second.
    EXPECT_LT(times[FrameB][0], times[FrameA][1]);
    EXPECT_LT(times[FrameA][0], times[FrameB][1]);
}

TEST_F(VellNetworkWithFake, StopReleasesABlockedCaller)
{
    std::atomic<bool> returned{false};
    Clock::time_point returnedAt;
    std::thread caller([&] {
        auto request = Request(FrameA, SilentType);
        auto const reply = network_->SendMessageGetResponse(FrameA, request, SilentType, nullptr);
        EXPECT_FALSE(reply.valid);
        returnedAt = Clock::now();
        returned = true;
    });
    // The caller is blocked once its request is on the wire.
    ASSERT_EQ(fake_->OfType(SilentType, 1, 5s).size(), 1u);
    EXPECT_FALSE(returned);
    auto const stoppedAt = Clock::now();
    network_->Stop();
    caller.join();
    EXPECT_LT(returnedAt - stoppedAt, 100ms);
    // Stopping does not switch the frame to broadcasting.
    EXPECT_FALSE(network_->GetFrameDestination(FrameA).broadcast);

    Outcomes outcomes;
    auto request = Request(FrameA, AckType);
    EXPECT_FALSE(network_->SendMessageWithCallback(FrameA, request, outcomes.Callback(), nullptr));
    EXPECT_FALSE(network_->SendMessageGetResponse(FrameA, request, AckType, nullptr).valid);
}

TEST_F(VellNetworkWithFake, SelectingAFrameDeselectsThePreviousOne)
{
    EXPECT_TRUE(network_->SelectFrame(FrameA));
    EXPECT_TRUE(network_->SelectFrame(FrameB));
    EXPECT_EQ(network_->GetSelectedFrame(), FrameB);
    EXPECT_FALSE(network_->SelectFrame(0x1000000FFull));
    EXPECT_EQ(network_->GetSelectedFrame(), FrameB);

    auto const sent = fake_->OfType(115, 3, 2s);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> selects;
    for (auto const& d : sent)
    {
        EXPECT_EQ(d.bytes.size(), 36u);
        selects.emplace_back(d.Destination(), d.Get(28, 2));
    }
    std::sort(selects.begin() + 1, selects.end());
    EXPECT_EQ(selects, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{FrameA, 1}, {FrameA, 0}, {FrameB, 1}}));
}

// A request of the type to the frame, its header addressed to `unit`.
Vell::Command<MSG_CmdHdr> UnitRequest(Vell::IVellNetwork& network, std::uint64_t frame, std::uint64_t unit, short type)
{
    Vell::Command<MSG_CmdHdr> request(network, frame, static_cast<std::uint16_t>(type), 32);
    auto header = Vell::ReadHeader(request.buffer.data());
    Vell::SetDestinationId(header, unit);
    std::memcpy(request.buffer.data(), &header, sizeof header);
    return request;
}

// An amplifier's second unit (the frame ID with bit 0 set) is reached at the
// frame's address and answers from its own ID; an answer from any other ID
// than the one a request addresses is not its reply.
TEST(VellNetwork, ASecondUnitAnswersFromItsOwnID)
{
    constexpr std::uint64_t Frame = 0x100000004ull;
    constexpr std::uint64_t SecondUnit = Frame | 1;
    constexpr short FromSecondUnit = 20; // the fake answers from 0x100000005
    constexpr short FromOtherUnit = 21;  // the fake answers from 0x100000007
    Fake fake("--frame 0x100000004@127.0.0.4 --announce 0.2:60 --timeout 60 --rules "
              R"([{"command":20,"source_id":4294967301},{"command":21,"source_id":4294967303}])");
    ASSERT_TRUE(fake.Ready());
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    auto const network = std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"));
    ASSERT_TRUE(WaitForFrames(*network, {Frame}));

    struct Case
    {
        char const* name;
        std::uint64_t addressed;
        short type;
        Vell::ErrorCode expected;
    };
    Case const cases[] = {
        {"second unit asked and answering", SecondUnit, FromSecondUnit, Vell::ErrorCode::Ok},
        {"second unit asked, another unit answering", SecondUnit, FromOtherUnit, Vell::ErrorCode::Timeout},
        {"frame asked, its second unit answering", Frame, FromSecondUnit, Vell::ErrorCode::Timeout},
    };
    FixedPolicy once(100, 1);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Outcomes outcomes;
        auto request = UnitRequest(*network, Frame, c.addressed, c.type);
        ASSERT_TRUE(network->SendMessageWithCallback(Frame, request, outcomes.Callback(), &once));
        ASSERT_TRUE(outcomes.WaitFor(1));
        EXPECT_EQ(outcomes.codes[0], c.expected);

        // A blocking request without its reply switches the frame to
        // broadcast addressing and asks once more, unanswered again.
        bool const answered = c.expected == Vell::ErrorCode::Ok;
        auto blocking = UnitRequest(*network, Frame, c.addressed, c.type);
        EXPECT_EQ(network->SendMessageGetAck(Frame, blocking, &once), answered);
        EXPECT_EQ(network->GetFrameDestination(Frame).broadcast, !answered);
    }
}

TEST_F(VellNetworkWithFake, SelectingTheSelectedFrameAgainLeavesItSelected)
{
    EXPECT_TRUE(network_->SelectFrame(FrameA));
    EXPECT_TRUE(network_->SelectFrame(FrameA));
    EXPECT_EQ(network_->GetSelectedFrame(), FrameA);
    // Waits a while for a third record that must not come.
    auto const sent = fake_->OfType(115, 3, 500ms);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> selects;
    for (auto const& d : sent)
    {
        selects.emplace_back(d.Destination(), d.Get(28, 2));
    }
    EXPECT_EQ(selects, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{FrameA, 1}, {FrameA, 1}}));
}

// A device elsewhere that sends datagrams under a frame's source ID does not
// take the frame's requests: they keep going to the address the frame
// identifies itself from, and the frame answers them all.
TEST(VellNetwork, ADatagramUnderAFrameIDDoesNotTakeItsRequests)
{
    constexpr std::uint64_t Frame = 0x100000002ull;
    constexpr int Writes = 20;
    // The frame at 127.0.0.2 identifies itself once a second; from the host's
    // first heartbeat on, the device at 127.0.0.6 sends a 40-byte 335 under
    // the frame's ID every 0.2 s.
    Fake fake("--frame 0x100000002@127.0.0.2 --frame 0x100000006@127.0.0.6 --announce 1:60 --timeout 60 "
              R"(--script {"events":[{"at":0,"every":0.2,"count":300,"frame":"0x100000006","send":335,)"
              R"("source_id":"0x100000002"}]})");
    ASSERT_TRUE(fake.Ready());
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    auto const network = std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"));
    ASSERT_TRUE(WaitForFrames(*network, {Frame}));

    FixedPolicy once(100, 1);
    int acknowledged = 0;
    for (int i = 0; i < Writes; ++i)
    {
        auto request = Vell::Command<MSG_CmdHdr>(*network, Frame, static_cast<std::uint16_t>(AckType), 32);
        acknowledged += network->SendMessageGetAck(Frame, request, &once) ? 1 : 0;
        // Paced, so that the writes span several of the other device's
        // datagrams.
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(acknowledged, Writes);
    auto const sent = fake.OfType(AckType, Writes, 1s);
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(Writes));
    for (auto const& datagram : sent)
    {
        EXPECT_EQ(datagram.where, "127.0.0.2");
    }
    EXPECT_FALSE(network->GetFrameDestination(Frame).broadcast);
}

// A frame event handler that is running while the network is destroyed may
// still use the network: the destruction waits for it before anything goes.
TEST(VellNetwork, AFrameHandlerMayUseTheNetworkWhileItIsDestroyed)
{
    constexpr std::uint64_t Frame = 0x100000002ull;
    Fake fake("--frame 0x100000002@127.0.0.2 --announce 0.2:60 --timeout 60");
    ASSERT_TRUE(fake.Ready());
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    auto network = std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"));

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    std::uint64_t found = 0;
    auto const token = network->SubscribeFrameAddedEvent([&, raw = network.get()](std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            entered = true;
            changed.notify_all();
        }
        // Until the network refuses a send: its destruction has begun.
        auto const deadline = Clock::now() + 5s;
        auto const ignore = [](std::uint64_t, char const*, std::size_t, Vell::ErrorCode) {};
        while (Clock::now() < deadline)
        {
            Vell::Command<MSG_CmdHdr> probe(*raw, id, static_cast<std::uint16_t>(AckType), 32);
            if (!raw->SendMessageWithCallback(id, probe, ignore, nullptr))
            {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        auto const frame = raw->GetFrame(id);
        std::lock_guard lock(mutex);
        found = frame.id;
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return entered; }));
    }
    network.reset();
    std::lock_guard lock(mutex);
    EXPECT_EQ(found, Frame);
}

TEST(VellNetwork, BindsByAddressAndIndex)
{
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    {
        auto network = std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"));
        EXPECT_EQ(network->GetBindingAddress(), 0x7F000001u);
        EXPECT_NE(network->GetBindingPort(), 0);
        EXPECT_EQ(network->GetHostClass(), 6);
        EXPECT_NE(network->GetHostID(), 0u);
    }
    {
        auto network = std::make_shared<Vell::VellNetwork>(type, static_cast<unsigned long>(htonl(0x7F000001)));
        EXPECT_EQ(network->GetBindingAddress(), 0x7F000001u);
    }
    Network::Enumerator enumerator;
    for (int index : {-1, static_cast<int>(enumerator.NumInterfaces())})
    {
        try
        {
            Vell::VellNetwork network(type, index);
            ADD_FAILURE() << index;
        }
        catch (Vell::Exception const& error)
        {
            EXPECT_EQ(error.message, "Invalid network binding");
        }
    }
    EXPECT_THROW(Vell::VellNetwork(type, std::string("not an address")), Network::CouldNotCreateListenerException);
}

// Destroying the network with requests in flight ends every send exactly once
// and leaves nothing running (AddressSanitizer watches the rest).
TEST(VellNetwork, DestroyedWithRequestsInFlight)
{
    Fake fake("--frame 0x100000002@127.0.0.2 --frame 0x100000003@127.0.0.3 --frame 0x100000004@127.0.0.4 "
              "--frame 0x100000005@127.0.0.5 --frame 0x100000006@127.0.0.6 --rules [{\"delay\":0.02}] "
              "--timeout 60");
    ASSERT_TRUE(fake.Ready());
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE(round);
        Outcomes outcomes;
        std::size_t queued = 0;
        {
            auto network = std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"));
            for (std::uint64_t frame = 0x100000002ull; frame <= 0x100000006ull; ++frame)
            {
                // Known by broadcast addressing, without waiting for an identification.
                network->EnableBroadcastsForFrame(frame);
                for (int i = 0; i < 3; ++i)
                {
                    Vell::Message request;
                    request.buffer.assign(32, 0);
                    request.buffer[20] = 32;
                    request.buffer[22] = 7;
                    request.buffer[24] = static_cast<char>(round * 16 + i + 1);
                    request.buffer[25] = static_cast<char>(frame & 0xFF);
                    request.buffer[8] = 1;
                    request.buffer[12] = static_cast<char>(frame & 0xFF);
                    request.valid = true;
                    queued += network->SendMessageWithCallback(frame, request, outcomes.Callback(), nullptr) ? 1 : 0;
                }
            }
            // Destroyed at a moment that varies by round: at once, or after
            // 10 to 40 ms of traffic.
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 10));
        }
        EXPECT_EQ(queued, 15u);
        EXPECT_EQ(outcomes.Count(), queued);
    }
}
} // namespace
