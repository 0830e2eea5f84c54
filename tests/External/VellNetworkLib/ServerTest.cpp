/*
 * Tests a UDP server bound to loopback. It covers the receive thread count chosen from the
 * hardware, binding errors, and datagrams cut to 4096 bytes and handed to each added handler. It
 * also covers handlers that throw or block, unicast sends and replies, timed functions, and the
 * bounded copies kept while the socket's buffer is full. Recorder collects datagrams under a mutex
 * so a test can wait for a count, Thrower and Blocker misbehave on purpose, and Peer is a plain
 * socket playing the other side. ContextHold parks the server's context thread so copies stay
 * queued, and the last test exchanges datagrams with a fake amplifier process.
 */
#include <Network/Server.h>

#include <Network/ServerExceptions.h>
#include <Vell/Message.h>
#include <Vell/MessageHeader.h>

#include <Testing/FakeAmpProcess.h>
#include "LogText.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// These tests bind loopback addresses only and run in the private network
// namespace of the test command.

namespace
{
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::uint32_t Loopback = 0x7F000001;

// A delivered datagram, with its bytes copied during the handler call together with the sender's
// address and port.
struct Datagram
{
    std::vector<char> bytes;
    std::uint32_t address;
    std::uint16_t port;
};

class Recorder : public Network::ServerEventHandler
{
public:
    void OnReceiveData(Network::ServerEventData data) override
    {
        std::lock_guard lock(mutex_);
        // Copies data.length bytes while still inside the call and wakes every waiter.
        datagrams_.push_back({{data.data, data.data + data.length}, data.address, data.port});
        arrived_.notify_all();
    }

    // Counts every datagram since construction, so callers pass a running total: WaitFor(2) after
    // WaitFor(1), not WaitFor(1) again.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return datagrams_.size() >= count; });
    }

    // Returns a copy taken under the lock, so the test can index it while reception goes on.
    std::vector<Datagram> Datagrams()
    {
        std::lock_guard lock(mutex_);
        return datagrams_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Datagram> datagrams_;
};

class Thrower : public Network::ServerEventHandler
{
public:
    void OnReceiveData(Network::ServerEventData) override
    {
        throw Vell::Exception("Receiver.cpp", 7, "receiver failure");
    }
};

// A plain socket on 127.0.0.1 that plays the other side.
class Peer
{
public:
    // Port 0 lets the system choose a port, and Port() reads it back.
    Peer() : socket_(context_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}

    void SendTo(std::uint16_t port, std::vector<char> const& bytes)
    {
        socket_.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    }

    std::uint16_t Port() const { return socket_.local_endpoint().port(); }
    udp::socket& Socket() { return socket_; }

private:
    asio::io_context context_;
    udp::socket socket_;
};

TEST(ServerThreads, CountFollowsTheHardware)
{
    struct Case
    {
        unsigned hardware;
        std::size_t threads;
    };
    // From four up, the count equals the hardware threads. Below four, including 0 (which
    // hardware_concurrency returns when it cannot tell), it is four.
    Case const cases[] = {{8, 8}, {5, 5}, {4, 4}, {2, 4}, {1, 4}, {0, 4}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(Network::Server::ReceiveThreadCount(c.hardware), c.threads) << c.hardware;
    }
}

TEST(Server, BindsASystemChosenPort)
{
    // Port 0 asks the system for a free port, and GetBindingPort reports the one it chose.
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    EXPECT_NE(server->GetBindingPort(), 0);
    EXPECT_EQ(server->GetBindingAddress(), Loopback);
    EXPECT_EQ(server->GetThreadCount(),
              Network::Server::ReceiveThreadCount(std::thread::hardware_concurrency()));
}

TEST(Server, AnAddressInUseRaisesAddressInUse)
{
    // holder keeps its port bound for the whole test, so the server's bind to that port fails.
    Peer holder;
    try
    {
        Network::Server server("127.0.0.1", holder.Port(), 6017);
        FAIL() << "bound a port that another socket holds";
    }
    catch (Network::AddressInUseException const& error)
    {
        EXPECT_FALSE(error.message.empty());
        // The exception records the source file that raised it.
        EXPECT_NE(error.file.find("Server.cpp"), std::string::npos);
    }
}

TEST(Server, ABadAddressRaisesCouldNotCreateListener)
{
    // An out-of-range octet, an empty string, plain text and five parts are each rejected at
    // construction.
    for (auto const* text : {"300.1.1.1", "", "not an address", "127.0.0.1.5"})
    {
        SCOPED_TRACE(text);
        EXPECT_THROW(Network::Server(text, 0, 6017), Network::CouldNotCreateListenerException);
    }
}

TEST(Server, DeliversDatagramsCutToTheBufferSize)
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    Recorder recorder;
    server->AddHandler(&recorder);
    Peer peer;

