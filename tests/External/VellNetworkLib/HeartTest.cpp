/*
 * Tests the heartbeat against RecordingServer, with no sockets. It checks the rest-of-second
 * arithmetic in SleepTime, and that a Heart sends one well-formed broadcast at once and nothing
 * after its destructor returns.
 */
#include <Vell/Heart.h>

#include "FrameWire.h"

#include <Vell/Message.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using namespace FrameWire;

constexpr std::uint64_t HeartHostId = 0x0000123400005678ull;

TEST(HeartSleep, TheRestOfTheSecond)
{
    struct Case
    {
        std::uint32_t start;
        std::uint32_t now;
        std::uint32_t sleep;
    };
    // An elapsed time of 1000 ms or more gives 0. When now is below start, the table expects the
    // elapsed time to be now + (0xFFFFFFFF - start). So 0x10 + 0xF = 31 gives 969, and 0 + 0 gives
    // 1000.
    Case const cases[] = {
        {0, 0, 1000},     {0, 300, 700},     {1000, 2200, 0},      {5, 1005, 0},
        {0, 999, 1},      {0xFFFFFFF0u, 0x10, 1000 - 31},           {0xFFFFFFFFu, 0, 1000},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(Vell::Heart::SleepTime(c.start, c.now), c.sleep) << c.start << " " << c.now;
    }
}

TEST(Heart, BroadcastsTheHostsIdentificationAndStopsPromptly)
{
    RecordingServer server;
    Vell::MessageIdGenerator unused(7);
    auto const start = std::chrono::steady_clock::now();
    {
        Vell::Heart heart(server, HeartHostId, 6, unused, 12);
        // Polls for up to 5 s for the first beat. The 500 ms bound below shows that this beat is
        // sent without waiting a second.
        while (server.Count() == 0 && std::chrono::steady_clock::now() - start < 5s)
        {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(server.Count(), 1u);
    }
    auto const stopped = std::chrono::steady_clock::now();
    EXPECT_LT(stopped - start, 500ms) << "the destructor ends the wait";
    // Leaves time for any late beat to arrive before the count is checked again.
    std::this_thread::sleep_for(50ms);
    auto const sent = server.Taken();
    ASSERT_EQ(sent.size(), 1u) << "no heartbeat after the stop";

    auto const& bytes = sent[0].bytes;
    EXPECT_TRUE(sent[0].broadcast);
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(Get(bytes, 0, 4), 0x1234u);
    EXPECT_EQ(Get(bytes, 4, 4), 0x5678u);
    EXPECT_EQ(Get(bytes, 8, 4), 0xFFFFFFFEu);
    EXPECT_EQ(Get(bytes, 12, 4), 0xFFFFFFFDu);
    EXPECT_EQ(Get(bytes, 16, 2), 6u);
    EXPECT_EQ(Get(bytes, 18, 2), 0u);
    EXPECT_EQ(Get(bytes, 20, 2), 100u);
    EXPECT_EQ(Get(bytes, 22, 2), 12u);
    EXPECT_NE(Get(bytes, 24, 4), 0u);
    // The identification carries nothing between the header and the checksum slot.
    for (std::size_t i = 28; i < 96; ++i)
    {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    // The checksum fills the last four bytes and is computed over the whole buffer. This holds
    // because the slot itself is not summed.
    EXPECT_EQ(Get(bytes, 96, 4), Vell::ComputeChecksum(bytes.data(), bytes.size()));
}
} // namespace
