#pragma once

// The server's log lines, "HH:MM:SS.ffffff [severity] text", stamped with the
// local wall clock and nothing else: a benchmark that measures from an event
// of its own to a logged line compares local seconds of the day on both
// sides. Lines of another shape (the file's "+++ Start +++" banner) are not
// log lines.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace Bench
{
struct LogLine
{
    double secondsOfDay = 0; // local time
    std::string_view severity;
    std::string_view text;
};

// Views into `line`, which must outlive the result.
std::optional<LogLine> ParseLogLine(std::string_view line);

// Every log line of a log's text, in order; views into `text`.
std::vector<LogLine> ParseLogLines(std::string_view text);

double LocalSecondsOfDay(std::chrono::system_clock::time_point time);

// Seconds from one local time of day to another, the later one possibly past
// midnight.
double SecondsOfDayBetween(double from, double to);
} // namespace Bench
