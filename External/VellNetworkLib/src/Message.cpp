/*
 * Provides Message moves, a rolling 32-bit checksum over a message's little-endian 16-bit words,
 * and a completeness check. The completeness check compares the header's declared length with the
 * bytes at hand. GenerateChecksum clears the trailing checksum slot, sums the buffer, and writes
 * the sum into that slot low byte first.
 */
#include <Vell/Message.h>

#include <algorithm>
#include <utility>

namespace Vell
{
namespace
{
std::uint16_t WordAt(unsigned char const* bytes, std::size_t offset)
{
    // Little-endian: bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
} // namespace

// The source is left invalid and empty.
Message::Message(Message&& other) noexcept
    : valid(std::exchange(other.valid, false)), buffer(std::exchange(other.buffer, {}))
{
}

Message& Message::operator=(Message&& other) noexcept
{
    valid = std::exchange(other.valid, false);
    buffer = std::exchange(other.buffer, {});
    return *this;
}

Message::~Message() = default;

std::uint32_t ComputeChecksum(char const* data, std::size_t size)
{
    if (data == nullptr || size < HeaderSize)
    {
        return 0;
    }
    auto const length = GetSignedLength(ReadHeader(data));
    if (length < 6)
    {
        return 0;
    }
    auto const* bytes = reinterpret_cast<unsigned char const*>(data);
    // Words covered by the length field, but never the checksum slot itself.
    std::size_t words = static_cast<std::size_t>(length / 2 - 2);
    // A declared length of 12 gives 4 words (bytes 0 to 7); the cap keeps the loop inside a buffer
    // shorter than its header claims.
    words = std::min(words, (size - ChecksumSize) / 2);

    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < words; ++i)
    {
        // The sum shifts left by one, takes bit 18 XOR bit 31 as its new low bit, then XORs in the
        // next word.
        std::uint32_t const feedback = ((sum >> 18) ^ (sum >> 31)) & 1u;
        sum = ((sum << 1) | feedback) ^ WordAt(bytes, 2 * i);
    }
    return sum;
}

void Message::GenerateChecksum()
{
    if (buffer.size() < ChecksumSize)
    {
        return;
    }
    auto const slot = buffer.size() - ChecksumSize;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(slot), buffer.end(), char{0});
    std::uint32_t const sum = ComputeChecksum(buffer.data(), buffer.size());
    for (std::size_t i = 0; i < ChecksumSize; ++i)
    {
        buffer[slot + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
    }
}

bool IsCompleteMessage(char const* data, std::size_t length)
{
    if (data == nullptr || length < HeaderSize)
    {
        return false;
    }
    auto const declared = GetSignedLength(ReadHeader(data));
    // A negative declared length fails; extra bytes beyond the declared length are accepted.
    return declared >= 0 && static_cast<std::size_t>(declared) <= length;
}
} // namespace Vell
