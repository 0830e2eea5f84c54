/*
 * Builds protocol datagrams byte by byte at fixed offsets, apart from the library's structs, and
 * supplies a fake server for tests that open no socket. Put and Get handle little-endian fields of
 * any width. PutHeader writes the 28-byte header, and Message, Identification,
 * MultiIdentification, Selection and Reply add their payload fields on top of it. Header defaults
 * to the all-frames destination and source class 2, so each builder sets only what differs.
 * RecordingServer keeps every send under a mutex and can be told to fail sends or to answer at
 * once through onSend.
 */
#pragma once

// Datagrams of the frames, built byte by byte from the protocol's layouts (not
// from the library's structs), and a server stand-in that records what the
// library sends.

#include <Network/IServer.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace FrameWire
{
using Bytes = std::vector<char>;

// Writes the low `width` bytes of value, least significant first: Put(b, 0, 0x1234, 2) stores 0x34
// and then 0x12. bytes.at throws std::out_of_range when a field runs past the buffer; it never
// grows the buffer.
inline void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
    {
        bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Reads back what Put writes. Each byte goes through unsigned char, so a byte such as 0xFF is not
// sign-extended into the higher bits.
inline std::uint64_t Get(Bytes const& bytes, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
    {
        value |= std::uint64_t{static_cast<unsigned char>(bytes.at(offset + i))} << (8 * i);
    }
    return value;
}

struct Header
{
    std::uint64_t source = 0;
    // The message tests expect this same value for Vell::AllFramesId.
    std::uint64_t destination = 0xFFFFFFFEFFFFFFFDull;
    std::uint16_t sourceClass = 2;
    std::uint16_t destinationClass = 0;
    std::uint16_t length = 0;
    std::uint16_t command = 0;
    std::uint32_t messageId = 0;
};

inline void PutHeader(Bytes& bytes, std::size_t at, Header const& h)
{
    // 64-bit ids go on the wire high half first, each half little-endian, as the library's header
    // layout test also expects.
    Put(bytes, at + 0, h.source >> 32, 4);
    Put(bytes, at + 4, h.source & 0xFFFFFFFF, 4);
    Put(bytes, at + 8, h.destination >> 32, 4);
    Put(bytes, at + 12, h.destination & 0xFFFFFFFF, 4);
    Put(bytes, at + 16, h.sourceClass, 2);
    Put(bytes, at + 18, h.destinationClass, 2);
    Put(bytes, at + 20, h.length, 2);
    Put(bytes, at + 22, h.command, 2);
    Put(bytes, at + 24, h.messageId, 4);
}

// A plain message of `size` bytes (header length = size unless given).
inline Bytes Message(Header h, std::size_t size)
{
    // The buffer is zero-filled, so any field a builder does not write reads as zero.
    Bytes bytes(size, 0);
    // A length of 0 means "use the buffer size", so this helper cannot build an explicit zero
    // length. A nonzero length is kept even when it disagrees with size.
    if (h.length == 0)
    {
        h.length = static_cast<std::uint16_t>(size);
    }
    PutHeader(bytes, 0, h);
    return bytes;
}

// The fields of one 100-byte identification record.
struct Ident
{
    std::uint8_t itemCount = 0;
    std::uint16_t frameDirtyFlags = 0;
    std::uint64_t changer = 0;
    std::int32_t changeTimeEven = 0;
    std::int32_t changeTimeOdd = 0;
    std::uint32_t frameFlags = 0;
    std::uint8_t productType = 0;
    std::int32_t ident80 = 0;
    std::int32_t ident84 = 0;
};

inline void PutIdent(Bytes& bytes, std::size_t at, Ident const& r)
{
    // Offsets count from the start of the record. Gaps between the fields stay zero, and bytes 0
    // to 35 are left to the header.
    bytes.at(at + 36) = static_cast<char>(r.itemCount);
    Put(bytes, at + 38, r.frameDirtyFlags, 2);
    Put(bytes, at + 40, r.changer >> 32, 4);
    Put(bytes, at + 44, r.changer & 0xFFFFFFFF, 4);
    Put(bytes, at + 48, static_cast<std::uint32_t>(r.changeTimeEven), 4);
    Put(bytes, at + 60, static_cast<std::uint32_t>(r.changeTimeOdd), 4);
    Put(bytes, at + 64, r.frameFlags, 4);
    bytes.at(at + 72) = static_cast<char>(r.productType);
    Put(bytes, at + 80, static_cast<std::uint32_t>(r.ident80), 4);
    Put(bytes, at + 84, static_cast<std::uint32_t>(r.ident84), 4);
}

// Type 4: the record is the message.
inline Bytes Identification(std::uint64_t frame, Ident const& r, std::uint16_t sourceClass = 2)
{
    Header h;
    h.source = frame;
    h.sourceClass = sourceClass;
    h.command = 4;
    // No checksum is written here, so the last four bytes stay zero.
    Bytes bytes = Message(h, 100);
    PutIdent(bytes, 0, r);
    return bytes;
}

// Type 5: record count at 28, records from 32, checksum after them.
inline Bytes MultiIdentification(std::uint64_t frame, std::vector<Ident> const& records,
                                 std::size_t size = 0, int recordCount = -1)
{
    // The size is a 28-byte header, the count and padding up to 32, 100 bytes per record and a
    // 4-byte checksum, so two records give 236.
    std::size_t const natural = 32 + 100 * records.size() + 4;
    Header h;
    h.source = frame;
    h.command = 5;
    // A nonzero size overrides the natural size, so tests can build truncated or padded datagrams.
    Bytes bytes = Message(h, size != 0 ? size : natural);
    // A recordCount below zero means the real number of records. Any other value lets the count
    // disagree with the records actually written.
    Put(bytes, 28, static_cast<std::uint16_t>(recordCount < 0 ? records.size() : recordCount), 2);
    // Only records that fit completely are written. With size 150 and two records, only the first
    // record is written.
    for (std::size_t r = 0; r < records.size() && 32 + 100 * (r + 1) <= bytes.size(); ++r)
    {
        PutIdent(bytes, 32 + 100 * r, records[r]);
    }
    return bytes;
}

// Selection (type 115): the signed 16-bit state at 28.
inline Bytes Selection(std::uint64_t frame, std::int16_t value, std::size_t size = 36)
{
    Header h;
    h.source = frame;
    h.command = 115;
    h.length = static_cast<std::uint16_t>(size);
    Bytes bytes = Message(h, size);
    // A datagram under 30 bytes has no room for the state field, so the field is left out. The
    // cast keeps the two's complement bit pattern, so -1 is stored as 0xFFFF.
    if (size >= 30)
    {
        Put(bytes, 28, static_cast<std::uint16_t>(value), 2);
    }
    return bytes;
}

// A reply: from `frame` to the host, with the request's id.
inline Bytes Reply(std::uint64_t frame, std::uint32_t messageId, std::uint16_t command = 2,
                   std::size_t size = 36)
{
    // The destination stays at the header default. Only source, command and message id are set.
    Header h;
    h.source = frame;
    h.command = command;
    h.messageId = messageId;
    return Message(h, size);
}

struct Sent
{
    bool broadcast;
    std::uint32_t address;
    std::uint16_t port;
    Bytes bytes;
};

// Records the library's sends; `accept` false makes them fail; `onSend` runs
// inside the send, before it returns (an answer as fast as it can be).
class RecordingServer : public Network::IServer
{
public:
    // The data is copied into the record, so the caller may reuse its buffer after the call.
    bool SendPacket(std::uint32_t address, std::uint16_t port, char const* data, std::size_t length) override
    {
        return Record({false, address, port, Bytes(data, data + length)});
    }

    bool SendBroadcast(char const* data, std::size_t length) override
    {
        return Record({true, 0, 0, Bytes(data, data + length)});
    }

    std::uint32_t GetBindingAddress() const override { return 0x7F000001; }
    std::uint16_t GetBindingPort() const override { return 40000; }
    // Never schedules or runs the callback, and always returns 0.
    std::uint32_t AyncWaitFor(std::uint32_t, std::function<void()>) override { return 0; }
    bool CancelWait(std::uint32_t) override { return false; }

    // Returns a copy taken under the lock, so a test can inspect it while sends continue.
    std::vector<Sent> Taken()
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    std::size_t Count()
    {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

    bool accept = true;
    std::function<void(Sent const&)> onSend;

private:
    // The lock is released before onSend runs, so a handler may call Taken or Count, or send
    // again, without deadlocking. onSend runs only for accepted sends, but rejected sends are
    // still recorded.
    bool Record(Sent sent)
    {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(sent);
        }
        if (accept && onSend)
        {
            onSend(sent);
        }
        return accept;
    }

    std::mutex mutex_;
    std::vector<Sent> sent_;
};
} // namespace FrameWire
