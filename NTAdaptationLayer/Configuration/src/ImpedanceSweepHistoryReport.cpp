/*
 * Builds a CSV text with one row for each stored impedance sweep of the frames given at
 * construction. Generate walks each frame, then each of its channels, and asks the accessor for
 * that channel's sweeps by channel ID. Each sweep becomes seventeen quoted fields in kHeader's
 * order: frame and channel details read from their JSON, then date and time from the sweep's
 * timestamp in local time, then the sweep's numbers. FromJSONOrDefault and FormatLocalTime fall
 * back to a default or empty text instead of failing.
 */
#include <NTAL/Configuration/ImpedanceSweepHistoryReport.h>

#include "OneDecimal.h"

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>

#include <Serialization/JSONText.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace NTAL
{
namespace
{
// The column order must match the field order of GenerateCSVRowForSweep; both hold 17 entries.
constexpr std::array<char const*, 17> kHeader = {
    "Serial Number",      "Frame ID",  "Model",     "Frame Name",    "Placement",           "Tags",
    "Zone",               "Module Name", "DSP Channel Name", "Power Channel Name", "Power Channel Number",
    "Date",               "Time",      "DC Resistance", "Frequency", "Impedance Magnitude", "Impedance Phase"};

// The channel's number for people: its "channel_id" (counted from 0) plus 1,
// empty when the text does not begin with a number of the int range.
std::string NumberFromOne(std::string const& text)
{
    char const* const begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 10; leading blanks and a sign are accepted and parsing stops at the first non-digit, so
    // "41" gives "42", "-1" gives "0" and "7x" gives "8".
    long const number = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || number < INT_MIN || number > INT_MAX)
    {
        return {};
    }
    // Widened before adding so that INT_MAX + 1 cannot overflow.
    return std::to_string(static_cast<std::int64_t>(number) + 1);
}

// Joins the frame's room, rack and position with "." and skips empty or missing parts: room "A",
// no rack and position 3 give "A.3", because non-string values arrive as their JSON text.
std::string Placement(nlohmann::json const& frame)
{
    std::string placement;
    for (char const* key : {"room", "rack", "position"})
    {
        std::string const part = FromJSONOrDefault(frame, key, "");
        if (!part.empty())
        {
            placement += (placement.empty() ? "" : ".") + part;
        }
    }
    return placement;
}

// One " " and the value for each point from the second on.
std::string PointsAfterTheFirst(std::vector<float> const& values)
{
    std::string text;
    // Starts at index 1: values {2.0, 8.1, 7.9} give " 8.1 7.9", and a list of zero or one value
    // gives "". For resistances, the skipped first value fills the DC Resistance column.
    for (std::size_t index = 1; index < values.size(); ++index)
    {
        text.push_back(' ');
        AppendOneDecimal(text, values[index]);
    }
    return text;
}

// Quotes every field and doubles each quote inside it, so He said "hi" is written as "He said
// ""hi""". Takes any range of things convertible to std::string_view, which covers the header's C
// strings and a row's strings.
template <typename Fields>
void AppendRow(std::string& text, Fields const& fields)
{
    bool first = true;
    for (auto const& field : fields)
    {
        if (!first)
        {
            text.push_back(',');
        }
        first = false;
        text.push_back('"');
        for (char const c : std::string_view(field))
        {
            if (c == '"')
            {
                text.push_back('"');
            }
            text.push_back(c);
        }
        text.push_back('"');
    }
    text.push_back('\n');
}
} // namespace

ImpedanceSweepHistoryReport::ImpedanceSweepHistoryReport(std::shared_ptr<INeskImpedanceSweepHistoryAccessor> accessor,
                                                         std::vector<std::shared_ptr<INTALFrame>> const& frames)
    : accessor_(std::move(accessor)), frames_(frames)
{
}

std::string ImpedanceSweepHistoryReport::Generate()
{
    // The "sep=," line tells spreadsheet programs such as Excel which separator the file uses,
    // whatever their locale.
    std::string text = "sep=,\n";
    AppendRow(text, kHeader);
    for (auto const& frame : frames_)
    {
        // Each frame's and each channel's JSON is taken once and reused for all the sweep rows
        // beneath it.
        nlohmann::json const frameJSON = frame->ToJSONWithoutWaiting();
        for (auto const& channel : frame->GetChannels())
        {
            nlohmann::json const channelJSON = channel->ToJSONWithoutWaiting();
            for (auto const& sweep : accessor_->GetSweeps(channel->GetID()))
            {
                AppendRow(text, GenerateCSVRowForSweep(frameJSON, channelJSON, sweep));
            }
        }
    }
    return text;
}

std::vector<std::string> ImpedanceSweepHistoryReport::GenerateCSVRowForSweep(nlohmann::json const& frame,
                                                                             nlohmann::json const& channel,
                                                                             Sweep const& sweep) const
{
    // The timestamp is read as a std::time_t, so FormatLocalTime treats it as seconds of calendar
    // time.
    auto const time = static_cast<std::time_t>(sweep.timestamp);
    return {
        FromJSONOrDefault(frame, "serial_number", "N/A"),
        FromJSONOrDefault(frame, "device_id", "N/A"),
        FromJSONOrDefault(frame, "model_name", "Unknown"),
        FromJSONOrDefault(frame, "name", ""),
        Placement(frame),
        FromJSONOrDefault(channel, "tags", ""),
        FromJSONOrDefault(channel, "zone", ""),
        FromJSONOrDefault(channel, "mod_label", "N/A"),
        FromJSONOrDefault(channel, "dsp_label", ""),
        FromJSONOrDefault(channel, "name", ""),
        FromJSONOrDefault(channel, "channel_id", "", NumberFromOne),
        FormatLocalTime(time, "%Y-%m-%d"),
        FormatLocalTime(time, "%H:%M:%S"),
        sweep.resistances.empty() ? std::string() : OneDecimal(sweep.resistances.front()),
        PointsAfterTheFirst(sweep.frequencies),
        PointsAfterTheFirst(sweep.resistances),
        PointsAfterTheFirst(sweep.phases),
    };
}

// Returns the default when the value is not an object or lacks the key. A string member is taken
// as it is, and any other member becomes its JSON text (4 gives "4", null gives "null"). Only a
// found member goes through the transform, so "channel_id": 4 yields "5", while a missing one
// yields the default untouched.
std::string FromJSONOrDefault(nlohmann::json const& value, std::string const& key, std::string const& defaultText,
                              TextTransform const& transform)
{
    if (!value.is_object())
    {
        return defaultText;
    }
    auto const member = value.find(key);
    if (member == value.end())
    {
        return defaultText;
    }
    std::string text = member->is_string() ? member->get<std::string>() : Serialization::DumpJSON(*member);
    return transform ? transform(text) : text;
}

std::string FormatLocalTime(std::time_t time, std::string const& format)
{
    std::tm local{};
    // The reentrant localtime_r fills a local std::tm instead of sharing static storage, and a
    // failed conversion yields "".
    if (::localtime_r(&time, &local) == nullptr)
    {
        return {};
    }
    std::array<char, 128> buffer{};
    // strftime returns 0 when the result does not fit the 128 bytes, so such a format yields "".
    std::size_t const length = std::strftime(buffer.data(), buffer.size(), format.c_str(), &local);
    return std::string(buffer.data(), length);
}
} // namespace NTAL
