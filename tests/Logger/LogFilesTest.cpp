// The log files of a real process: LogWriter runs as a child with a HOME of
// its own and a fixed time zone, and the tests read what it left in
// $HOME/.Nesk/logs.

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;

// Local time of the child: UTC+5 (POSIX TZ sign is inverted), so a file name
// or timestamp written in UTC instead of local time shows.
constexpr char const* kTimeZone = "TST-5";
constexpr int kTimeZoneOffsetSeconds = 5 * 3600;

std::string const kStart = "+++ Start +++";
std::string const kStop = "--- Stop ---";
std::regex const kLine(R"(^(\d{2}):(\d{2}):(\d{2})\.\d{6} \[([a-z]+|\d+)\] (.*)$)");
// The same line up to its message: matched alone, so that a long message is
// not walked by the regular expression.
std::regex const kLineHead(R"((\d{2}):(\d{2}):(\d{2})\.\d{6} \[([a-z]+|\d+)\] )");

// How long LogWriter may take; a run that takes longer has hung (and is
// killed).
constexpr int kRunDeadlineMilliseconds = 60000;

struct Record
{
    std::string level;
    std::string message;
};

class LogFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::path const base = std::getenv("HOME") ? std::getenv("HOME") : fs::temp_directory_path();
        std::string pattern = (base / "logfiles-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // Runs LogWriter with the given commands; returns its exit status, or -1
    // when it could not be run or did not end within the deadline.
    int Run(std::vector<std::string> const& commands)
    {
        std::vector<std::string> arguments{LOG_WRITER};
        arguments.insert(arguments.end(), commands.begin(), commands.end());
        std::vector<char*> argv;
        for (auto& argument : arguments)
        {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        std::vector<std::string> environment{"HOME=" + home_.string(), std::string("TZ=") + kTimeZone};
        for (char** entry = environ; *entry; ++entry)
        {
            std::string const text = *entry;
            if (text.rfind("HOME=", 0) != 0 && text.rfind("TZ=", 0) != 0 && text.rfind("USERPROFILE=", 0) != 0)
            {
                environment.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
        {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        {
            return -1;
        }
        if (!EndsInTime(pid))
        {
            ADD_FAILURE() << "LogWriter still ran after " << kRunDeadlineMilliseconds << " ms";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    // Waits for the child's end (its pidfd turns readable) until the
    // deadline; where there are no pidfds, the wait is left to waitpid.
    static bool EndsInTime(pid_t pid)
    {
        int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
        {
            return true;
        }
        pollfd ended{pidfd, POLLIN, 0};
        int ready = 0;
        do
        {
            ready = ::poll(&ended, 1, kRunDeadlineMilliseconds);
        } while (ready < 0 && errno == EINTR);
        ::close(pidfd);
        return ready != 0;
    }

    fs::path LogFolder() const { return home_ / ".Nesk" / "logs"; }

    // The log files, oldest first (the names sort by their opening time).
    std::vector<fs::path> Files() const
    {
        std::vector<fs::path> files;
        if (fs::exists(LogFolder()))
        {
            for (auto const& entry : fs::directory_iterator(LogFolder()))
            {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::string Contents(fs::path const& file)
    {
        std::ifstream stream(file, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    static std::vector<std::string> Lines(fs::path const& file)
    {
        std::vector<std::string> lines;
        std::istringstream stream(Contents(file));
        for (std::string line; std::getline(stream, line);)
        {
            lines.push_back(line);
        }
        return lines;
    }

    // The records of the one file the run wrote, checked for the framing
    // lines and the line format on the way.
    std::vector<Record> Records()
    {
        auto const files = Files();
        EXPECT_EQ(files.size(), 1u);
        if (files.empty())
        {
            return {};
        }
        return RecordsOf(files.front());
    }

    static std::vector<Record> RecordsOf(fs::path const& file)
    {
        auto const text = Contents(file);
        EXPECT_TRUE(text.ends_with("\n"));
        auto const lines = Lines(file);
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() < 2)
        {
            return {};
        }
        EXPECT_EQ(lines.front(), kStart);
        EXPECT_EQ(lines.back(), kStop);
        std::vector<Record> records;
        for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        {
            std::smatch head;
            EXPECT_TRUE(std::regex_search(lines[i], head, kLineHead, std::regex_constants::match_continuous))
                << lines[i].substr(0, 200);
            if (head.empty())
            {
                continue;
            }
            records.push_back({head[4].str(), lines[i].substr(head.length())});
        }
        return records;
    }

    fs::path home_;
};

// Seconds since local midnight of the child's zone, now.
int LocalSecondOfDayNow()
{
    auto const now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return static_cast<int>((now + kTimeZoneOffsetSeconds) % 86400);
}

int DistanceInDay(int a, int b)
{
    int const d = std::abs(a - b) % 86400;
    return std::min(d, 86400 - d);
}

TEST_F(LogFiles, FileNameFramingAndLineFormat)
{
    ASSERT_EQ(Run({"log", "4", "hello world", "frame", "18", "11259375", "stop", "raw", "3", "after the stop"}),
              0);
    auto const files = Files();
    ASSERT_EQ(files.size(), 1u);

    // nesk-%Y%m%d-%H%M%S-%f.log in the child's local time.
    std::smatch name;
    std::string const fileName = files.front().filename().string();
    ASSERT_TRUE(std::regex_match(fileName, name, std::regex(R"(nesk-(\d{8})-(\d{2})(\d{2})(\d{2})-\d{6}\.log)")))
        << fileName;
    int const opened = std::stoi(name[2]) * 3600 + std::stoi(name[3]) * 60 + std::stoi(name[4]);
    EXPECT_LE(DistanceInDay(opened, LocalSecondOfDayNow()), 120) << fileName;

    auto const lines = Lines(files.front());
    ASSERT_EQ(lines.size(), 4u) << Contents(files.front());
    EXPECT_EQ(lines[0], kStart);
    EXPECT_EQ(lines[3], kStop);
    std::smatch line;
    ASSERT_TRUE(std::regex_match(lines[1], line, kLine)) << lines[1];
    int const stamped = std::stoi(line[1]) * 3600 + std::stoi(line[2]) * 60 + std::stoi(line[3]);
    EXPECT_LE(DistanceInDay(stamped, LocalSecondOfDayNow()), 120) << lines[1];
    EXPECT_EQ(line[4], "debug");
    EXPECT_TRUE(std::regex_match(line[5].str(), std::regex(R"(LogWriter\.cpp:[1-9]\d*> hello world)")))
        << line[5];

    // The frame ID and, behind it, a number that is still decimal.
    ASSERT_TRUE(std::regex_match(lines[2], line, kLine)) << lines[2];
    EXPECT_EQ(line[4], "info");
    EXPECT_TRUE(line[5].str().ends_with("> frame 00000012:00ABCDEF 42")) << line[5];
    // The record made after the sinks were removed went nowhere.
    EXPECT_EQ(Contents(files.front()).find("after the stop"), std::string::npos);
}

TEST_F(LogFiles, SeverityMapsToLevelName)
{
    struct Case
    {
        int severity;
        char const* level;
    };
    Case const cases[] = {{-1, "fatal"}, {0, "fatal"}, {1, "error"}, {2, "warning"}, {3, "info"},
                          {4, "debug"},  {5, "trace"}, {6, "fatal"}, {1000, "fatal"}};
    std::vector<std::string> commands;
    for (auto const& c : cases)
    {
        commands.insert(commands.end(), {"raw", std::to_string(c.severity), "severity " + std::to_string(c.severity)});
    }
    ASSERT_EQ(Run(commands), 0);
    auto const records = Records();
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE(cases[i].severity);
        EXPECT_EQ(records[i].level, cases[i].level);
        EXPECT_EQ(records[i].message, "severity " + std::to_string(cases[i].severity));
    }
}

TEST_F(LogFiles, FilterPassesOnlyAsSevereRecords)
{
    // Each filter level is followed by statements; the message names whether
    // it must come through.
    ASSERT_EQ(Run({"filter", "4", "raw", "5", "drop trace at debug", "raw", "4", "keep debug at debug", "raw", "3",
                   "keep info at debug", "filter", "0", "raw", "1", "drop error at fatal", "raw", "0",
                   "keep fatal at fatal", "filter", "9", "raw", "1", "drop error at 9", "raw", "-3",
                   "keep -3 at 9", "filter", "5", "raw", "5", "keep trace at trace"}),
              0);
    std::vector<std::string> messages;
    for (auto const& record : Records())
    {
        messages.push_back(record.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"keep debug at debug", "keep info at debug", "keep fatal at fatal",
                                                  "keep -3 at 9", "keep trace at trace"}));
}

TEST_F(LogFiles, FlushInsideStatementEmitsRecord)
{
    ASSERT_EQ(Run({"flushmid", "3", "before", "after", "flushend", "2", "last"}), 0);
    auto const records = Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].message, "before");
    EXPECT_EQ(records[1].message, "after");
    EXPECT_EQ(records[2].message, "last");
    EXPECT_EQ(records[3].level, "warning");
    EXPECT_EQ(records[3].message, "");
    // The empty record is still a full line: timestamp, level, a blank.
    auto const lines = Lines(Files().front());
    EXPECT_TRUE(lines[4].ends_with(" [warning] ")) << lines[4];
}

TEST_F(LogFiles, NoRecordNoFile)
{
    ASSERT_EQ(Run({"filter", "4"}), 0);
    EXPECT_TRUE(Files().empty());
}

TEST_F(LogFiles, RotatesAtOneMebibyte)
{
    // About 1.1 MiB of records: the first file is closed near 1 MiB and the
    // rest goes to a second file; no record is lost or repeated.
    constexpr int kCount = 1100;
    ASSERT_EQ(Run({"bulk", std::to_string(kCount), "1000"}), 0);
    auto const files = Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_LE(fs::file_size(files[0]), 1048576u + kStart.size() + kStop.size() + 2);
    EXPECT_GT(fs::file_size(files[0]), 1048576u - 2000);

    int expected = 0;
    for (auto const& file : files)
    {
        SCOPED_TRACE(file.string());
        for (auto const& record : RecordsOf(file))
        {
            char number[16];
            std::snprintf(number, sizeof(number), "%06d", expected++);
            ASSERT_EQ(record.message, std::string("record ") + number + " " + std::string(1000, 'x'));
        }
    }
    EXPECT_EQ(expected, kCount);
}

TEST_F(LogFiles, LongRecordIsCutOnceAndTheNextFollows)
{
    // A record longer than a log file may grow would make the file backend
    // rotate for ever under the sink's lock; it is cut to 64 KiB instead, at
    // the start of a character, with the count of what was left out.
    constexpr std::size_t kBound = 65536;
    struct Case
    {
        char const* name;
        std::string prefix;
        std::size_t count;
        std::string unit;
        std::size_t kept; // bytes of the statement the record keeps
    };
    Case const cases[] = {
        {"two mebibytes", "", 2097152, "x", kBound},
        {"exactly the bound", "", kBound, "x", kBound},
        {"one byte past the bound", "", kBound + 1, "x", kBound},
        {"a two-byte character across the bound", "a", 40000, "\u00e9", kBound - 1},
        {"a four-byte character across the bound", "ab", 20000, "\U0001F600", kBound - 2},
        {"a four-byte character ending at the bound", "", 20000, "\U0001F600", kBound},
    };
    std::vector<std::string> commands;
    for (auto const& c : cases)
    {
        commands.insert(commands.end(), {"repeat", "2", c.prefix, std::to_string(c.count), c.unit});
        commands.insert(commands.end(), {"raw", "3", std::string("after ") + c.name});
    }
    ASSERT_EQ(Run(commands), 0);
    // One file: nothing rotated.
    auto const records = Records();
    ASSERT_EQ(records.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        auto const& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string statement = c.prefix;
        for (std::size_t n = 0; n < c.count; ++n)
        {
            statement += c.unit;
        }
        std::string expected = statement.substr(0, c.kept);
        if (c.kept < statement.size())
        {
            expected += "[...] <" + std::to_string(statement.size() - c.kept) + " bytes left out>";
        }
        auto const& cut = records[2 * i];
        EXPECT_EQ(cut.level, "warning");
        EXPECT_EQ(cut.message.size(), expected.size());
        EXPECT_TRUE(cut.message == expected) << cut.message.substr(c.kept > 40 ? c.kept - 40 : 0);
        EXPECT_EQ(records[2 * i + 1].message, std::string("after ") + c.name);
    }
}
} // namespace
