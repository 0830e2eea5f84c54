#pragma once

// The CSV report of the impedance-sweep history: one row per sweep of every
// channel of the given frames, in frame, channel and history order. Frame and
// channel descriptions come from their JSON documents as a list shows them
// (ToJSONWithoutWaiting: a busy frame's last recorded ones), the sweeps from
// the history accessor. Built anew for each export; the caller keeps the
// frames alive while it runs.
//
// Layout: the line "sep=,", the header row, then the rows; every line ends
// with a line feed. Every field is quoted, with a double quote inside it
// doubled (RFC 4180), so a name holding quotes, commas or line breaks stays
// one field. Columns 15 to 17 hold one " " and a one-decimal value per point
// from the second point on; the first point is the DC resistance (column
// 14). A sweep without points leaves columns 14 to 17 empty. Dates and times
// are local, in the server's time zone.

#include <NTAL/Base/INeskImpedanceSweepHistoryAccessor.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace NTAL
{
class INTALFrame;

class ImpedanceSweepHistoryReport
{
public:
    using Sweep = INeskImpedanceSweepHistoryAccessor::Sweep;

    ImpedanceSweepHistoryReport(std::shared_ptr<INeskImpedanceSweepHistoryAccessor> accessor,
                                std::vector<std::shared_ptr<INTALFrame>> const& frames);

    std::string Generate();
    // The 17 fields of one sweep's row, unquoted.
    std::vector<std::string> GenerateCSVRowForSweep(nlohmann::json const& frame, nlohmann::json const& channel,
                                                    Sweep const& sweep) const;

private:
    std::shared_ptr<INeskImpedanceSweepHistoryAccessor> accessor_;
    std::vector<std::shared_ptr<INTALFrame>> const& frames_;
};

using TextTransform = std::function<std::string(std::string const&)>;

// The text of member `key` of an object (a string's characters, any other
// value its compact JSON text) through `transform`; `defaultText` unchanged
// when `value` is no object or lacks the key.
std::string FromJSONOrDefault(nlohmann::json const& value, std::string const& key, std::string const& defaultText,
                              TextTransform const& transform = {});

// strftime of the local time (localtime_r, so threads may export at once);
// at most 127 characters; empty when the time has no local form.
std::string FormatLocalTime(std::time_t time, std::string const& format);
} // namespace NTAL
