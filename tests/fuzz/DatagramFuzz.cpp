// Datagrams as the network delivers them: the header and checksum readers and
// the frame table (identifications, data, monitor, top-level meter, selection
// and status broadcasts, replies to a waiting request).
//
// Input: a sequence of datagrams, each as a two-byte little-endian length (cut
// to what is left), one byte that picks the sender among four loopback
// addresses, then the bytes. Before them the table knows one frame
// (KnownFrame) and a request to it waits for its reply (message id RequestId).
//
// Invariants: the checksum reader agrees with the writer; a received datagram
// is a valid command exactly when it is complete, and then holds exactly the
// datagram; a datagram shorter than a header leaves the table as it was; the
// table holds no more frames than identifications arrived, and every frame it
// lists is the frame it gives for that ID; the request's callback runs exactly
// once; the heap an input holds is bounded.

#include "FuzzCheck.h"

#include "FrameWire.h"

#include <Vell/FrameList.h>
#include <Vell/ManualClock.h>
#include <Vell/Message.h>
#include <Vell/MessageHeader.h>
#include <Vell/NetworkType.h>

#include <atomic>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace
{
constexpr std::uint64_t HostId = 0x0000AAAA0000BBBBull;
constexpr std::uint64_t KnownFrame = 0x0000000100000002ull;
constexpr std::uint32_t RequestId = 0x01020304;
constexpr std::uint32_t Senders[] = {0x7F000002, 0x7F000003, 0x7F000004, 0x7F000005};

using FrameKey = std::tuple<std::uint16_t, std::uint32_t, std::time_t, std::uint32_t, std::uint32_t, std::int64_t,
                            std::int64_t, std::uint32_t>;

std::map<std::uint64_t, FrameKey> Snapshot(Vell::FrameList const& table)
{
    std::map<std::uint64_t, FrameKey> frames;
    for (auto const id : table.GetFrameIds())
    {
        auto const f = table.GetFrame(id);
        TOLVO_FUZZ_CHECK(f.id == id);
        frames[id] = {f.frameClass, f.productType, f.lastReception, f.safeMode,
                      f.ipAddress,  f.identValue80, f.identValue84, f.selected};
    }
    return frames;
}

// The readers of one datagram on their own.
void CheckReaders(char const* data, std::size_t size)
{
    Vell::Command<MSG_CmdHdr> const command(data, size);
    TOLVO_FUZZ_CHECK(command.valid == Vell::IsCompleteMessage(data, size));
    if (command.valid)
    {
        TOLVO_FUZZ_CHECK(size >= Vell::HeaderSize);
        TOLVO_FUZZ_CHECK(command.buffer.size() == size && std::memcmp(command.buffer.data(), data, size) == 0);
        auto const length = Vell::GetSignedLength(Vell::ReadHeader(data));
        TOLVO_FUZZ_CHECK(length >= 0 && static_cast<std::size_t>(length) <= size);
    }
    else
    {
        TOLVO_FUZZ_CHECK(command.buffer.empty());
    }
    auto const checksum = Vell::ComputeChecksum(data, size);
    if (size >= Vell::HeaderSize)
    {
        Vell::Message written;
        written.buffer.assign(data, data + size);
        written.GenerateChecksum();
        std::uint32_t slot = 0;
        for (std::size_t i = 0; i < Vell::ChecksumSize; ++i)
        {
            slot |= std::uint32_t{static_cast<unsigned char>(written.buffer[size - 4 + i])} << (8 * i);
        }
        TOLVO_FUZZ_CHECK(slot == checksum);
        TOLVO_FUZZ_CHECK(std::memcmp(written.buffer.data(), data, size - 4) == 0);

        std::vector<int> changeTimes;
        std::vector<std::uint64_t> changers;
        int flags = 0;
        auto const header = Vell::ReadHeader(data);
        Vell::FrameList::GetBroadcastDirtyFlags(&header, data, size, changeTimes, changers, flags);
        TOLVO_FUZZ_CHECK(changeTimes.size() == changers.size());
        // At most 255 items per record.
        TOLVO_FUZZ_CHECK(changeTimes.size() <= 255 * (size / 100 + 1));
    }
    else
    {
        TOLVO_FUZZ_CHECK(checksum == 0);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    Fuzz::HeapBound const bound(size, 4 << 20, 64);
    Vell::ManualClock clock;
    Vell::AnyNetworkType networkType{Vell::NetworkType::DynamicPortMode};
    FrameWire::RecordingServer server;
    Vell::FrameList table(networkType, HostId, server, clock);

    auto const known = FrameWire::Identification(KnownFrame, {});
    table.OnReceiveData({known.data(), known.size(), Senders[0], 6017});
    Vell::Destination destination;
    TOLVO_FUZZ_CHECK(table.GetFrameDestination(KnownFrame, destination));
    std::atomic<int> callbacks{0};
    Vell::Message request;
    FrameWire::Header header;
    header.source = HostId;
    header.destination = KnownFrame;
    header.command = 100;
    header.messageId = RequestId;
    auto const requestBytes = FrameWire::Message(header, 36);
    request.buffer.assign(requestBytes.begin(), requestBytes.end());
    request.valid = true;
    request.GenerateChecksum();
    TOLVO_FUZZ_CHECK(table.SendMessageToFrame(destination, request, 1000,
                                              [&callbacks](char const*, std::size_t, Vell::ErrorCode) { ++callbacks; }));

    std::size_t identifications = 1;
    std::size_t at = 0;
    while (at + 3 <= size)
    {
        std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
        std::uint32_t const sender = Senders[data[at + 2] % 4];
        at += 3;
        length = std::min(length, size - at);
        auto const* datagram = reinterpret_cast<char const*>(data + at);
        at += length;

        CheckReaders(datagram, length);
        auto const before = Snapshot(table);
        if (length >= Vell::HeaderSize)
        {
            auto const type = Vell::ReadHeader(datagram).command;
            identifications += (type == 4 || type == 5) ? 1 + length / 100 : 0;
        }
        table.OnReceiveData({datagram, length, sender, 6017});
        auto const after = Snapshot(table);
        if (length < Vell::HeaderSize)
        {
            TOLVO_FUZZ_CHECK(after == before);
        }
        TOLVO_FUZZ_CHECK(after.size() <= identifications);
    }
    // Whatever is still waiting ends now, once.
    clock.Advance(std::chrono::seconds(2));
    table.TriggerTimeouts();
    table.Stop();
    TOLVO_FUZZ_CHECK(callbacks.load() == 1);
    return 0;
}
