// Per-datagram cost of the device protocol's message handling, the round trip
// of Network::Server on loopback against a plain Asio UDP echo, and the network
// facade's requests per second to 1, 16 and 64 frames that answer at once
// (frames on 127.0.0.2 and up), against the plain ping-pong and against the
// most a bare host socket gets from the same frames on the same cores; the
// facade and its references are measured in interleaved rounds and compared
// by their medians; and what one frame answering every request 300 ms late
// costs in datagrams per request and requests completed per second, beside
// the same frame answering at once.
//
// Run in a private network namespace:
//   unshare -n sh -c 'ip link set lo up && ./VellNetBench'

#include <Network/Server.h>
#include <Vell/VellNetwork.h>
#include <Vell/Message.h>
#include <Vell/MessageHeader.h>
#include <Vell/MessageId.h>
#include <Vell/NetworkType.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <benchmark/benchmark.h>

#include "FrameWire.h"
#include "LoopbackPeers.h"
#include "Median.h"
#include "RunTimesReporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace asio = boost::asio;
using asio::ip::udp;
using Bench::PingClient;
using Bench::PlainEcho;
using Bench::Responders;

constexpr std::uint64_t HostId = 0x0001234500006789ull;
constexpr std::uint64_t FrameId = 0x0000000100000002ull;

