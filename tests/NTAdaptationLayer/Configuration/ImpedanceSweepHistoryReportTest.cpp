/*
 * Checks the CSV report built from a configuration's sweep history and a list of frames. The
 * report has a "sep=," line, a quoted header, and one row per stored sweep of each frame channel;
 * rows follow frame order, then channel order, then history order. The tests also cover how each
 * of the 17 columns is derived from the frame and channel documents, the per-point columns, local
 * date and time formatting, and FromJSONOrDefault. A last test reads the report back with Python's
 * csv module.
 */
#include <NTAL/Configuration/ImpedanceSweepHistoryReport.h>

#include "ConfigurationOutcome.h"

#include <Fakes/NTALFrame.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <Testing/ScopedTimeZone.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Fakes::FakeNTALChannel;
using Fakes::FakeNTALFrame;
using NTAL::ImpedanceSweepHistoryReport;
using Sweep = NTAL::INeskImpedanceSweepHistoryAccessor::Sweep;
using Strings = std::vector<std::string>;
using nlohmann::json;

// The 17 column names; the Python read-back compares the header row to them.
Strings const kHeader = {"Serial Number", "Frame ID", "Model", "Frame Name", "Placement", "Tags", "Zone",
                         "Module Name", "DSP Channel Name", "Power Channel Name", "Power Channel Number", "Date",
                         "Time", "DC Resistance", "Frequency", "Impedance Magnitude", "Impedance Phase"};

// Every field is double-quoted and separated by commas, with a single newline ending the line;
// Generate places "sep=,\n" before it.
std::string const kHeaderLine = "\"Serial Number\",\"Frame ID\",\"Model\",\"Frame Name\",\"Placement\",\"Tags\","
                                "\"Zone\",\"Module Name\",\"DSP Channel Name\",\"Power Channel Name\","
                                "\"Power Channel Number\",\"Date\",\"Time\",\"DC Resistance\",\"Frequency\","
                                "\"Impedance Magnitude\",\"Impedance Phase\"\n";

std::shared_ptr<FakeNTALChannel> SweptChannel(std::string const& id, json document = json::object())
{
    return std::make_shared<FakeNTALChannel>(id, std::move(document));
}

// The report as Python's csv module reads it.
json ReadWithPython(std::string const& csv)
{
    // The report is written in binary mode to a file under HOME, so its line endings and bytes
    // reach the script unchanged.
    std::string const path = std::string(std::getenv("HOME")) + "/report.csv";
    std::ofstream(path, std::ios::binary) << csv;
    // The script's standard output is parsed as JSON holding the "sep" line and the "rows" it
    // read.
    std::string const command = std::string(TOLVO_PYTHON) + " " + TOLVO_SOURCE_DIR +
                                "/tests/NTAdaptationLayer/Configuration/read_csv.py " + path;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        std::size_t read = 0;
        // Reads until end of file, so output longer than the buffer is kept whole.
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        {
            output.append(buffer, read);
        }
        // A non-zero exit status fails the test and shows the script's output; if popen fails, the
        // output stays empty and the parse throws.
        EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    return json::parse(output);
}

TEST(ImpedanceSweepHistoryReport, WithoutSweepsOnlyTheHeader)
{
    auto const history = std::make_shared<NTAL::NeskConfiguration>();
    // Channel "9" belongs to no frame, and the frame channel "2" has no sweeps, so no row is
    // written.
    history->AddSweep("9", Sweep{{1.0f}, {0.0f}, {}, 0}); // a channel no frame has
    std::vector<std::shared_ptr<NTAL::INTALFrame>> const frames = {
        std::make_shared<FakeNTALFrame>(json::object()),
        std::make_shared<FakeNTALFrame>(json::object(), std::vector<std::shared_ptr<NTAL::INTALChannel>>{SweptChannel("2")}),
    };
    EXPECT_EQ(ImpedanceSweepHistoryReport(history, frames).Generate(), "sep=,\n" + kHeaderLine);
    std::vector<std::shared_ptr<NTAL::INTALFrame>> const none;
    EXPECT_EQ(ImpedanceSweepHistoryReport(history, none).Generate(), "sep=,\n" + kHeaderLine);
}

