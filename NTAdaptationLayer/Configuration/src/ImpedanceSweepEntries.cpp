/*
 * Converts impedance sweeps to and from string-valued entries of a configuration list.
 * MakeSweepEntry splits off a DC point and joins the points into one-decimal text. ReadSweepEntry
 * splits that text into tokens and pairs token i with entry i of the shared frequency table. It
 * also accepts real and imaginary pairs, turned into magnitude and phase in degrees.
 */
#include "ImpedanceSweepEntries.h"

#include "OneDecimal.h"

#include <NTAL/Configuration/ImpedanceSweepFrequencies.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace NTAL
{
namespace
{
using Sweep = INeskImpedanceSweepHistoryAccessor::Sweep;

constexpr char const* kTimestamp = "timestamp";
constexpr char const* kDCResistance = "dc_resistance";
constexpr char const* kResistances = "resistances";
constexpr char const* kPhases = "phases";
constexpr char const* kReals = "reals";
constexpr char const* kImags = "imags";
constexpr double kPi = 3.141592653589793;

// Returns "" when first is at or past the end. Otherwise values from index first are joined by
// single spaces, for example three values from first 1 give two numbers.
std::string Join(std::vector<float> const& values, std::size_t first)
{
    std::string text;
    for (std::size_t index = first; index < values.size(); ++index)
    {
        if (index > first)
        {
            text.push_back(' ');
        }
        AppendOneDecimal(text, values[index]);
    }
    return text;
}

// Runs of spaces and leading or trailing spaces yield no empty tokens. For example, " 1.0  2.5 "
// gives "1.0" and "2.5", and "" gives none.
std::vector<std::string> Tokens(std::string const& text)
{
    std::vector<std::string> tokens;
    std::size_t begin = 0;
    while ((begin = text.find_first_not_of(' ', begin)) != std::string::npos)
    {
        // The last token has no space after it, so find returns npos and min clamps that to the
        // text's end.
        std::size_t const end = std::min(text.find(' ', begin), text.size());
        tokens.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return tokens;
}

// A float holds every double up to its largest finite value; beyond that
// the conversion would be undefined.
float ToFloat(double value)
{
    // Infinity and NaN pass through unchanged; only a finite value above float's largest value,
    // such as 1e39, throws.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
    {
        throw std::out_of_range("impedance value out of the range of float");
    }
    return static_cast<float>(value);
}

std::string const& Text(nlohmann::json const& entry, char const* key)
{
    // at throws when the key is missing; get_ref throws a type error when the value is no string.
    return entry.at(key).get_ref<std::string const&>();
}

bool StartsAtDC(Sweep const& sweep)
{
    // A DC point needs frequencies to be non-empty, the same length as resistances, and to start
    // at exactly 0.
    return !sweep.frequencies.empty() && sweep.frequencies.size() == sweep.resistances.size() &&
           sweep.frequencies.front() == 0.0f;
}

// Walks two lists of tokens in step with the frequency table; `point` makes
// (resistance, phase) of a pair of numbers.
template <typename Point>
void ReadPoints(nlohmann::json const& entry, char const* firstKey, char const* secondKey, Point point,
                ReadSweepEntryResult& result)
{
    auto const& table = ImpedanceSweepFrequencyTable();
    auto const first = Tokens(Text(entry, firstKey));
    auto const second = Tokens(Text(entry, secondKey));
    // Extra tokens in the longer list are ignored.
    std::size_t const count = std::min(first.size(), second.size());
    for (std::size_t index = 0; index < count; ++index)
    {
        // Tokens are parsed before the table check, so a bad number past the table still throws.
        // Token index i maps to table[i] whether or not a DC point came first.
        auto const [resistance, phase] = point(std::stod(first[index]), std::stod(second[index]));
        if (index >= table.size())
        {
            ++result.pointsPastTable;
            continue;
        }
        result.sweep.frequencies.push_back(table[index]);
        result.sweep.resistances.push_back(resistance);
        result.sweep.phases.push_back(phase);
    }
}
} // namespace

nlohmann::json MakeSweepEntry(std::string const& channelID, Sweep const& sweep)
{
    nlohmann::json entry = {{kSweepChannelKey, channelID}, {kTimestamp, std::to_string(sweep.timestamp)}};
    std::size_t first = 0;
    if (StartsAtDC(sweep))
    {
        entry[kDCResistance] = OneDecimal(sweep.resistances.front());
        first = 1;
    }
    entry[kResistances] = Join(sweep.resistances, first);
    // Without a stored DC phase the reader gives phase 0. min keeps first within range, so a DC
    // sweep with no phases writes "" instead of starting past the end.
    entry[kPhases] = Join(sweep.phases, std::min(first, sweep.phases.size()));
    return entry;
}

ReadSweepEntryResult ReadSweepEntry(nlohmann::json const& entry)
{
    ReadSweepEntryResult result;
    Sweep& sweep = result.sweep;
    // The DC point is pushed first, so it stays at index 0 ahead of the table points.
    if (entry.contains(kDCResistance))
    {
        sweep.frequencies.push_back(0.0f);
        sweep.resistances.push_back(std::stof(Text(entry, kDCResistance)));
        sweep.phases.push_back(0.0f);
    }
    if (entry.contains(kResistances) && entry.contains(kPhases))
    {
        ReadPoints(entry, kResistances, kPhases,
                   [](double resistance, double phase) { return std::pair(ToFloat(resistance), ToFloat(phase)); },
                   result);
    }
    else if (entry.contains(kReals) && entry.contains(kImags))
    {
        ReadPoints(entry, kReals, kImags,
                   [](double real, double imaginary) {
                       // Example: real 3 and imaginary 4 give sqrt(9 + 16) = 5 ohms and atan2(4,
                       // 3) ≈ 0.927 rad, which is about 53.1 degrees.
                       return std::pair(ToFloat(std::sqrt(real * real + imaginary * imaginary)),
                                        ToFloat(std::atan2(imaginary, real) * 180.0 / kPi));
                   },
                   result);
    }
    if (entry.contains(kTimestamp))
    {
        // std::stoll reads the leading integer and ignores what follows it, so "12x" gives 12.
        sweep.timestamp = std::stoll(Text(entry, kTimestamp));
    }
    return result;
}
} // namespace NTAL