// Build a request the way the typed builders do: zero-filled buffer of the
// record size, header, fresh id, then the checksum.
void BM_BuildHeaderAndChecksum(benchmark::State& state)
{
    auto const size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state)
    {
        Vell::Message message;
        message.buffer.assign(size, 0);
        MSG_CmdHdr header{};
        Vell::SetSourceId(header, HostId);
        Vell::SetDestinationId(header, FrameId);
        header.sourceClass = 6;
        header.destinationClass = 2;
        header.length = static_cast<std::uint16_t>(size);
        header.command = 7;
        header.messageId = Vell::GenerateMessageId();
        std::memcpy(message.buffer.data(), &header, sizeof header);
        message.valid = true;
        message.GenerateChecksum();
        benchmark::DoNotOptimize(message.buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns/datagram"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildHeaderAndChecksum)->Arg(36)->Arg(100)->Arg(436);

// What the receive path does with every datagram before it is matched:
// length check, header normalisation in place, validity for the network type.
void BM_ReceiveValidation(benchmark::State& state)
{
    auto const size = static_cast<std::size_t>(state.range(0));
    Vell::AnyNetworkType const type{Vell::NetworkType::DynamicPortMode};
    std::vector<char> datagram(size, 0);
    MSG_CmdHdr header{};
    Vell::SetSourceId(header, FrameId);
    header.sourceClass = 0x4002;
    header.length = static_cast<std::uint16_t>(size);
    header.command = 116;
    std::memcpy(datagram.data(), &header, sizeof header);
    std::size_t valid = 0;
    for (auto _ : state)
    {
        if (datagram.size() >= Vell::HeaderSize)
        {
            auto* received = reinterpret_cast<MSG_CmdHdr*>(datagram.data());
            type.ProcessMessage(*received);
            valid += type.IsDataValidMessage(datagram.data(), datagram.size(), false) ? 1 : 0;
        }
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns/datagram"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiveValidation)->Arg(36)->Arg(164);

// Wrapping a received datagram for callers (copy and length check).
void BM_WrapReceivedCommand(benchmark::State& state)
{
    std::vector<char> datagram(164, 0);
    datagram[20] = static_cast<char>(164);
    for (auto _ : state)
    {
        Vell::Command<MSG_CmdHdr> command(datagram.data(), datagram.size());
        benchmark::DoNotOptimize(command.valid);
    }
    state.counters["ns/datagram"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WrapReceivedCommand);

// --- loopback ping-pong ------------------------------------------------------

void PingPong(benchmark::State& state, std::uint16_t port)
{
    PingClient client(port);
    for (auto _ : state)
    {
        client.RoundTrip();
    }
    state.counters["round trips"] = static_cast<double>(state.iterations());
}

// Echoes through the server's own send path, as the frame table answers.
class Echo : public Network::ServerEventHandler
{
public:
    explicit Echo(Network::Server& server) : server_(server) {}
    void OnReceiveData(Network::ServerEventData data) override
    {
        server_.SendPacket(data.address, data.port, data.data, data.length);
    }

private:
    Network::Server& server_;
};

void BM_PingPong_NetworkServer(benchmark::State& state)
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    Echo echo(*server);
    server->AddHandler(&echo);
    PingPong(state, server->GetBindingPort());
    server->RemoveHandler(&echo);
}
BENCHMARK(BM_PingPong_NetworkServer)->UseRealTime()->MinTime(2.0);

// The same plain echo with the server's shape: one receive chain per thread,
// as many threads as Network::Server runs. Shows what the thread pool itself
// costs on the round trip.
class PoolEcho
{
public:
    PoolEcho() : socket_(context_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        auto const n = Network::Server::ReceiveThreadCount(std::thread::hardware_concurrency());
        slots_.resize(n);
        for (auto& slot : slots_)
        {
            Receive(slot);
        }
        for (std::size_t i = 0; i < n; ++i)
        {
            threads_.emplace_back([this] { context_.run(); });
        }
    }

    ~PoolEcho()
    {
        context_.stop();
        for (auto& thread : threads_)
        {
            thread.join();
        }
    }

    std::uint16_t Port() const { return socket_.local_endpoint().port(); }

private:
    struct Slot
    {
        std::array<char, 4096> buffer{};
        udp::endpoint sender;
    };

    void Receive(Slot& slot)
    {
        socket_.async_receive_from(asio::buffer(slot.buffer), slot.sender,
                                   [this, &slot](boost::system::error_code const& error, std::size_t n) {
                                       if (error)
                                       {
                                           return;
                                       }
                                       boost::system::error_code ignored;
                                       socket_.send_to(asio::buffer(slot.buffer.data(), n), slot.sender, 0,
                                                       ignored);
                                       Receive(slot);
                                   });
    }

    asio::io_context context_;
    udp::socket socket_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
};

void BM_PingPong_PoolAsioEcho(benchmark::State& state)
{
    PoolEcho echo;
    PingPong(state, echo.Port());
}
BENCHMARK(BM_PingPong_PoolAsioEcho)->UseRealTime()->MinTime(2.0);

void BM_PingPong_PlainAsioEcho(benchmark::State& state)
{
    PlainEcho echo;
    PingPong(state, echo.Port());
}
BENCHMARK(BM_PingPong_PlainAsioEcho)->UseRealTime()->MinTime(2.0);

// Round trips of `count` pings against one echo, in nanoseconds each.
double RoundTripNs(std::uint16_t port, int count)
{
    PingClient client(port);
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
    {
        client.RoundTrip();
    }
    std::chrono::duration<double, std::nano> const elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / count;
}

// The two echoes measured in alternating rounds, so that a change of machine
// load hits both alike; the medians of the rounds are compared.
void PrintInterleavedRatio()
{
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    Echo echo(*server);
    server->AddHandler(&echo);
    PlainEcho plain;
    PoolEcho pool;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> pooled;
    for (int round = 0; round < 21; ++round)
    {
        ours.push_back(RoundTripNs(server->GetBindingPort(), 2000));
        theirs.push_back(RoundTripNs(plain.Port(), 2000));
        pooled.push_back(RoundTripNs(pool.Port(), 2000));
    }
    server->RemoveHandler(&echo);
    auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    double const a = median(ours);
    double const b = median(theirs);
    double const c = median(pooled);
    std::printf("Interleaved round trip (median of 21 x 2000): Network::Server %.0f ns, plain Asio echo %.0f ns, "
                "ratio %.2f (target <= 1.50); Asio echo with the server's %zu threads %.0f ns, ratio %.2f\n",
                a, b, a / b, server->GetThreadCount(), c, a / c);
}

// --- the network facade against frames that answer at once --------------------

// A UDP socket bound to the address (host byte order) and port (0: any),
// whose receives give up after 100 ms; -1 when it cannot be bound.
int BoundSocket(std::uint32_t address, std::uint16_t port)
{
    int const socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    bound.sin_addr.s_addr = htonl(address);
    timeval wait{0, 100000};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0)
    {
        ::close(socket);
        return -1;
    }
    return socket;
}

// The least any host can do against the same frames: one socket on 127.0.0.1
// with as many blocking receive threads as Network::Server runs, every reply
// answered at once by that frame's next request, so each frame has one request
// outstanding as stop-and-wait allows. No registry, no matching, no time-outs.
// With hand-off threads the next request is first handed to that many sending
// threads, as the congestion controller hands every send to its pool. What the
// facade falls short of this is its own cost; the rest is the machine's.
class FloorHost
{
public:
    explicit FloorHost(std::size_t handOffThreads) : handOffThreads_(handOffThreads)
    {
        socket_ = BoundSocket(0x7F000001u, 0);
        if (socket_ < 0)
        {
            std::fprintf(stderr, "cannot bind the floor's host socket\n");
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        request_.assign(32, 0);
        FrameWire::Put(request_, 24, 1, 4);
    }

    ~FloorHost() { ::close(socket_); }

    std::uint16_t Port() const { return port_; }

    // Round trips per second to `frameCount` responders over `seconds`.
    double RequestsPerSecond(int frameCount, double seconds)
    {
        std::array<char, 4096> in{};
        // The frames' introductions are not replies.
        while (::recv(socket_, in.data(), in.size(), MSG_DONTWAIT) > 0)
        {
        }
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < handOffThreads_; ++i)
        {
            threads.emplace_back([this] { SendHandedOff(); });
        }
        auto const receivers = Network::Server::ReceiveThreadCount(std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < receivers; ++i)
        {
            threads.emplace_back([this] { Receive(); });
        }
        for (int i = 0; i < frameCount; ++i)
        {
            sockaddr_in frame{};
            frame.sin_family = AF_INET;
            frame.sin_port = htons(6017);
            frame.sin_addr.s_addr = htonl(0x7F000002u + static_cast<std::uint32_t>(i));
            SendTo(frame);
        }
        auto const start = std::chrono::steady_clock::now();
        auto const before = done_.load();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        auto const completed = done_.load() - before;
        std::chrono::duration<double> const elapsed = std::chrono::steady_clock::now() - start;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        wake_.notify_all();
        for (auto& thread : threads)
        {
            thread.join();
        }
        return static_cast<double>(completed) / elapsed.count();
    }

private:
    void Receive()
    {
        std::array<char, 4096> in{};
        while (running_)
        {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            if (::recvfrom(socket_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength) <= 0)
            {
                continue;
            }
            ++done_;
            if (handOffThreads_ == 0)
            {
                SendTo(from);
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                handedOff_.push_back(from);
            }
            wake_.notify_one();
        }
    }

    void SendHandedOff()
    {
        std::unique_lock lock(mutex_);
        while (true)
        {
            wake_.wait(lock, [this] { return !running_ || !handedOff_.empty(); });
            if (!running_)
            {
                return;
            }
            auto const to = handedOff_.front();
            handedOff_.pop_front();
            lock.unlock();
            SendTo(to);
            lock.lock();
        }
    }

    void SendTo(sockaddr_in const& to)
    {
        ::sendto(socket_, request_.data(), request_.size(), 0, reinterpret_cast<sockaddr const*>(&to), sizeof to);
    }

    std::size_t const handOffThreads_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    FrameWire::Bytes request_;
    std::atomic<bool> running_{true};
    std::atomic<std::uint64_t> done_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<sockaddr_in> handedOff_;
};

double FloorRequestsPerSecond(int frameCount, std::size_t handOffThreads, double seconds)
{
    FloorHost host(handOffThreads);
    Responders responders(frameCount, host.Port());
    return host.RequestsPerSecond(frameCount, seconds);
}

// Completed requests per second through SendMessageWithCallback to `frames`
// frames, each kept busy with two requests queued, for `seconds`.
double FacadeRequestsPerSecond(int frameCount, double seconds)
{
    Vell::AnyNetworkType const type{Vell::NetworkType::DynamicPortMode};
    auto network = std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"));
    Responders responders(frameCount, network->GetBindingPort());
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (network->GetFrameIds().size() < responders.Frames().size() &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (network->GetFrameIds().size() < responders.Frames().size())
    {
        std::fprintf(stderr, "frames not learned\n");
        return 0;
    }

    std::atomic<bool> measuring{true};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::function<void(std::uint64_t)> sendOne;
    auto callback = [&](std::uint64_t frame, char const*, std::size_t, Vell::ErrorCode code) {
        if (code != Vell::ErrorCode::Ok)
        {
            ++failed;
            return;
        }
        ++done;
        if (measuring)
        {
            sendOne(frame);
        }
    };
    sendOne = [&](std::uint64_t frame) {
        Vell::Command<MSG_CmdHdr> request(*network, frame, 7, 32);
        network->SendMessageWithCallback(frame, request, callback, nullptr);
    };
    auto const start = std::chrono::steady_clock::now();
    for (auto frame : responders.Frames())
    {
        sendOne(frame);
        sendOne(frame);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    measuring = false;
    std::chrono::duration<double> const elapsed = std::chrono::steady_clock::now() - start;
    auto const completed = done.load();
    // Let the last requests end before the network goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    network.reset();
    if (failed != 0)
    {
        std::fprintf(stderr, "%d frames: %llu requests failed\n", frameCount,
                     static_cast<unsigned long long>(failed.load()));
    }
    return static_cast<double>(completed) / elapsed.count();
}

// The facade's figures and their references, each measured once per round
// for `window` seconds, in rounds that alternate their order (forward, then
// backward), so that a change of machine load during the run hits all of
// them alike; each figure is the median of its rounds, and every ratio is
// taken between medians.
void PrintFacadeRates()
{
    constexpr int Rounds = 7;
    constexpr double Window = 0.6;
    auto const pool = Vell::CongestionController::ThreadCount;
    struct Figure
    {
        char const* name;
        std::function<double()> measure;
        std::vector<double> rounds;
        double median = 0;
    };
    std::vector<Figure> figures = {
        {"ping-pong", [] { return 1e9 / RoundTripNs(PlainEcho().Port(), 10000); }, {}},
        {"facade 1", [] { return FacadeRequestsPerSecond(1, Window); }, {}},
        {"facade 16", [] { return FacadeRequestsPerSecond(16, Window); }, {}},
        {"facade 64", [] { return FacadeRequestsPerSecond(64, Window); }, {}},
        {"bare 1", [] { return FloorRequestsPerSecond(1, 0, Window); }, {}},
        {"bare 64", [] { return FloorRequestsPerSecond(64, 0, Window); }, {}},
        {"hand-off 1", [pool] { return FloorRequestsPerSecond(1, pool, Window); }, {}},
        {"hand-off 64", [pool] { return FloorRequestsPerSecond(64, pool, Window); }, {}},
    };
    for (int round = 0; round < Rounds; ++round)
    {
        for (std::size_t i = 0; i < figures.size(); ++i)
        {
            auto& figure = figures[round % 2 == 0 ? i : figures.size() - 1 - i];
            figure.rounds.push_back(figure.measure());
        }
    }
    for (auto& figure : figures)
    {
        figure.median = Bench::Median(figure.rounds);
    }
    auto const rate = [&](std::size_t i) { return figures[i].median; };
    double const pingPong = rate(0);
    double const one = rate(1);
    double const sixteen = rate(2);
    double const sixtyFour = rate(3);
    double const floorOne = rate(4);
    double const floorSixtyFour = rate(5);
    double const handOffOne = rate(6);
    double const handOffSixtyFour = rate(7);
    std::printf("Facade and floors: medians of %d interleaved rounds of %.1f s each\n", Rounds, Window);
    std::printf("Plain UDP ping-pong: %.0f round trips/s\n", pingPong);
    std::printf("Facade, 1 frame: %.0f requests/s, ratio to ping-pong %.2f (target >= 0.50)\n", one, one / pingPong);
    std::printf("Facade, 16 frames: %.0f requests/s, %.1f x one frame\n", sixteen, sixteen / one);
    std::printf("Facade, 64 frames: %.0f requests/s, %.1f x one frame (target >= 20)\n", sixtyFour,
                sixtyFour / one);
    std::printf("Floor, plain host socket answering at once: 1 frame %.0f/s (ratio to ping-pong %.2f), 64 frames "
                "%.0f/s, %.1f x\n",
                floorOne, floorOne / pingPong, floorSixtyFour, floorSixtyFour / floorOne);
    std::printf("Floor, handing each send to %zu sending threads: 1 frame %.0f/s (ratio to ping-pong %.2f), 64 "
                "frames %.0f/s, %.1f x\n",
                pool, handOffOne, handOffOne / pingPong, handOffSixtyFour, handOffSixtyFour / handOffOne);
    std::printf("Facade against the hand-off floor: 1 frame %.2f, 64 frames %.2f (target >= 0.80)\n",
                one / handOffOne, sixtyFour / handOffSixtyFour);
    std::printf("Facade against the plain host socket: 1 frame %.2f, 64 frames %.2f\n", one / floorOne,
                sixtyFour / floorSixtyFour);
    for (auto const& figure : figures)
    {
        std::printf("  %-12s rounds:", figure.name);
        for (auto const value : figure.rounds)
        {
            std::printf(" %.0f", value);
        }
        std::printf("\n");
    }
}

// --- a frame that answers late -------------------------------------------------------

// What a device update asks of one amplifier, through the facade: a caller
// blocked on one acknowledged request after another (the update's blocking
// reads), beside requests with a callback, LateCallbackRequests of them
// queued at any time (its items' transfers). The frame answers every copy of
// every request `delay` after it arrived. Every queued send ends, so each
// one the window started counts once: completed (acknowledged) or failed.
struct LateFigures
{
    double datagramsPerRequest = 0;
    double completedPerSecond = 0;
    double failedPerSecond = 0;
};

constexpr int LateCallbackRequests = 4;

// Counts the requests the host repeats to one frame by broadcast (a blocking
// request without a valid reply is sent once more that way): they reach no
// frame's own socket.
class BroadcastRequests
{
public:
    explicit BroadcastRequests(std::uint64_t frame) : frame_(frame)
    {
        socket_ = BoundSocket(INADDR_BROADCAST, 6017);
        if (socket_ < 0)
        {
            std::fprintf(stderr, "cannot bind 255.255.255.255:6017; broadcast repetitions are not counted\n");
        }
        thread_ = std::thread([this] { Count(); });
    }

    ~BroadcastRequests()
    {
        running_ = false;
        thread_.join();
        ::close(socket_);
    }

    BroadcastRequests(BroadcastRequests const&) = delete;
    BroadcastRequests& operator=(BroadcastRequests const&) = delete;

    std::uint64_t Received() const { return received_; }

private:
    void Count()
    {
        std::array<char, 4096> in{};
        while (running_ && socket_ >= 0)
        {
            auto const n = ::recv(socket_, in.data(), in.size(), 0);
            if (n < 28)
            {
                continue;
            }
            FrameWire::Bytes const datagram(in.data(), in.data() + n);
            auto const destination = (FrameWire::Get(datagram, 8, 4) << 32) | FrameWire::Get(datagram, 12, 4);
            if (destination == frame_ && FrameWire::Get(datagram, 24, 4) != 0)
            {
                ++received_;
            }
        }
    }

    std::uint64_t const frame_;
    int socket_ = -1;
    std::atomic<bool> running_{true};
    std::atomic<std::uint64_t> received_{0};
    std::thread thread_;
};

LateFigures LateAnswerTraffic(std::chrono::milliseconds delay, double seconds)
{
    Vell::AnyNetworkType const type{Vell::NetworkType::DynamicPortMode};
    auto network = std::make_shared<Vell::VellNetwork>(type, std::string("127.0.0.1"));
    Responders responders(1, network->GetBindingPort(), {.delay = delay});
    auto const frame = responders.Frames().front();
    auto const learned = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (network->GetFrameIds().empty() && std::chrono::steady_clock::now() < learned)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (network->GetFrameIds().empty())
    {
        std::fprintf(stderr, "frame not learned\n");
        return {};
    }

    std::atomic<bool> measuring{true};
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> completed{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<int> open{0};
    std::function<void()> sendOne;
    auto const callback = [&](std::uint64_t, char const*, std::size_t, Vell::ErrorCode code) {
        ++(code == Vell::ErrorCode::Ok ? completed : failed);
        if (measuring)
        {
            sendOne();
        }
        --open;
    };
    sendOne = [&] {
        Vell::Command<MSG_CmdHdr> request(*network, frame, 7, 32);
        ++open;
        if (network->SendMessageWithCallback(frame, request, callback, nullptr))
        {
            ++started;
            return;
        }
        --open;
    };
    BroadcastRequests broadcasts(frame);
    auto const receivedBefore = responders.Received();
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < LateCallbackRequests; ++i)
    {
        sendOne();
    }
    std::thread blocked([&] {
        while (measuring)
        {
            Vell::Command<MSG_CmdHdr> request(*network, frame, 7, 32);
            ++started;
            ++(network->SendMessageGetAck(frame, request, nullptr) ? completed : failed);
        }
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    measuring = false;
    blocked.join();
    // The requests still queued end (each within its attempts) before the
    // figures are taken.
    auto const drained = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (open > 0 && std::chrono::steady_clock::now() < drained)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::chrono::duration<double> const elapsed = std::chrono::steady_clock::now() - start;
    network.reset();
    auto const received = responders.Received() - receivedBefore + broadcasts.Received();
    LateFigures figures;
    figures.datagramsPerRequest = static_cast<double>(received) / static_cast<double>(std::max<std::uint64_t>(1, started));
    figures.completedPerSecond = static_cast<double>(completed) / elapsed.count();
    figures.failedPerSecond = static_cast<double>(failed) / elapsed.count();
    return figures;
}

void PrintLateAnswers()
{
    constexpr double Window = 10.0;
    std::printf("One frame answering late (a blocked caller's requests one after another, beside %d with a callback "
                "queued at any time), %.0f s each: datagrams sent per request (by broadcast too), requests completed "
                "and failed per second\n",
                LateCallbackRequests, Window);
    for (auto const delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)})
    {
        auto const figures = LateAnswerTraffic(delay, Window);
        std::printf("  answers %4lld ms late: %.2f datagrams per request, %.1f completed/s, %.1f failed/s\n",
                    static_cast<long long>(delay.count()), figures.datagramsPerRequest, figures.completedPerSecond,
                    figures.failedPerSecond);
    }
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Bench::RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto const ours = reporter.times.find("BM_PingPong_NetworkServer/min_time:2.000/real_time");
    auto const plain = reporter.times.find("BM_PingPong_PlainAsioEcho/min_time:2.000/real_time");
    if (ours != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
    {
        std::printf("Round trip (sequential runs, load-sensitive): Network::Server %.0f ns, plain Asio echo %.0f ns, ratio %.2f\n",
                    ours->second, plain->second, ours->second / plain->second);
    }
    auto const filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "." || filter == "all" || filter.find("PingPong") != std::string::npos)
    {
        PrintInterleavedRatio();
    }
    if (filter.empty() || filter == "." || filter == "all" || filter.find("Facade") != std::string::npos)
    {
        PrintFacadeRates();
    }
    if (filter.empty() || filter == "." || filter == "all" || filter.find("Late") != std::string::npos)
    {
        PrintLateAnswers();
    }
    benchmark::Shutdown();
    return 0;
}
