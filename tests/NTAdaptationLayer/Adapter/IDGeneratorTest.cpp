/*
 * Tests NTALPermMapSeqIDGenerator, which hands out decimal IDs from one counter. Frames are keyed
 * by device and channels by device and position. Asking for a known key returns its text again
 * without moving the counter. A restore sets a key's text, and a numeric restore raises the
 * counter past it but never lowers it.
 */
#include <NTAL/Adapter/NTALPermMapSeqIDGenerator.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
using NTAL::NTALPermMapSeqIDGenerator;

// Every byte but the last is zero, so each number gives a distinct device.
Common::DeviceID Device(std::uint8_t number)
{
    Common::UUIDBytes bytes{};
    bytes[15] = number;
    return Common::DeviceID(bytes);
}

// Device 1's frame takes "1" and its channels 0 to 3 take "2" to "5", so device 2's frame gets
// "6".
TEST(NTALPermMapSeqIDGenerator, FramesAndChannelsShareOneSequence)
{
    NTALPermMapSeqIDGenerator generator;
    EXPECT_EQ(generator.GetFrameID(Device(1)), "1");
    for (std::size_t index = 0; index < 4; ++index)
    {
        EXPECT_EQ(generator.GetChannelID(Device(1), index), std::to_string(index + 2));
    }
    EXPECT_EQ(generator.GetFrameID(Device(2)), "6");
    // The same key again: the same text, the counter unmoved.
    EXPECT_EQ(generator.GetFrameID(Device(1)), "1");
    EXPECT_EQ(generator.GetChannelID(Device(1), 2), "4");
    // A channel position of another device is another key.
    EXPECT_EQ(generator.GetChannelID(Device(2), 0), "7");
}

// Restores, then the id a new device gets.
TEST(NTALPermMapSeqIDGenerator, RestoresKeepTheCounterAboveThem)
{
    struct Case
    {
        char const* restored;
        std::string next;
    };
    // Leading digits count, so "12abc" and "  4" raise the counter. Text, negatives, and numbers
    // at or beyond 2147483647 leave it, and the next new device gets "1".
    Case const cases[] = {
        {"7", "8"},
        {"1", "2"},
        {"abc", "1"},
        {"12abc", "13"},
        {"  4", "5"},
        {"-3", "1"},
        {"", "1"},
        {"2147483646", "2147483647"},
        {"2147483647", "1"},
        {"99999999999", "1"},
        {"99999999999999999999", "1"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.restored);
        NTALPermMapSeqIDGenerator generator;
        generator.RestoreFrameID(Device(1), c.restored);
        EXPECT_EQ(generator.GetFrameID(Device(1)), c.restored);
        EXPECT_EQ(generator.GetFrameID(Device(2)), c.next);
    }
}

TEST(NTALPermMapSeqIDGenerator, ARestoreBelowTheCounterLeavesIt)
{
    NTALPermMapSeqIDGenerator generator;
    // The channel restore "8" puts the counter past 8, and the frame restore "5" does not lower
    // it. Channel 1 therefore gets "9".
    generator.RestoreChannelID(Device(1), 0, "8");
    generator.RestoreFrameID(Device(1), "5");
    EXPECT_EQ(generator.GetFrameID(Device(1)), "5");
    EXPECT_EQ(generator.GetChannelID(Device(1), 0), "8");
    EXPECT_EQ(generator.GetChannelID(Device(1), 1), "9");
    // A restore replaces what its key held.
    generator.RestoreChannelID(Device(1), 1, "x");
    EXPECT_EQ(generator.GetChannelID(Device(1), 1), "x");
    // Replacing "9" with "x" leaves the counter past 9, so device 3 gets "10".
    EXPECT_EQ(generator.GetFrameID(Device(3)), "10");
}

TEST(NTALPermMapSeqIDGenerator, CountsOnPastTheLargest32BitNumber)
{
    NTALPermMapSeqIDGenerator generator;
    generator.RestoreFrameID(Device(1), "2147483646");
    EXPECT_EQ(generator.GetFrameID(Device(2)), "2147483647");
    // The counter continues past 2147483647 to 2147483648 by counting, even though a restore of
    // "2147483647" is not counted.
    EXPECT_EQ(generator.GetFrameID(Device(3)), "2147483648");
}
} // namespace