TEST(ImpedanceSweepHistoryReport, RowsFollowFramesChannelsAndHistory)
{
    // Fixing the zone to UTC makes the date and time columns deterministic.
    Testing::ScopedTimeZone const zone("UTC");
    auto const history = std::make_shared<NTAL::NeskConfiguration>();
    // Channel 3's two sweeps appear first and in the order added, before channel 2's sweep, even
    // though that sweep was added between them: rows are grouped by frame channel order.
    history->AddSweep("3", Sweep{{8.0f, 7.5f}, {0.0f, -10.25f}, {}, 0});
    history->AddSweep("2", Sweep{{6.0f}, {1.0f}, {}, 86399});
    history->AddSweep("3", Sweep{{9.0f}, {2.0f}, {}, 1700000000});
    json const frameDocument = {{"serial_number", "S1"}, {"device_id", "1"}, {"model_name", "RUNA 7:2V"},
                                {"name", "Left"}, {"room", "Hall"}, {"rack", ""}, {"position", "3"}};
    std::vector<std::shared_ptr<NTAL::INTALFrame>> const frames = {std::make_shared<FakeNTALFrame>(
        frameDocument, std::vector<std::shared_ptr<NTAL::INTALChannel>>{
                           SweptChannel("3", {{"channel_id", 1}, {"name", "Sub"}, {"zone", "Z"}, {"tags", "t1 t2"}}),
                           SweptChannel("2", {{"channel_id", "0"}, {"mod_label", "M"}, {"dsp_label", "D"}})})};
    // In the first row, placement joins the non-empty room and position as "Hall.3" and skips the
    // empty rack. Power channel number is channel_id plus one (1 gives "2"). The second point is
    // written with a leading blank and one decimal, so -10.25 becomes " -10.2". The one-point
    // sweep leaves the last three columns empty.
    EXPECT_EQ(ImpedanceSweepHistoryReport(history, frames).Generate(),
              "sep=,\n" + kHeaderLine +
                  "\"S1\",\"1\",\"RUNA 7:2V\",\"Left\",\"Hall.3\",\"t1 t2\",\"Z\",\"N/A\",\"\",\"Sub\",\"2\","
                  "\"1970-01-01\",\"00:00:00\",\"8.0\",\" 22.0\",\" 7.5\",\" -10.2\"\n"
                  "\"S1\",\"1\",\"RUNA 7:2V\",\"Left\",\"Hall.3\",\"t1 t2\",\"Z\",\"N/A\",\"\",\"Sub\",\"2\","
                  "\"2023-11-14\",\"22:13:20\",\"9.0\",\"\",\"\",\"\"\n"
                  "\"S1\",\"1\",\"RUNA 7:2V\",\"Left\",\"Hall.3\",\"\",\"\",\"M\",\"D\",\"\",\"1\","
                  "\"1970-01-01\",\"23:59:59\",\"6.0\",\"\",\"\",\"\"\n");
}

