/*
 * Converts between seconds since 1970-01-01 UTC and the package's fixed 24-character timestamp
 * text, using the chrono calendar types so neither direction reads the local time zone. Formatting
 * clamps the instant into the four-digit-year range and always writes a +0000 offset. Parsing
 * checks the layout's separators, reads each numeric field with Digits, lets year_month_day reject
 * impossible dates, then applies the offset and refuses results outside the same range the
 * formatter clamps to.
 */
#include "ProjectTimestamp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace Common
{
namespace
{
using namespace std::chrono;

constexpr std::int64_t kMinSeconds = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z

// The value of `count` decimal digits at `pos`; -1 when one is not a digit.
int Digits(std::string const& text, std::size_t pos, std::size_t count)
{
    // Callers pass counts of two or four digits, so the value stays below 10000 and cannot
    // overflow; the caller must also make sure pos + count is within the text, which the length
    // check in ParseProjectTimestamp does.
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
} // namespace

std::string FormatProjectTimestamp(std::int64_t seconds)
{
    // Clamping first keeps the year within 0000 to 9999; kMaxSeconds + 1, for example, is written
    // as 9999-12-31T23:59:59+0000.
    sys_seconds const instant{std::chrono::seconds{std::clamp(seconds, kMinSeconds, kMaxSeconds)}};
    // floor, not truncation toward zero, so an instant before 1970 lands on its own day: -1 gives
    // 1969-12-31 and a remainder of 86399 seconds, that is 23:59:59.
    auto const day = floor<days>(instant);
    year_month_day const date{day};
    hh_mm_ss const time{instant - day};
    // Room for any int the compiler cannot prove is in range; the clamp keeps
    // the year to four digits.
    char text[64];
    // The clamp also keeps the year from going negative, so %04d always gives exactly four digits
    // and the text is always the 24 characters the parser expects.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d+0000", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<std::int64_t> ParseProjectTimestamp(std::string const& text)
{
    // YYYY-MM-DDTHH:MM:SS+HHMM
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || (text[19] != '+' && text[19] != '-'))
    {
        // The length is checked before any indexing, so every later text[i] and Digits read falls
        // inside the string.
        return std::nullopt;
    }
    int const yearValue = Digits(text, 0, 4);
    int const monthValue = Digits(text, 5, 2);
    int const dayValue = Digits(text, 8, 2);
    int const hour = Digits(text, 11, 2);
    int const minute = Digits(text, 14, 2);
    int const second = Digits(text, 17, 2);
    int const offsetHours = Digits(text, 20, 2);
    int const offsetMinutes = Digits(text, 22, 2);
    // Month and day ranges are left to date.ok() below; a second of 60 is let through and counts
    // as the first second of the next minute, so 23:59:60 becomes the next day's 00:00:00.
    if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
    {
        return std::nullopt;
    }
    year_month_day const date{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                              day{static_cast<unsigned>(dayValue)}};
    if (!date.ok())
    {
        return std::nullopt;
    }
    std::int64_t const offset = (offsetHours * 60 + offsetMinutes) * 60;
    std::int64_t const local =
        sys_seconds{sys_days{date}}.time_since_epoch().count() + (hour * 60 + minute) * 60 + second;
    // A "+" offset means local time is ahead of UTC, so it is subtracted: 2024-03-05T14:07:09+0100
    // gives 13:07:09 UTC, while -0100 would give 15:07:09.
    std::int64_t const utc = text[19] == '+' ? local - offset : local + offset;
    // The range is checked after the offset, so 0000-01-01T00:00:00+0100, one hour before
    // kMinSeconds, is refused even though its fields are valid.
    if (utc < kMinSeconds || utc > kMaxSeconds)
    {
        return std::nullopt;
    }
    return utc;
}
} // namespace Common
