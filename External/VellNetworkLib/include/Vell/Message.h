#pragma once

// One datagram of the device protocol as it travels through the library.
//
// `buffer` holds the whole message (header, record, checksum) and its size is
// the number of bytes on the wire. `valid` is set by whoever fills the buffer:
// a builder after writing the header, the wrapper of a received datagram only
// when the datagram is at least as long as its header says. A message is not
// locked; one thread fills it and senders work from their own copy.
//
// Command<Record> names the record type that the buffer holds and adds no data.
// Command<MSG_CmdHdr> is the form in which received messages and replies are
// handed to callers.

#include <Vell/MessageHeader.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vell
{
class IVellNetwork;

class Message
{
public:
    Message() = default;
    Message(Message const&) = default;
    Message& operator=(Message const&) = default;
    // Moving leaves the source invalid with an empty buffer.
    Message(Message&& other) noexcept;
    Message& operator=(Message&& other) noexcept;
    virtual ~Message();

    // Writes the checksum into the last four bytes of the buffer.
    //
    // The checksum runs over the 16-bit little-endian words that the header's
    // signed `length` L covers: (L / 2) - 2 words from offset 0, that is all
    // bytes before the last four of an L-byte message (one byte less for an odd
    // L). Each step rotates the sum left by one, feeding back bit 18 XOR bit 31,
    // and XORs the word in. An L under 6 (negative included) leaves the
    // checksum 0. The checksum always lands at the end of the buffer, even when
    // the buffer is longer than L.
    //
    // Words are never read past the checksum slot: a buffer shorter than L is
    // summed only up to its checksum slot, and a buffer shorter than the header
    // gets a zero checksum (when it has room for one at all).
    void GenerateChecksum();

    bool valid = false;
    std::vector<char> buffer;
};

// The checksum of a message held in `size` bytes at `data`, as GenerateChecksum
// would write it (0 when the buffer cannot hold a header). Reads only.
std::uint32_t ComputeChecksum(char const* data, std::size_t size);

// True when `length` bytes at `data` hold a header and at least as many bytes
// as the header's signed `length` field says.
bool IsCompleteMessage(char const* data, std::size_t length);

// Makes `message` a request to a frame: `size` zero bytes (header, record and
// checksum), valid, with the header source = the network's host id and class,
// destination = the frame and its class, length = size, command = type and a
// fresh message id. Payload and checksum are left to the caller. Raises
// UnknownFrameIdException for a frame the network does not know and
// Vell::Exception for a size that cannot hold a header and checksum.
void InitializeRequest(Message& message, IVellNetwork& network, std::uint64_t frameId, std::uint16_t type,
                       std::int16_t size);

template <typename Record>
class Command : public Message
{
public:
    Command() = default;

    // A request of this record type to a frame (InitializeRequest).
    Command(IVellNetwork& network, std::uint64_t frameId, std::uint16_t type, std::int16_t size)
    {
        InitializeRequest(*this, network, frameId, type, size);
    }

    // Wraps a received datagram: the bytes are copied and the command is valid
    // only when the datagram holds a header and is at least as long as the
    // header's signed `length` (a negative length is never satisfied). An
    // invalid command keeps an empty buffer.
    Command(char const* data, std::size_t length)
    {
        if (IsCompleteMessage(data, length))
        {
            buffer.assign(data, data + length);
            valid = true;
        }
    }
};
} // namespace Vell