TEST(ImpedanceSweepHistoryReport, FramesAndChannelsFillTheirColumns)
{
    Testing::ScopedTimeZone const zone("UTC");
    auto const history = std::make_shared<NTAL::NeskConfiguration>();
    std::vector<std::shared_ptr<NTAL::INTALFrame>> const frames;
    ImpedanceSweepHistoryReport const report(history, frames);
    Sweep const sweep{{1.0f}, {0.0f}, {0.0f}, 0};
    struct Case
    {
        char const* name;
        json frame;
        json channel;
        std::size_t column; // from 1
        std::string expected;
    };
    // Defaults are "N/A" for serial number, frame id and module, "Unknown" for model, and empty
    // otherwise. The channel id is read with leading blanks skipped and trailing text ignored,
    // then increased by one: " 12abc" gives 13, "-1" gives 0, and 2147483647 gives 2147483648
    // without overflow. Ids past the int range, letters and a missing id give an empty field.
    Case const cases[] = {
        {"no serial number", {}, {}, 1, "N/A"},
        {"no frame id", {}, {}, 2, "N/A"},
        {"frame id as a number", {{"device_id", 12}}, {}, 2, "12"},
        {"no model", {}, {}, 3, "Unknown"},
        {"no name", {}, {}, 4, ""},
        {"room and position", {{"room", "R"}, {"position", "P"}}, {}, 5, "R.P"},
        {"all three places", {{"room", "R"}, {"rack", "K"}, {"position", "P"}}, {}, 5, "R.K.P"},
        {"only a rack", {{"rack", "K"}, {"room", ""}}, {}, 5, "K"},
        {"no place", {}, {}, 5, ""},
        {"no module name", {}, {}, 8, "N/A"},
        {"channel 0", {}, {{"channel_id", "0"}}, 11, "1"},
        {"channel 7", {}, {{"channel_id", "7"}}, 11, "8"},
        {"channel as a number", {}, {{"channel_id", 7}}, 11, "8"},
        {"leading blanks and trailing text", {}, {{"channel_id", " 12abc"}}, 11, "13"},
        {"negative", {}, {{"channel_id", "-1"}}, 11, "0"},
        {"largest int", {}, {{"channel_id", "2147483647"}}, 11, "2147483648"},
        {"past the int range", {}, {{"channel_id", "2147483648"}}, 11, ""},
        {"a letter", {}, {{"channel_id", "x"}}, 11, ""},
        {"no channel id", {}, {}, 11, ""},
        {"frame document null", nullptr, {}, 3, "Unknown"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const row = report.GenerateCSVRowForSweep(c.frame, c.channel, sweep);
        // Every row has all 17 fields, whatever the documents lack, including a null frame
        // document.
        ASSERT_EQ(row.size(), 17u);
        EXPECT_EQ(row[c.column - 1], c.expected);
    }
}

TEST(ImpedanceSweepHistoryReport, PointsAfterTheFirstGoToTheLastThreeColumns)
{
    auto const history = std::make_shared<NTAL::NeskConfiguration>();
    std::vector<std::shared_ptr<NTAL::INTALFrame>> const frames;
    ImpedanceSweepHistoryReport const report(history, frames);
    struct Case
    {
        char const* name;
        Sweep sweep;
        Strings expected; // columns 14 to 17
    };
    // The first value of the first list is the DC resistance. The later values go to the last
    // three columns, frequencies from the third list, magnitudes from the first and phases from
    // the second, each with a leading blank and one decimal: 8.04 gives 8.0, 12.36 gives 12.4 and
    // -1.26 gives -1.3.
    Case const cases[] = {
        {"three points", {{4.5f, 8.04f, 12.36f}, {0.0f, -1.26f, 45.0f}, {0.0f, 21.0f, 22.0f}, 0},
         {"4.5", " 21.0 22.0", " 8.0 12.4", " -1.3 45.0"}},
        {"one point", {{4.5f}, {0.0f}, {0.0f}, 0}, {"4.5", "", "", ""}},
        {"no point", {{}, {}, {}, 0}, {"", "", "", ""}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const row = report.GenerateCSVRowForSweep(json::object(), json::object(), c.sweep);
        EXPECT_EQ(Strings(row.begin() + 13, row.end()), c.expected);
    }

    // An entry of the older product: its DC resistance in column 14, the
    // frequencies from 21 Hz on.
    NTALTesting::SetDocument(*history, json::parse(R"({"impedance_sweeps": [{"channel_id": "1",
        "dc_resistance": "3.5", "reals": "3 0", "imags": "4 -2"}]})"));
    auto const older = history->GetSweeps("1");
    ASSERT_EQ(older.size(), 1u);
    auto const row = report.GenerateCSVRowForSweep(json::object(), json::object(), older[0]);
    EXPECT_EQ(Strings(row.begin() + 13, row.end()), (Strings{"3.5", " 21.0 22.0", " 5.0 2.0", " 53.1 -90.0"}));
}

TEST(ImpedanceSweepHistoryReport, DateAndTimeAreLocal)
{
    struct Case
    {
        char const* zone;
        std::time_t time;
        std::string date;
        std::string clock;
    };
    // Under POSIX TZ rules, "XXX-3" is three hours east of UTC, so time 0 reads 03:00. "XXX+3" is
    // three hours west, so it reads 21:00 on the previous day.
    Case const cases[] = {
        {"UTC", 0, "1970-01-01", "00:00:00"},
        {"XXX-3", 0, "1970-01-01", "03:00:00"},
        {"XXX+3", 0, "1969-12-31", "21:00:00"},
        {"UTC", 1700000000, "2023-11-14", "22:13:20"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.zone);
        Testing::ScopedTimeZone const zone(c.zone);
        EXPECT_EQ(NTAL::FormatLocalTime(c.time, "%Y-%m-%d"), c.date);
        EXPECT_EQ(NTAL::FormatLocalTime(c.time, "%H:%M:%S"), c.clock);
    }
    // Past the 127 characters the buffer holds, and past what a broken-down
    // time can hold: nothing.
    EXPECT_EQ(NTAL::FormatLocalTime(0, std::string(127, 'x')), std::string(127, 'x'));
    // 127 characters and the terminator fill the 128-byte buffer; one more character does not fit,
    // so the formatted result is empty.
    EXPECT_EQ(NTAL::FormatLocalTime(0, std::string(128, 'x')), "");
    // The largest time_t cannot be broken down into a calendar time, so the result is empty rather
    // than a year.
    EXPECT_EQ(NTAL::FormatLocalTime(std::numeric_limits<std::time_t>::max(), "%Y"), "");
}

