/*
 * Tests of the bench's log-line reader and its time-of-day arithmetic, each driven by a table of
 * inputs and expected results. A parsed line yields its seconds since midnight, its bracketed
 * severity and the text after it. Splitting a whole text keeps only the lines that parse. Time
 * gaps and local clock readings are checked as plain seconds of day.
 */
#include "ServerLog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string_view>

// The server's log lines as the bench support reads them, and the local times
// of day it measures between.
namespace
{
// Severity and text are compared only when seconds is set.
struct LineCase
{
    std::string_view line;
    std::optional<double> seconds; // nothing: not a log line
    std::string_view severity;
    std::string_view text;
};

// The first row gives 46800 + 2100 + 42.123456 = 48942.123456 s. Only the first bracket is taken
// as severity, so the id bracket stays in the text.
LineCase const LineCases[] = {
    {"13:35:42.123456 [info] [000000AA:00000100] Update device state = Online", 13 * 3600 + 35 * 60 + 42.123456,
     "info", "[000000AA:00000100] Update device state = Online"},
    {"00:00:00.000000 [debug] x", 0.0, "debug", "x"},
    {"23:59:59.999999 [error] ", 86399.999999, "error", ""},
    {"+++ Start +++", std::nullopt, "", ""},
    {"--- Stop ---", std::nullopt, "", ""},
    {"", std::nullopt, "", ""},
    {"13:35:42 [info] no fraction", std::nullopt, "", ""},
    {"13-35-42.123456 [info] wrong separators", std::nullopt, "", ""},
    {"13:35:42.123456 info no brackets", std::nullopt, "", ""},
    {"13:35:42.123456 [info without its end", std::nullopt, "", ""},
    {"ab:cd:ef.ghijkl [info] not a clock", std::nullopt, "", ""},
};

TEST(ServerLogTest, ParsesLogLinesAndRefusesOthers)
{
    for (auto const& row : LineCases)
    {
        SCOPED_TRACE(row.line);
        auto const parsed = Bench::ParseLogLine(row.line);
        // An ASSERT inside the loop ends the whole test on the first row whose acceptance differs.
        ASSERT_EQ(parsed.has_value(), row.seconds.has_value());
        if (parsed)
        {
            EXPECT_NEAR(parsed->secondsOfDay, *row.seconds, 1e-7);
            EXPECT_EQ(parsed->severity, row.severity);
            EXPECT_EQ(parsed->text, row.text);
        }
    }
}

TEST(ServerLogTest, SplitsATextIntoItsLogLinesOnly)
{
    auto const lines = Bench::ParseLogLines("+++ Start +++\n"
                                            "10:00:00.000001 [info] first\n"
                                            "not a log line\n"
                                            "10:00:01.500000 [warning] second");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "first");
    // 10 h is 36000 s, plus 1.5. The start marker and the unparsed line are dropped, and the last
    // line counts without a trailing newline.
    EXPECT_NEAR(lines[1].secondsOfDay, 36001.5, 1e-7);
    EXPECT_EQ(lines[1].severity, "warning");
}

struct BetweenCase
{
    double from;
    double to;
    double seconds;
};

// A small backwards step stays negative, while 86399.5 to 0.25 wraps: 0.5 + 0.25 = 0.75.
BetweenCase const BetweenCases[] = {
    {100.0, 102.5, 2.5},
    {100.0, 99.99, -0.01},        // rounding of two clocks, not a day
    {86399.5, 0.25, 0.75},        // across midnight
    {3600.0, 3600.0, 0.0},
};

TEST(ServerLogTest, MeasuresBetweenTimesOfDayAcrossMidnight)
{
    for (auto const& row : BetweenCases)
    {
        SCOPED_TRACE(testing::Message() << row.from << " to " << row.to);
        EXPECT_NEAR(Bench::SecondsOfDayBetween(row.from, row.to), row.seconds, 1e-9);
    }
}

TEST(ServerLogTest, TakesTheLocalTimeOfDayOfASystemClockTime)
{
    std::tm local{};
    local.tm_year = 2026 - 1900;
    // tm_mon counts from zero, and tm_isdst -1 lets mktime choose daylight saving, so the local
    // clock reads 01:02:03.
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 1;
    local.tm_min = 2;
    local.tm_sec = 3;
    local.tm_isdst = -1;
    auto const time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::microseconds(250000);
    // 3600 + 120 + 3 = 3723 s, plus the 0.25 s added above.
    EXPECT_NEAR(Bench::LocalSecondsOfDay(time), 3723.25, 1e-6);
}
} // namespace
