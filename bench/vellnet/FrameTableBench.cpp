// Per-datagram cost of the frame table: an unchanged identification, a meter
// broadcast handed to the event thread, and a request whose reply arrives
// inside the send (registration, matching and the callback). No socket.

#include <Network/IServer.h>
#include <Vell/FrameList.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr std::uint64_t HostId = 0x0001234500006789ull;
constexpr std::uint64_t FrameId = 0x0000000100000002ull;

// Builds a zero-filled datagram of `size` bytes whose header names FrameId as the source and
// HostId as the destination, with the length field equal to `size`. The header is copied in whole,
// so `size` must be at least sizeof(MSG_CmdHdr).
std::vector<char> Datagram(std::uint16_t command, std::size_t size, std::uint32_t messageId = 0)
{
    std::vector<char> bytes(size, 0);
    MSG_CmdHdr header{};
    Vell::SetSourceId(header, FrameId);
    Vell::SetDestinationId(header, HostId);
    header.sourceClass = 2;
    header.length = static_cast<std::uint16_t>(size);
    header.command = command;
    header.messageId = messageId;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// Answers every unicast request at once, inside the send.
class EchoServer : public Network::IServer
{
public:
    bool SendPacket(std::uint32_t, std::uint16_t, char const* data, std::size_t length) override
    {
        // Shorter sends skip the copy but still get the reply.
        if (length >= sizeof(MSG_CmdHdr))
        {
            // Bytes 24 to 27 carry the request's message ID, which the benchmark writes there.
            // Copying them into the reply lets the table match it to the pending request.
            std::memcpy(reply.data() + 24, data + 24, 4);
        }
        // The reply is fed back synchronously, before SendPacket returns, so the callback runs
        // inside the send. `table` must be set first.
        table->OnReceiveData({reply.data(), reply.size(), 0x7F000002, 6017});
        return true;
    }
    bool SendBroadcast(char const*, std::size_t) override { return true; }
    std::uint32_t GetBindingAddress() const override { return 0x7F000001; }
    std::uint16_t GetBindingPort() const override { return 40000; }
    std::uint32_t AyncWaitFor(std::uint32_t, std::function<void()>) override { return 0; }
    bool CancelWait(std::uint32_t) override { return false; }

    Vell::FrameList* table = nullptr;
    // A 36-byte command-2 datagram from FrameId, reused for every reply with only its ID bytes
    // changed.
    std::vector<char> reply = Datagram(2, 36);
};

void BM_UnchangedIdentification(benchmark::State& state)
{
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    EchoServer server;
    Vell::FrameList table(type, HostId, server);
    auto ident = Datagram(4, 100);
    ident[36] = 24; // items
    // Delivers the identification once before timing, so every timed call sees the same
    // identification again.
    table.OnReceiveData({ident.data(), ident.size(), 0x7F000002, 6017});
    for (auto _ : state)
    {
        table.OnReceiveData({ident.data(), ident.size(), 0x7F000002, 6017});
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnchangedIdentification);

void BM_MeterBroadcastToSubscriber(benchmark::State& state)
{
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    EchoServer server;
    Vell::FrameList table(type, HostId, server);
    // Keeping the token for the whole run keeps the subscriber registered while datagrams arrive.
    auto token = table.ModuleTopLevel.Subscribe(
        [](std::uint64_t, std::shared_ptr<MSG_BroadcastTopLevel> const& record) { benchmark::DoNotOptimize(record.get()); });
    auto const meter = Datagram(116, 156);
    for (auto _ : state)
    {
        table.OnReceiveData({meter.data(), meter.size(), 0x7F000002, 6017});
    }
    // Every record reaches the subscriber before the time stops.
    while (table.GetMeterMessageQueueSize() != 0)
    {
        std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is used because the records are delivered on another thread.
BENCHMARK(BM_MeterBroadcastToSubscriber)->UseRealTime();

void BM_RequestWithImmediateReply(benchmark::State& state)
{
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    EchoServer server;
    Vell::FrameList table(type, HostId, server);
    // Without this link the echo would have no table to hand its reply to.
    server.table = &table;
    Vell::Message request;
    request.buffer = Datagram(7, 32);
    // A request names the frame it goes to; the table claims only replies from that ID.
    MSG_CmdHdr header{};
    std::memcpy(&header, request.buffer.data(), sizeof header);
    Vell::SetSourceId(header, HostId);
    Vell::SetDestinationId(header, FrameId);
    std::memcpy(request.buffer.data(), &header, sizeof header);
    request.valid = true;
    std::uint32_t id = 1;
    std::size_t answered = 0;
    for (auto _ : state)
    {
        // Each iteration stamps a new ID (1, 2, 3, …), which the echo copies back, so every reply
        // matches exactly one pending request.
        std::memcpy(request.buffer.data() + 24, &id, 4);
        ++id;
        table.SendMessageToFrame({FrameId, 0x7F000002, false}, request, 125,
                                 [&answered](char const*, std::size_t, Vell::ErrorCode) { ++answered; });
    }
    // Each reply arrives inside its send, so after the loop `answered` must equal the iteration
    // count. A shortfall marks the run as an error.
    if (answered != static_cast<std::size_t>(state.iterations()))
    {
        state.SkipWithError("a reply was lost");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestWithImmediateReply);
} // namespace

BENCHMARK_MAIN();