    // 5000 bytes is more than the 4096 the server delivers, and the i*7 fill makes a shift or cut
    // visible.
    std::vector<char> big(5000);
    for (std::size_t i = 0; i < big.size(); ++i)
    {
        big[i] = static_cast<char>(i * 7);
    }
    std::vector<char> const small(28, 'x');
    peer.SendTo(server->GetBindingPort(), big);
    // Waiting for the first datagram before sending the second fixes their order in the recorder.
    ASSERT_TRUE(recorder.WaitFor(1));
    peer.SendTo(server->GetBindingPort(), small);
    ASSERT_TRUE(recorder.WaitFor(2));

    auto const datagrams = recorder.Datagrams();
    // Only the first 4096 bytes arrive, and the rest is not delivered as a datagram of its own,
    // since the second one recorded is the small one.
    EXPECT_EQ(datagrams[0].bytes, std::vector<char>(big.begin(), big.begin() + 4096));
    EXPECT_EQ(datagrams[1].bytes, small);
    EXPECT_EQ(datagrams[1].address, Loopback);
    EXPECT_EQ(datagrams[1].port, peer.Port());
    // The recorder is destroyed before the server at scope end, so it is removed first.
    server->RemoveHandler(&recorder);
}

TEST(Server, AThrowingReceiverIsLoggedAndReceptionGoesOn)
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    Thrower thrower;
    Recorder recorder;
    server->AddHandler(&thrower);
    // The thrower was added first, yet the recorder must still see every datagram.
    server->AddHandler(&recorder);
    server->AddHandler(&recorder); // listed once only
    Peer peer;
    // More datagrams than outstanding receives: every receive chain survives.
    std::size_t const count = 3 * server->GetThreadCount();
    for (std::size_t i = 0; i < count; ++i)
    {
        peer.SendTo(server->GetBindingPort(), std::vector<char>(30, static_cast<char>(i)));
        // Waiting after each send means a receive chain that stopped would show up as this wait
        // timing out, with its index.
        ASSERT_TRUE(recorder.WaitFor(i + 1)) << i;
    }
    EXPECT_EQ(recorder.Datagrams().size(), count);
    server->RemoveHandler(&thrower);
    server->RemoveHandler(&recorder);
    // Zero after two removals shows that the second add of recorder was not listed.
    EXPECT_EQ(server->GetHandlerCount(), 0u);
    EXPECT_NE(ReadAllLogs().find("Receive dispatch failed: receiver failure (Receiver.cpp:7)"),
              std::string::npos);
}

// Holds the first datagram's thread until released.
class Blocker : public Network::ServerEventHandler
{
public:
    void OnReceiveData(Network::ServerEventData data) override
    {
        // Only datagrams starting with 'B' block, so the later 'x' datagrams pass straight
        // through.
        if (data.data[0] != 'B')
        {
            return;
        }
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        // Sets held_, wakes WaitHeld, then keeps its receive thread until Release.
        changed_.wait(lock, [&] { return released_; });
    }

    bool WaitHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return held_; });
    }

    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

TEST(Server, ASlowReceiverDoesNotStopReception)
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    Blocker blocker;
    Recorder recorder;
    server->AddHandler(&blocker);
    server->AddHandler(&recorder);
    Peer peer;
    // The 'B' datagram parks one receive thread inside the blocker.
    peer.SendTo(server->GetBindingPort(), std::vector<char>(30, 'B'));
    ASSERT_TRUE(blocker.WaitHeld());
    for (std::size_t i = 0; i < 10; ++i)
    {
        peer.SendTo(server->GetBindingPort(), std::vector<char>(30, 'x'));
    }
    // All ten datagrams arrive while that thread is held, so the other receive threads keep going.
    EXPECT_TRUE(recorder.WaitFor(10));
    blocker.Release();
    // The held 'B' datagram reaches the recorder only once the blocker lets it go, making eleven.
    EXPECT_TRUE(recorder.WaitFor(11));
    server->RemoveHandler(&blocker);
    server->RemoveHandler(&recorder);
}

TEST(Server, SendsUnicastAndReplies)
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    Peer peer;
    std::vector<char> const first{1, 2, 3, 4};
    std::vector<char> const second{5, 6};
    // SendPacket takes the address in host byte order, while SendReply takes an endpoint object.
    EXPECT_TRUE(server->SendPacket(Loopback, peer.Port(), first.data(), first.size()));
    auto to = std::make_shared<Network::UdpEndpoint>(asio::ip::make_address_v4("127.0.0.1"), peer.Port());
    EXPECT_TRUE(server->SendReply(to, second.data(), second.size()));

    for (auto const& expected : {first, second})
    {
        std::vector<char> buffer(100);
        udp::endpoint sender;
        auto const n = peer.Socket().receive_from(asio::buffer(buffer), sender);
        buffer.resize(n);
        EXPECT_EQ(buffer, expected);
        // Both datagrams leave from the server's bound port.
        EXPECT_EQ(sender.port(), server->GetBindingPort());
    }
}