TEST(ImpedanceSweepHistoryReport, FromJSONOrDefaultTransformsOnlyWhatItFinds)
{
    auto const shout = [](std::string const& text) { return text + "!"; };
    json const document = {{"text", "a"}, {"number", 1.5}, {"flag", true}, {"object", {{"k", "v"}}}, {"none", nullptr}};
    // The transform applies to a found string value, while numbers, booleans, objects and null are
    // dumped as JSON text; null gives "null", not the default.
    EXPECT_EQ(NTAL::FromJSONOrDefault(document, "text", "d", shout), "a!");
    EXPECT_EQ(NTAL::FromJSONOrDefault(document, "number", "d"), "1.5");
    EXPECT_EQ(NTAL::FromJSONOrDefault(document, "flag", "d"), "true");
    EXPECT_EQ(NTAL::FromJSONOrDefault(document, "object", "d"), R"({"k":"v"})");
    EXPECT_EQ(NTAL::FromJSONOrDefault(document, "none", "d"), "null");
    // A missing key, or a document that is not an object, gives the default, and the transform is
    // not applied to it.
    EXPECT_EQ(NTAL::FromJSONOrDefault(document, "missing", "d", shout), "d");
    EXPECT_EQ(NTAL::FromJSONOrDefault(json::array({1}), "text", "d", shout), "d");
}

// Python's csv module reads every row back with its 17 fields, whatever the
// names hold.
TEST(ImpedanceSweepHistoryReport, PythonsCSVReaderReadsItBack)
{
    Testing::ScopedTimeZone const zone("UTC");
    auto const history = std::make_shared<NTAL::NeskConfiguration>();
    history->AddSweep("4", Sweep{{4.5f, 8.0f}, {0.0f, 10.0f}, {0.0f, 21.0f}, 60});
    history->AddSweep("4", Sweep{{5.0f}, {0.0f}, {}, 120});
    // The values hold quotes, commas, line breaks, a CR LF pair and a non-ASCII letter, so the
    // report's quoting must keep each field whole for a standard reader.
    std::string const odd = "Say \"hi\",\nthen \"\" leave, é";
    json const channel = {{"name", "\"quoted\""}, {"zone", "\r\n"}};
    std::vector<std::shared_ptr<NTAL::INTALFrame>> const frames = {std::make_shared<FakeNTALFrame>(
        json{{"name", odd}, {"serial_number", "a,b"}},
        std::vector<std::shared_ptr<NTAL::INTALChannel>>{SweptChannel("4", channel)})};
    ImpedanceSweepHistoryReport report(history, frames);
    auto const read = ReadWithPython(report.Generate());
    EXPECT_EQ(read["sep"], "sep=,\n");
    // The header and exactly one row per sweep come back; embedded line breaks must not split a
    // row.
    ASSERT_EQ(read["rows"].size(), 3u);
    EXPECT_EQ(read["rows"][0].get<Strings>(), kHeader);
    auto const sweeps = history->GetSweeps("4");
    ASSERT_EQ(sweeps.size(), 2u);
    for (std::size_t i = 0; i < sweeps.size(); ++i)
    {
        SCOPED_TRACE(i);
        auto const fields = read["rows"][i + 1].get<Strings>();
        EXPECT_EQ(fields.size(), 17u);
        // Each row read back equals the row built directly from the frame's JSON and the channel
        // document, so quoting changes nothing in the content.
        EXPECT_EQ(fields, report.GenerateCSVRowForSweep(frames[0]->ToJSON(), channel, sweeps[i]));
    }
    // Column four, the frame name, comes back exactly as given.
    EXPECT_EQ(read["rows"][1][3], odd);
}
} // namespace
