/*
 * Tests how NeskConfiguration keeps a per-channel history of impedance sweeps. AddSweep writes
 * each sweep as an entry of the "impedance_sweeps" list, with one-decimal text and no frequencies.
 * GetSweeps reads a channel's entries back and gives point i the frequency at index i of NTAL's
 * table. A device sweep's leading 0 Hz point is kept apart as a DC resistance. The reader also
 * takes older and partial entry forms, skips a malformed one with one warning, and drops points
 * past the table. Element and byte caps decide when AddSweep refuses another sweep.
 */
#include <NTAL/Configuration/ImpedanceSweepFrequencies.h>

#include "ConfigurationOutcome.h"

#include <NTAL/Configuration/NeskConfiguration.h>
#include <Testing/LogCapture.h>
#include <VellExtension/Ohmwatch/VellImpedanceSweepDataSensor.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace
{
using NTAL::NeskConfiguration;
using NTALTesting::Document;
using NTALTesting::SetDocument;
using Sweep = NTAL::INeskImpedanceSweepHistoryAccessor::Sweep;
using nlohmann::json;

// Copies count values of the frequency table starting at index first; the caller keeps first +
// count within the table's size.
std::vector<float> Table(std::size_t first, std::size_t count)
{
    auto const& table = NTAL::ImpedanceSweepFrequencyTable();
    return std::vector<float>(table.begin() + first, table.begin() + first + count);
}

// Collects only warning-level texts logged from NeskConfiguration.cpp, so messages from other
// files or of other severities do not disturb the exact comparisons below.
std::vector<std::string> Warnings(Testing::LogCapture const& log)
{
    std::vector<std::string> texts;
    for (auto const& line : log.LinesOf("NeskConfiguration.cpp"))
    {
        if (line.severity == Common::Warning)
        {
            texts.push_back(line.text);
        }
    }
    return texts;
}

// The device table leads with a DC point at 0 Hz, and NTAL's table is that same list without it:
// 148 values.
TEST(ImpedanceSweepFrequencies, AreTheDeviceTableWithoutItsDCPoint)
{
    auto const& device = VellExtension::ImpedanceSweepFrequencies();
    ASSERT_EQ(device.front(), 0.0f);
    EXPECT_EQ(NTAL::ImpedanceSweepFrequencyTable(), std::vector<float>(device.begin() + 1, device.end()));
    EXPECT_EQ(NTAL::ImpedanceSweepFrequencyTable().size(), 148u);
    EXPECT_EQ(NTAL::ImpedanceSweepFrequencyTable()[50], 216.0f);
    EXPECT_EQ(NTAL::ImpedanceSweepFrequencyTable().back(), 19313.0f);
}

TEST(ImpedanceSweepHistory, StoresOneDecimalAndReadsAgainstTheTable)
{
    NeskConfiguration configuration;
    // Values are rounded to one decimal when stored: 10.04 becomes "10.0", 12.36 becomes "12.4"
    // and -1.26 becomes "-1.3". The timestamp is written as text, and the frequencies {21, 22} are
    // not written at all.
    configuration.AddSweep("5", Sweep{{10.04f, 12.36f}, {-1.26f, 0.0f}, {21.0f, 22.0f}, 1700000123});
    // Recording a sweep does not mark the configuration dirty.
    EXPECT_FALSE(configuration.IsDirty());
    EXPECT_EQ(Document(configuration), json::parse(R"({"impedance_sweeps": [{"channel_id": "5",
        "timestamp": "1700000123", "resistances": "10.0 12.4", "phases": "-1.3 0.0"}]})"));

    // Reading gives back the rounded values, with frequencies taken from the table by position;
    // here they come out as 21 and 22 again.
    auto const sweeps = configuration.GetSweeps("5");
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].frequencies, (std::vector<float>{21.0f, 22.0f}));
    EXPECT_EQ(sweeps[0].resistances, (std::vector<float>{10.0f, 12.4f}));
    EXPECT_EQ(sweeps[0].phases, (std::vector<float>{-1.3f, 0.0f}));
    EXPECT_EQ(sweeps[0].timestamp, 1700000123);
    // A channel with no entries yields an empty list, not an error.
    EXPECT_TRUE(configuration.GetSweeps("6").empty());
}

