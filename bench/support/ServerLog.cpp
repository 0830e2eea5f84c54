/*
 * Turns the server's log text into timed lines and converts wall-clock times into seconds of day.
 * Each line's shape is checked before Boost parses its clock, so banners and other text are
 * dropped rather than thrown on. Results are views into the caller's text.
 */
#include "ServerLog.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/date_time/posix_time/time_parsers.hpp>

#include <ctime>
#include <exception>

namespace Bench
{
namespace
{
constexpr std::string_view::size_type ClockWidth = 15; // "HH:MM:SS.ffffff"
constexpr double SecondsPerDay = 24 * 60 * 60;
} // namespace

std::optional<LogLine> ParseLogLine(std::string_view line)
{
    // The +3 makes sure the space, the '[' and one more character exist. "12:34:56.789012 [info]
    // x" passes.
    if (line.size() < ClockWidth + 3 || line[2] != ':' || line[5] != ':' || line[8] != '.' ||
        line[ClockWidth] != ' ' || line[ClockWidth + 1] != '[')
    {
        return std::nullopt;
    }
    // Search starts after the '[', so the severity is whatever lies between it and the first "] ".
    auto const severityEnd = line.find("] ", ClockWidth + 2);
    if (severityEnd == std::string_view::npos)
    {
        return std::nullopt;
    }
    LogLine parsed;
    try
    {
        auto const clock = boost::posix_time::duration_from_string(std::string(line.substr(0, ClockWidth)));
        if (clock.is_special() || clock.is_negative())
        {
            return std::nullopt;
        }
        // Example: 12:34:56.789012 gives 45296.789012.
        parsed.secondsOfDay = static_cast<double>(clock.total_microseconds()) / 1e6;
    }
    catch (std::exception const&)
    {
        return std::nullopt;
    }
    parsed.severity = line.substr(ClockWidth + 2, severityEnd - (ClockWidth + 2));
    parsed.text = line.substr(severityEnd + 2);
    return parsed;
}

std::vector<LogLine> ParseLogLines(std::string_view text)
{
    std::vector<LogLine> lines;
    while (!text.empty())
    {
        auto const end = text.find('\n');
        if (auto parsed = ParseLogLine(text.substr(0, end)))
        {
            lines.push_back(*parsed);
        }
        // substr(0, npos) already took the rest of the text, so a last line without a newline ends
        // the loop. A trailing newline leaves an empty tail, which ends it too.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

double LocalSecondsOfDay(std::chrono::system_clock::time_point time)
{
    // Truncated to whole seconds; for times after the epoch the remaining fraction lies in [0, 1).
    auto const seconds = std::chrono::time_point_cast<std::chrono::seconds>(time);
    std::time_t const whole = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    // localtime_r applies the local time zone, the same clock the log stamps.
    localtime_r(&whole, &local);
    auto const fraction = std::chrono::duration<double>(time - seconds).count();
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

double SecondsOfDayBetween(double from, double to)
{
    // A little backwards is the clocks' rounding, far backwards is midnight.
    auto const difference = to - from;
    // From 86399.5 to 0.2: the difference is -86399.3, below -43200, so it becomes 0.7 s. A
    // difference of -0.001 stays as it is.
    return difference < -SecondsPerDay / 2 ? difference + SecondsPerDay : difference;
}
} // namespace Bench