TEST(Server, RunsTimedFunctionsOnItsThreads)
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    // Far enough out that a loaded machine cannot run it before the cancel.
    auto const cancelled = server->AyncWaitFor(60'000, [] { ADD_FAILURE() << "cancelled wait ran"; });
    // Signals through done from a server thread once its 30 ms have passed.
    server->AyncWaitFor(30, [&] {
        std::lock_guard lock(mutex);
        ran = true;
        done.notify_all();
    });
    // CancelWait returns true for a wait not yet run, and that wait's failure must then never
    // fire.
    EXPECT_TRUE(server->CancelWait(cancelled));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 5s, [&] { return ran; }));
}

// Holds the server's context thread (which sends the copies made while the
// socket's buffer was full) in a timed function until released.
class ContextHold
{
public:
    explicit ContextHold(Network::Server& server)
    {
        // The lambda holds its own shared_ptr, so State lives on if the hold is destroyed first.
        server.AyncWaitFor(0, [state = state_] {
            std::unique_lock lock(state->mutex);
            state->entered = true;
            state->changed.notify_all();
            // Waits at most 5 s, so a hold that is never released does not stall the server for
            // good.
            state->changed.wait_for(lock, 5s, [&] { return state->released; });
        });
        std::unique_lock lock(state_->mutex);
        // On return, the context thread is surely inside the timed function.
        state_->changed.wait_for(lock, 5s, [this] { return state_->entered; });
    }
    // Leaving the scope releases the context thread.
    ~ContextHold() { Release(); }

    void Release()
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    // Shared with the timed function, which may outlive the hold.
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Every datagram finds the socket's buffer full and is copied for later.
Network::ServerSettings AlwaysFull(std::size_t maxFallbackSends)
{
    Network::ServerSettings settings;
    // maxFallbackSends limits how many copies may wait at once.
    settings.maxFallbackSends = maxFallbackSends;
    // Replaces the immediate send and always reports BufferFull, so every datagram becomes a copy.
    settings.immediateSend = [](int, char const*, std::size_t, sockaddr const*, std::size_t) {
        return Network::ImmediateSend::BufferFull;
    };
    return settings;
}

TEST(Server, CopiesForAFullSocketAreBoundedAndSentLater)
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017, AlwaysFull(2));
    Peer peer;
    std::vector<char> const bytes{7, 8, 9};
    {
        // The hold keeps the context thread busy, so the two copies cannot be sent and free their
        // places.
        ContextHold hold(*server);
        EXPECT_TRUE(server->SendPacket(Loopback, peer.Port(), bytes.data(), bytes.size()));
        EXPECT_TRUE(server->SendPacket(Loopback, peer.Port(), bytes.data(), bytes.size()));
        // Both copies wait: a third is refused like a send without a socket.
        EXPECT_FALSE(server->SendPacket(Loopback, peer.Port(), bytes.data(), bytes.size()));
        // A broadcast is refused too, so unicast and broadcast share the same limit.
        EXPECT_FALSE(server->SendBroadcast(bytes.data(), bytes.size()));
    }
    // After the hold ends, both copies go out, and the peer receives the same bytes twice.
    for (int i = 0; i < 2; ++i)
    {
        std::vector<char> buffer(100);
        udp::endpoint sender;
        buffer.resize(peer.Socket().receive_from(asio::buffer(buffer), sender));
        EXPECT_EQ(buffer, bytes);
    }
    // Once the context has passed the sent copies, their places are free.
    ContextHold(*server).Release();
    EXPECT_TRUE(server->SendPacket(Loopback, peer.Port(), bytes.data(), bytes.size()));
}

// A copy still waiting holds the socket; destroying the server with it queued
// must release it before the socket's context (AddressSanitizer watches).
TEST(Server, DestroyedWithACopyForAFullSocketQueued)
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017, AlwaysFull(4));
    Peer peer;
    std::vector<char> const bytes{1, 2, 3};
    // Kept in a unique_ptr so the releaser thread can reach it while server.reset() runs.
    auto hold = std::make_unique<ContextHold>(*server);
    EXPECT_TRUE(server->SendPacket(Loopback, peer.Port(), bytes.data(), bytes.size()));
    // Releases after 50 ms, while the server's destruction is under way, so the timed function
    // returns.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        hold->Release();
    });
    // Stops the context while the timed function still holds it, so the copy
    // is never run.
    server.reset();
    releaser.join();
}