TEST(ImpedanceSweepHistory, SweepsWithoutPointsAreNotKept)
{
    NeskConfiguration configuration;
    // Each sweep lacks one of its two lists and so has no points, so neither is stored and the
    // document stays "null".
    configuration.AddSweep("5", Sweep{{1.0f}, {}, {21.0f}, 1});
    configuration.AddSweep("5", Sweep{{}, {1.0f}, {21.0f}, 1});
    EXPECT_EQ(configuration.GetChildJSONObject({}), "null");
}

// A device sweep starts with its DC resistance at 0 Hz: that point is kept
// apart, so the others line up with the table.
TEST(ImpedanceSweepHistory, DeviceSweepKeepsItsDCPointApart)
{
    auto const& frequencies = VellExtension::ImpedanceSweepFrequencies();
    // The device's own frequency list, with 0 Hz first, gets one resistance and one phase per
    // frequency.
    Sweep device{{}, {}, frequencies, 42};
    for (std::size_t i = 0; i < frequencies.size(); ++i)
    {
        // Resistances cycle through 4.0, 4.5, 5.0 and 5.5, so the DC point gets 4.0 and the stored
        // list starts "4.5 5.0". Each value is exact at one decimal, so the round trip compares
        // equal.
        device.resistances.push_back(4.0f + 0.5f * static_cast<float>(i % 4));
        // Only the DC point has phase 0; that phase is not written, and reading restores it as 0.
        device.phases.push_back(i == 0 ? 0.0f : -45.0f);
    }
    NeskConfiguration configuration;
    configuration.AddSweep("3", device);
    auto const entry = Document(configuration)["impedance_sweeps"][0];
    EXPECT_EQ(entry["dc_resistance"], "4.0");
    EXPECT_EQ(entry["resistances"].get<std::string>().substr(0, 8), "4.5 5.0 ");
    EXPECT_EQ(entry["phases"].get<std::string>().substr(0, 12), "-45.0 -45.0 ");

    // Reading puts the DC point back first at 0 Hz, so frequencies, resistances and phases all
    // match the device sweep exactly.
    auto const sweeps = configuration.GetSweeps("3");
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].frequencies, frequencies);
    EXPECT_EQ(sweeps[0].resistances, device.resistances);
    EXPECT_EQ(sweeps[0].phases, device.phases);

    // Frequencies that do not start at 0 Hz, or do not match, are stored as
    // the points they are.
    configuration.AddSweep("4", Sweep{{4.0f, 5.0f}, {0.0f, 1.0f}, {21.0f, 22.0f}, 1});
    // A lone 0 Hz frequency does not match two points either, so no DC point is split off.
    configuration.AddSweep("4", Sweep{{4.0f, 5.0f}, {0.0f, 1.0f}, {0.0f}, 1});
    // Both entries read as plain points at the table's first two frequencies.
    for (auto const& sweep : configuration.GetSweeps("4"))
    {
        EXPECT_EQ(sweep.frequencies, Table(0, 2));
        EXPECT_EQ(sweep.resistances, (std::vector<float>{4.0f, 5.0f}));
    }
}

// One stored entry form, and the sweep it must read as.
struct EntryCase
{
    char const* name;
    json entry;
    std::vector<float> frequencies;
    std::vector<float> resistances;
    std::vector<float> phases;
    std::int64_t timestamp;
};

