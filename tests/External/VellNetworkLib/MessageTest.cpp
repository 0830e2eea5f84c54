/*
 * Checks the message primitives the rest of the library builds on. These are the checksum, tested
 * against a case table shared with the fake amplifier, the byte layout of MSG_CmdHdr, copying and
 * moving a Message, and when Command accepts a received datagram. It also covers message id
 * generation across the 32-bit wrap, the clock tick and the manual clock.
 */
#include <Vell/Message.h>

#include <Vell/Clock.h>
#include <Vell/MessageHeader.h>
#include <Vell/MessageId.h>

#include <Vell/ManualClock.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace
{
// Reads the last four bytes as a little-endian word. The top byte is widened to uint32 first,
// because shifting a promoted int left by 24 overflows for bytes of 0x80 and above. The buffer
// must hold at least four bytes.
std::uint32_t TrailingWord(std::vector<char> const& buffer)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(buffer.data()) + buffer.size() - 4;
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

// The case table is shared with the fake amplifier, which computes the same
// values from its own implementation.
TEST(Checksum, MatchesTheSharedCaseTable)
{
    // The path is built by string literal concatenation, so TOLVO_SOURCE_DIR must expand to a
    // string literal.
    std::ifstream file(TOLVO_SOURCE_DIR "/tests/data/vellnet/checksum_cases.json");
    ASSERT_TRUE(file) << "case table missing";
    auto const table = nlohmann::json::parse(file);
    // Keeps an emptied or truncated table from passing without testing anything.
    ASSERT_GE(table.at("cases").size(), 10u);
    for (auto const& c : table.at("cases"))
    {
        SCOPED_TRACE(c.at("name").get<std::string>());
        Vell::Message message;
        message.buffer.assign(c.at("size").get<std::size_t>(), 0);
        // Each field is [offset, width, value] and is written little-endian, the same way as
        // FrameWire::Put.
        for (auto const& field : c.at("fields"))
        {
            auto const offset = field.at(0).get<std::size_t>();
            auto const width = field.at(1).get<std::size_t>();
            auto const value = field.at(2).get<std::uint64_t>();
            for (std::size_t i = 0; i < width; ++i)
            {
                message.buffer[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
            }
        }
        // Whatever the slot held before is overwritten.
        for (std::size_t i = message.buffer.size() - 4; i < message.buffer.size(); ++i)
        {
            message.buffer[i] = static_cast<char>(0xA5);
        }
        message.GenerateChecksum();
        EXPECT_EQ(TrailingWord(message.buffer), c.at("checksum").get<std::uint32_t>());
        // ComputeChecksum over the full buffer, slot included, gives the same value, so it must
        // leave the trailing word out of the sum.
        EXPECT_EQ(Vell::ComputeChecksum(message.buffer.data(), message.buffer.size()),
                  c.at("checksum").get<std::uint32_t>());
    }
}

TEST(Checksum, NeverReadsPastTheBufferOrIntoItsSlot)
{
    // A length field beyond the buffer: only the words before the slot count.
    Vell::Message longLength;
    longLength.buffer.assign(32, 0x11);
    // Puts a length of 100 into bytes 20 and 21 of a 32-byte buffer.
    longLength.buffer[20] = 100;
    longLength.buffer[21] = 0;
    longLength.GenerateChecksum();
    auto const first = TrailingWord(longLength.buffer);
    // If the slot were summed, this second pass would include the first result and change. Equal
    // results show that it does not.
    longLength.GenerateChecksum();
    EXPECT_EQ(TrailingWord(longLength.buffer), first) << "the slot itself is not summed";

    // Buffers too short for a header get a zero checksum, or none at all.
    for (std::size_t size : {0u, 3u, 4u, 27u})
    {
        SCOPED_TRACE(size);
        Vell::Message shortMessage;
        shortMessage.buffer.assign(size, static_cast<char>(0xFF));
        shortMessage.GenerateChecksum();
        // Sizes 0 and 3 have no slot to read back; they only have to run through GenerateChecksum.
        if (size >= 4)
        {
            EXPECT_EQ(TrailingWord(shortMessage.buffer), 0u);
        }
    }
}

TEST(MessageHeader, HasTheWireLayout)
{
    // Value-initialised, so every field not set below is zero.
    MSG_CmdHdr header{};
    Vell::SetSourceId(header, 0x0000000100000002ull);
    Vell::SetDestinationId(header, Vell::AllFramesId);
    header.sourceClass = 6;
    header.length = 100;
    header.command = 12;
    header.messageId = 5;
    unsigned char const expected[28] = {
        0x01, 0, 0, 0, 0x02, 0, 0, 0,       // source id, high half first
        0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, // all frames
        6, 0, 0, 0, 100, 0, 12, 0,          // classes, length, command
        5, 0, 0, 0};                        // message id
    // The fields are laid out byte for byte as on the wire.
    EXPECT_EQ(std::memcmp(&header, expected, sizeof expected), 0);
    EXPECT_EQ(Vell::GetSourceId(header), 0x0000000100000002ull);
    EXPECT_EQ(Vell::GetDestinationId(header), 0xFFFFFFFEFFFFFFFDull);
    // 0x8000 read as a signed 16-bit value is -32768, the negative length that Command and
    // IsDataValidMessage reject.
    header.length = 0x8000;
    EXPECT_EQ(Vell::GetSignedLength(header), -32768);
}

TEST(Message, CopiesAndMoves)
{
    Vell::Message original;
    original.valid = true;
    original.buffer = {1, 2, 3};
    Vell::Message copy = original;
    EXPECT_TRUE(copy.valid);
    EXPECT_EQ(copy.buffer, original.buffer);
    // A move must leave the source invalid and empty, not a second valid message.
    Vell::Message moved = std::move(original);
    EXPECT_TRUE(moved.valid);
    EXPECT_EQ(moved.buffer, (std::vector<char>{1, 2, 3}));
    EXPECT_FALSE(original.valid); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(original.buffer.empty());
}

TEST(Command, WrapsAReceivedDatagramOnlyWhenItHoldsItsLength)
{
    struct Case
    {
        char const* name;
        std::size_t size;
        std::uint16_t length;
        bool valid;
    };
    // A datagram is accepted only when it is at least 28 bytes long and its length, read as
    // signed, lies between 0 and the datagram size; 0 counts as valid. A rejected datagram leaves
    // buffer empty.
    Case const cases[] = {
        {"length equals the datagram", 40, 40, true},
        {"datagram longer than its length", 40, 32, true},
        {"length 0", 40, 0, true},
        {"datagram shorter than its length", 40, 44, false},
        {"negative length", 40, 0x8000, false},
        {"shorter than a header", 27, 20, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<char> datagram(c.size, 7);
        // A datagram too short for the length field keeps its filler bytes of 7.
        if (c.size >= 22)
        {
            datagram[20] = static_cast<char>(c.length & 0xFF);
            datagram[21] = static_cast<char>(c.length >> 8);
        }
        Vell::Command<MSG_CmdHdr> const command(datagram.data(), datagram.size());
        EXPECT_EQ(command.valid, c.valid);
        EXPECT_EQ(command.buffer, c.valid ? datagram : std::vector<char>{});
    }
}

TEST(MessageId, SkipsZeroWhenTheCounterWraps)
{
    // Counting from 0xFFFFFFFE, the generator returns that value and 0xFFFFFFFF, then skips 0 and
    // goes on at 1. A start of 0 is skipped in the same way.
    Vell::MessageIdGenerator nearWrap(0xFFFFFFFE);
    EXPECT_EQ(nearWrap.NextMessageId(), 0xFFFFFFFEu);
    EXPECT_EQ(nearWrap.NextMessageId(), 0xFFFFFFFFu);
    EXPECT_EQ(nearWrap.NextMessageId(), 1u);
    EXPECT_EQ(nearWrap.NextMessageId(), 2u);

    Vell::MessageIdGenerator atZero(0);
    EXPECT_EQ(atZero.NextMessageId(), 1u);
}

TEST(MessageId, ProcessIdsFollowEachOther)
{
    auto const first = Vell::GenerateMessageId();
    auto const second = Vell::GenerateMessageId();
    EXPECT_NE(first, 0u);
    // Ids from the process-wide generator follow each other, and the wrap goes from 0xFFFFFFFF
    // straight to 1.
    EXPECT_TRUE(second == first + 1 || (first == 0xFFFFFFFF && second == 1));
}

TEST(ClockTick, IsSteadyMillisecondsTruncatedTo32Bits)
{
    using namespace std::chrono;
    // A time point 2^32 + 5 ms past the clock's epoch truncates to a tick of 5.
    steady_clock::time_point const past4G(milliseconds((std::int64_t{1} << 32) + 5));
    EXPECT_EQ(Vell::ToClockTick(past4G), 5u);
    auto const a = Vell::GetClockTick();
    auto const b = Vell::GetClockTick();
    // The difference is taken in 32 bits, so it stays small even if the tick wraps between the two
    // calls.
    EXPECT_LE(static_cast<std::uint32_t>(b - a), 1000u);
}
TEST(ManualClock, MovesOnlyWhenAdvanced)
{
    using namespace std::chrono;
    Vell::ManualClock clock;
    Vell::IClock const& seam = clock;
    auto const steady = seam.SteadyNow();
    auto const wall = seam.WallNow();
    EXPECT_EQ(seam.SteadyNow(), steady);
    clock.Advance(1500ms);
    EXPECT_EQ(seam.SteadyNow() - steady, 1500ms);
    // duration_cast is needed because the wall clock's duration type may be finer than
    // milliseconds.
    EXPECT_EQ(duration_cast<milliseconds>(seam.WallNow() - wall), 1500ms);
}
} // namespace