std::string Hex(std::vector<char> const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes)
    {
        // The cast to unsigned keeps bytes above 127 from sign-extending, so b >> 4 stays within 0
        // to 15.
        auto const b = static_cast<unsigned char>(c);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Builds a zeroed message of size bytes with a command header copied to its start, then marks it
// valid and adds a checksum.
Vell::Message Request(std::uint64_t hostId, std::uint64_t frameId, std::uint16_t command,
                      std::uint32_t messageId, std::size_t size)
{
    Vell::Message message;
    message.buffer.assign(size, 0);
    MSG_CmdHdr header{};
    Vell::SetSourceId(header, hostId);
    Vell::SetDestinationId(header, frameId);
    header.sourceClass = 6;
    header.destinationClass = 2;
    header.length = static_cast<std::uint16_t>(size);
    header.command = command;
    header.messageId = messageId;
    // The header overwrites the first sizeof header bytes, so size must be at least that large.
    std::memcpy(message.buffer.data(), &header, sizeof header);
    message.valid = true;
    // Runs after the header is in place, so the checksum covers it.
    message.GenerateChecksum();
    return message;
}

TEST(ServerWithFakeAmp, ABroadcastFromLoopbackReachesTheFakeAndItsAnswerComesBack)
{
    constexpr std::uint64_t FrameId = 0x0000000100000002ull;
    constexpr std::uint64_t HostId = 0x0000123400005678ull;
    Testing::FakeAmpProcess fake("--frame 0x100000002@127.0.0.2 --count 2 --timeout 20");
    // The fake prints READY first, so the server sends only once the fake is listening, and after
    // that one JSON line per datagram it receives.
    ASSERT_EQ(fake.ReadLine(), "READY");

    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    Recorder recorder;
    server->AddHandler(&recorder);

    // A heartbeat-like broadcast: to 255.255.255.255 at the transmit port.
    auto heartbeat = Request(HostId, Vell::AllFramesId, 12, 77, 100);
    ASSERT_TRUE(server->SendBroadcast(heartbeat.buffer.data(), heartbeat.buffer.size()));
    auto const first = nlohmann::json::parse(fake.ReadLine());
    EXPECT_EQ(first.at("where"), "broadcast");
    // The sender field shows the broadcast left from the server's bound port.
    EXPECT_EQ(first.at("sender"), "127.0.0.1:" + std::to_string(server->GetBindingPort()));
    EXPECT_EQ(first.at("hex"), Hex(heartbeat.buffer));

    // A unicast request to the frame's own address is acknowledged.
    auto request = Request(HostId, FrameId, 7, 0x1234, 36);
    ASSERT_TRUE(server->SendPacket(0x7F000002, 6017, request.buffer.data(), request.buffer.size()));
    auto const second = nlohmann::json::parse(fake.ReadLine());
    EXPECT_EQ(second.at("where"), "127.0.0.2");
    EXPECT_EQ(second.at("hex"), Hex(request.buffer));

    // The fake's answer comes back to the server, and the recorder sees it.
    ASSERT_TRUE(recorder.WaitFor(1));
    auto const answer = recorder.Datagrams().at(0);
    EXPECT_EQ(answer.address, 0x7F000002u);
    EXPECT_EQ(answer.port, 6017);
    ASSERT_EQ(answer.bytes.size(), 36u);
    auto const header = Vell::ReadHeader(answer.bytes.data());
    EXPECT_EQ(Vell::GetSourceId(header), FrameId);
    EXPECT_EQ(Vell::GetDestinationId(header), HostId);
    EXPECT_EQ(header.command, 2);
    EXPECT_EQ(header.messageId, 0x1234u);
    std::uint32_t value = 0;
    // Reads the four bytes at offset 28, where the fake puts 0xFFFFFFFE when it acknowledges
    // command 7.
    std::memcpy(&value, answer.bytes.data() + 28, 4);
    EXPECT_EQ(value, 0xFFFFFFFEu);
    std::uint32_t checksum = 0;
    // The last four bytes hold the checksum, which must equal ComputeChecksum over the whole
    // answer.
    std::memcpy(&checksum, answer.bytes.data() + answer.bytes.size() - 4, 4);
    EXPECT_EQ(checksum, Vell::ComputeChecksum(answer.bytes.data(), answer.bytes.size()));

    server->RemoveHandler(&recorder);
    // The fake process must close with status 0.
    EXPECT_EQ(fake.Close(), 0);
}
} // namespace