TEST(ImpedanceSweepHistory, ReadsEveryFormOfEntry)
{
    // Older entries hold real and imaginary parts: 3 and 4 read as magnitude 5 at atan2(4, 3) =
    // 53.130102 degrees, and 0 and -2 as 2 at -90. A DC resistance becomes a 0 Hz point with phase
    // 0, and a missing timestamp reads as 0. Unequal lists are cut to the shorter one, and
    // resistances with phases win over reals with imaginaries. Half of each pair still gives an
    // entry, but with no points.
    EntryCase const cases[] = {
        {"DC point first", {{"dc_resistance", "4.5"}, {"resistances", "1 2 3"}, {"phases", "4 5 6"}, {"timestamp", "9"}},
         {0, 21, 22, 23}, {4.5f, 1, 2, 3}, {0, 4, 5, 6}, 9},
        {"older form", {{"reals", "3 0"}, {"imags", "4 -2"}, {"timestamp", "9"}}, {21, 22}, {5, 2}, {53.130102f, -90}, 9},
        {"older form with DC", {{"dc_resistance", "6"}, {"reals", "3"}, {"imags", "4"}}, {0, 21}, {6, 5}, {0, 53.130102f}, 0},
        {"only DC", {{"dc_resistance", "6"}}, {0}, {6}, {0}, 0},
        {"shorter of the two lists", {{"resistances", "1 2 3 4"}, {"phases", "5 6 7"}}, {21, 22, 23}, {1, 2, 3}, {5, 6, 7}, 0},
        {"runs of blanks", {{"resistances", "  1   2 "}, {"phases", "3 4"}}, {21, 22}, {1, 2}, {3, 4}, 0},
        {"both forms: points from the first", {{"resistances", "1"}, {"phases", "2"}, {"reals", "3"}, {"imags", "4"}},
         {21}, {1}, {2}, 0},
        {"one list of a pair", {{"resistances", "1"}, {"imags", "4"}, {"timestamp", "-5"}}, {}, {}, {}, -5},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        NeskConfiguration configuration;
        // Every case is stored under channel 8 so that GetSweeps finds it.
        json entry = c.entry;
        entry["channel_id"] = "8";
        SetDocument(configuration, {{"impedance_sweeps", {entry}}});
        auto const sweeps = configuration.GetSweeps("8");
        ASSERT_EQ(sweeps.size(), 1u);
        EXPECT_EQ(sweeps[0].frequencies, c.frequencies);
        EXPECT_EQ(sweeps[0].resistances, c.resistances);
        ASSERT_EQ(sweeps[0].phases.size(), c.phases.size());
        // Phases from the older form come out of a trigonometric conversion, so they are compared
        // within 1e-4 rather than exactly.
        for (std::size_t i = 0; i < c.phases.size(); ++i)
        {
            EXPECT_NEAR(sweeps[0].phases[i], c.phases[i], 1e-4);
        }
        EXPECT_EQ(sweeps[0].timestamp, c.timestamp);
    }
}

// A bad number drops its entry alone, with the warning; the others come
// back in the order they were added.
TEST(ImpedanceSweepHistory, MalformedEntriesAreSkipped)
{
    // Each entry fails in one way: a token that is no number, a DC value that is no number, 1e999
    // and 1e39 which are past what a float holds, a timestamp that is no number, and a timestamp
    // past 64 bits.
    std::vector<json> const bad = {
        {{"resistances", "1 x"}, {"phases", "1 2"}},
        {{"dc_resistance", "none"}},
        {{"reals", "1"}, {"imags", "1e999"}},
        {{"resistances", "1e39"}, {"phases", "0"}},
        {{"resistances", "1"}, {"phases", "0"}, {"timestamp", "soon"}},
        {{"resistances", "1"}, {"phases", "0"}, {"timestamp", "99999999999999999999"}},
    };
    for (auto const& entry : bad)
    {
        SCOPED_TRACE(entry.dump());
        Testing::LogCapture log;
        json list = json::array();
        // The bad entry sits between good ones with timestamps 1 and 3, so the check shows that
        // only it is lost and that order is kept.
        list.push_back({{"channel_id", "2"}, {"resistances", "1"}, {"phases", "2"}, {"timestamp", "1"}});
        list.push_back(entry);
        list.back()["channel_id"] = "2";
        list.push_back({{"channel_id", "2"}, {"resistances", "3"}, {"phases", "4"}, {"timestamp", "3"}});
        NeskConfiguration configuration;
        SetDocument(configuration, {{"impedance_sweeps", list}});
        auto const sweeps = configuration.GetSweeps("2");
        ASSERT_EQ(sweeps.size(), 2u);
        EXPECT_EQ(sweeps[0].timestamp, 1);
        EXPECT_EQ(sweeps[1].timestamp, 3);
        EXPECT_EQ(Warnings(log), std::vector<std::string>{"Unable to parse impedance sweep for channel ID = 2"});
    }
}

