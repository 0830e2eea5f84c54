#pragma once

// The entries of the configuration's list "impedance_sweeps": one object per
// sweep, every value a string.
//
// Written: "channel_id", "timestamp" (seconds since the epoch, decimal) and
// the points as space-separated numbers with one decimal, "resistances"
// (ohms) and "phases" (degrees). Frequencies are not stored: point i is read
// at entry i of the frequency table (ImpedanceSweepFrequencies.h). A device
// sweep whose frequencies start at 0 Hz and match its resistances in length
// carries its DC resistance as the first point: that point is stored apart as
// "dc_resistance" and the rest as the lists, so they line up with the table.
//
// Read: "dc_resistance" (when present) as a point at 0 Hz with phase 0, then
// either "resistances" and "phases" or, in entries of the older product,
// "reals" and "imags" (real and imaginary parts, read as magnitude and phase),
// token by token in step with the table until either list runs out. Points
// past the table's end are counted and dropped. No "timestamp" reads as 0.

#include <NTAL/Base/INeskImpedanceSweepHistoryAccessor.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace NTAL
{
nlohmann::json MakeSweepEntry(std::string const& channelID, INeskImpedanceSweepHistoryAccessor::Sweep const& sweep);

struct ReadSweepEntryResult
{
    INeskImpedanceSweepHistoryAccessor::Sweep sweep;
    std::size_t pointsPastTable = 0;
};

// A number that is none throws std::invalid_argument, one out of range (of
// the float it is kept in, too) std::out_of_range; a value that is no string
// the JSON library's type error.
ReadSweepEntryResult ReadSweepEntry(nlohmann::json const& entry);

constexpr char const* kSweepChannelKey = "channel_id";
} // namespace NTAL
