/*
 * Checks that MessageTypeToString::Map names the types in its table and prints any other code as
 * "Type" and its number. It also checks that RealTimeSystemClock reports wall time in whole
 * milliseconds, both from an injected manual clock and from the system clock by default.
 */
#include <VellExtension/Messages/MessageTypeToString.h>

#include <VellExtension/Core/RealTimeSystemClock.h>

#include <Vell/ManualClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace
{
using VellExtension::MessageTypeToString;

TEST(MessageTypeToString, NamesTheTableAndFallsBackToTheCode)
{
    struct Case
    {
        std::uint16_t type;
        char const* name;
    };
    // Both ends of the 16-bit range, and codes next to named ones, must fall back to the number.
    Case const cases[] = {
        {2, "Ack"},
        {383, "StrenkDeviceConfig"},
        {1102, "GetPUParam"},
        {1100, "SetPUParam"},
        {366, "StartLoadMonCalibration"},
        {367, "Type 367"},
        {377, "Type 377"},
        {115, "Type 115"},
        {0, "Type 0"},
        {65535, "Type 65535"},
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.type);
        EXPECT_EQ(MessageTypeToString::Map(test.type), test.name);
    }
}

TEST(RealTimeSystemClock, CountsWholeMillisecondsOfTheWallClock)
{
    Vell::ManualClock manual;
    manual.SetWall(std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'999)));
    VellExtension::RealTimeSystemClock const clock(manual);
    // 1,700,000,000,123,999 µs truncates to 1,700,000,000,123 ms; the 999 µs are dropped, not
    // rounded up.
    EXPECT_EQ(clock.Now(), 1'700'000'000'123u);
    manual.Advance(std::chrono::milliseconds(15001));
    // 123.999 ms plus 15,001 ms is 15,124.999 ms, which again truncates, to 15,124.
    EXPECT_EQ(clock.Now(), 1'700'000'015'124u);
}

TEST(RealTimeSystemClock, ReadsTheSystemsWallClockByDefault)
{
    VellExtension::RealTimeSystemClock const clock;
    auto const before = static_cast<std::int64_t>(std::time(nullptr));
    auto const seconds = static_cast<std::int64_t>(clock.Now() / 1000);
    auto const after = static_cast<std::int64_t>(std::time(nullptr));
    // One second of slack on each side covers the second turning over between the two time() calls
    // and the clock's reading.
    EXPECT_GE(seconds, before - 1);
    EXPECT_LE(seconds, after + 1);
}
} // namespace