// Matching compares the channel_id as text, so the number 2, the text "02" and a missing id are
// all passed over.
TEST(ImpedanceSweepHistory, OnlyTheChannelIDAsTextMatches)
{
    NeskConfiguration configuration;
    SetDocument(configuration, json::parse(R"({"impedance_sweeps": [
        {"channel_id": 2, "resistances": "1", "phases": "0"}, {"channel_id": "02", "resistances": "1", "phases": "0"},
        {"resistances": "1", "phases": "0"}, {"channel_id": "2", "resistances": "5", "phases": "0"}]})"));
    auto const sweeps = configuration.GetSweeps("2");
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].resistances, std::vector<float>{5});
}

TEST(ImpedanceSweepHistory, PointsPastTheTableAreDropped)
{
    std::string values;
    // 150 values meet a table of 148 frequencies, so the last two have no frequency.
    for (int i = 0; i < 150; ++i)
    {
        values += std::to_string(i) + " ";
    }
    Testing::LogCapture log;
    NeskConfiguration configuration;
    SetDocument(configuration, {{"impedance_sweeps", {{{"channel_id", "1"}, {"resistances", values}, {"phases", values}}}}});
    auto const sweeps = configuration.GetSweeps("1");
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].frequencies, NTAL::ImpedanceSweepFrequencyTable());
    // 147 is the value at the table's last index.
    EXPECT_EQ(sweeps[0].resistances.back(), 147.0f);
    EXPECT_EQ(Warnings(log),
              std::vector<std::string>{"Impedance sweep for channel ID = 1: 2 points past the frequency table dropped."});
}

TEST(ImpedanceSweepHistory, TextThatIsNoStringEndsTheCall)
{
    NeskConfiguration configuration;
    SetDocument(configuration,
                json::parse(R"({"impedance_sweeps": [{"channel_id": "1", "resistances": 5, "phases": "0"}]})"));
    // A list stored as a JSON number makes GetSweeps throw json::type_error, rather than skipping
    // the entry with a warning.
    EXPECT_THROW(configuration.GetSweeps("1"), json::type_error);
}

TEST(ImpedanceSweepHistory, SweepsPastTheCapAreLeftOut)
{
    Testing::LogCapture log;
    // The root, the list and two entries of five elements.
    NeskConfiguration configuration(Common::XMLReadLimits{64, 12});
    Sweep const sweep{{1.0f}, {2.0f}, {}, 0};
    for (int i = 0; i < 3; ++i)
    {
        // The third sweep would take the count past 12 elements, so it is refused with a warning
        // and the first two stay.
        configuration.AddSweep("1", sweep);
    }
    EXPECT_EQ(configuration.GetSweeps("1").size(), 2u);
    EXPECT_EQ(Warnings(log), std::vector<std::string>{"Impedance sweep for channel ID = 1 left out: the configuration "
                                                      "holds as much as a project can store."});
    // The stored form fits the same limits, so loading it under them succeeds.
    NeskConfiguration loaded(Common::XMLReadLimits{64, 12});
    loaded.LoadFromString(configuration.StoreToString());
    EXPECT_EQ(loaded.GetSweeps("1").size(), 2u);
}
TEST(ImpedanceSweepHistory, SweepsPastTheByteCapAreLeftOut)
{
    Testing::LogCapture log;
    // No empty text: its XML form is counted exactly.
    Sweep const sweep{{1.0f}, {2.0f}, {3.0f}, 0};
    // The cap is measured, not computed: two sweeps are stored in a configuration without a byte
    // cap.
    NeskConfiguration probe;
    probe.AddSweep("1", sweep);
    probe.AddSweep("1", sweep);
    std::size_t const twoSweeps = probe.StoreToString().size();

    // The second argument is the byte cap, set to exactly the size of two sweeps.
    NeskConfiguration configuration(NeskConfiguration::kDefaultReadLimits, twoSweeps);
    for (int i = 0; i < 3; ++i)
    {
        configuration.AddSweep("1", sweep);
    }
    EXPECT_EQ(configuration.GetSweeps("1").size(), 2u);
    EXPECT_EQ(Warnings(log), std::vector<std::string>{"Impedance sweep for channel ID = 1 left out: the configuration "
                                                      "holds as much as a project can store."});
    // The refused sweep leaves no trace, so the stored size equals the cap to the byte.
    EXPECT_EQ(configuration.StoreToString().size(), twoSweeps);
}
} // namespace
