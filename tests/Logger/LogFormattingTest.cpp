/*
 * Tests the logging helpers in Common. It covers source-file-name extraction in both its run-time
 * and compile-time forms, and frame-ID formatting on a caller's stream. It also covers the log
 * folder chosen from the home environment variables and the severity filter with the TOLVO_LOG
 * macro. LogPathTest saves and restores the four home variables around each test. FilterLevelScope
 * puts the filter back to Trace, so tests that change the global level do not leak it.
 */
#include <Logger/SeverityLogger.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace
{
TEST(GetSourceFileName, KeepsTextAfterLastSeparator)
{
    struct Case
    {
        char const* path;
        char const* name;
    };
    // Both '/' and '\\' count as separators and the last one wins. A path ending in a separator,
    // or an empty path, gives an empty name.
    Case const cases[] = {
        {"/src/Logger/src/SeverityLogger.cpp", "SeverityLogger.cpp"},
        {"C:\\src\\Logger\\Base64.cpp", "Base64.cpp"},
        {"src/Logger\\Mixed.cpp", "Mixed.cpp"},
        {"src\\Logger/Mixed.cpp", "Mixed.cpp"},
        {"Plain.cpp", "Plain.cpp"},
        {"folder/", ""},
        {"folder\\", ""},
        {"/", ""},
        {"", ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Common::GetSourceFileName(c.path), c.name);
        // The logging macro's compile-time variant agrees.
        EXPECT_EQ(Common::SourceFileName(c.path), c.name);
    }
}

// Streams the formatter into a fresh stream, so only its own output is compared.
std::string Format(std::uint64_t frameID)
{
    std::ostringstream stream;
    stream << Common::FrameIDFormatter(frameID);
    return stream.str();
}

TEST(FrameIDFormatter, WritesBothHalvesAsEightHexDigits)
{
    struct Case
    {
        std::uint64_t frameID;
        char const* text;
    };
    // The upper 32 bits come first, then the lower, each as eight zero-padded uppercase hex
    // digits. For example, (18 << 32) | 11259375 gives 0x12 and 0xABCDEF, so "00000012:00ABCDEF".
    Case const cases[] = {
        {0, "00000000:00000000"},
        {std::numeric_limits<std::uint64_t>::max(), "FFFFFFFF:FFFFFFFF"},
        {(std::uint64_t{18} << 32) | 11259375u, "00000012:00ABCDEF"},
        {std::uint64_t{0xDEADBEEF} << 32, "DEADBEEF:00000000"},
        {1, "00000000:00000001"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Format(c.frameID), c.text);
    }
}

TEST(FrameIDFormatter, LeavesStreamFormattingAsFound)
{
    std::ostringstream stream;
    // The fill set before the frame ID must still pad the later setw(5) value, and 255 must stay
    // decimal. Together these show the formatter restores the stream's flags and fill.
    stream << std::setfill('*');
    auto const flags = stream.flags();
    stream << "[" << Common::FrameIDFormatter((std::uint64_t{18} << 32) | 11259375u) << "] " << 255 << " "
           << std::setw(5) << 7;
    EXPECT_EQ(stream.str(), "[00000012:00ABCDEF] 255 ****7");
    EXPECT_EQ(stream.flags(), flags);
    EXPECT_EQ(stream.fill(), '*');
    EXPECT_TRUE(stream.good());
}

TEST(FrameIDFormatter, IgnoresCallersShowbaseAndLeftAdjustment)
{
    std::ostringstream stream;
    // The caller's showbase, left and oct do not alter the frame ID, yet they still apply
    // afterwards: 8 prints as "010".
    stream << std::showbase << std::left << std::oct << Common::FrameIDFormatter((std::uint64_t{1} << 32) | 2u)
           << " " << 8;
    EXPECT_EQ(stream.str(), "00000001:00000002 010");
}

// LogPath reads the environment at each call; the fixture puts back what it
// changed.
class LogPathTest : public ::testing::Test
{
protected:
    // kNames and saved_ are parallel by index.
    static constexpr char const* kNames[] = {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"};

    void SetUp() override
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i)
        {
            if (char const* value = std::getenv(kNames[i]))
            {
                // Only variables that are set are saved; an empty optional makes TearDown unset
                // that variable.
                saved_[i] = value;
            }
        }
    }

    void TearDown() override
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i)
        {
            Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        }
    }

    // A null value unsets the variable, which lets a case model an absent variable.
    static void Set(char const* name, char const* value)
    {
        if (value)
        {
            ::setenv(name, value, 1);
        }
        else
        {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> saved_[std::size(kNames)];
};

TEST_F(LogPathTest, FallsBackThroughTheHomeVariables)
{
    struct Case
    {
        char const* home;
        char const* userProfile;
        char const* homeDrive;
        char const* homePath;
        char const* logPath;
    };
    // The fallback order is HOME, then USERPROFILE, then HOMEDRIVE joined with HOMEPATH (only when
    // both are set), else ".". "/.Nesk/logs" is appended to whichever is chosen.
    Case const cases[] = {
        {"/home/user", "/profile", "C:", "\\Users\\x", "/home/user/.Nesk/logs"},
        {nullptr, "/profile", "C:", "\\Users\\x", "/profile/.Nesk/logs"},
        {nullptr, nullptr, "C:", "\\Users\\x", "C:\\Users\\x/.Nesk/logs"},
        {nullptr, nullptr, "C:", nullptr, "./.Nesk/logs"},
        {nullptr, nullptr, nullptr, "\\Users\\x", "./.Nesk/logs"},
        {nullptr, nullptr, nullptr, nullptr, "./.Nesk/logs"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.logPath);
        Set("HOME", c.home);
        Set("USERPROFILE", c.userProfile);
        Set("HOMEDRIVE", c.homeDrive);
        Set("HOMEPATH", c.homePath);
        EXPECT_EQ(Common::LogPath(), c.logPath);
        // The file name is joined to the folder with '/'.
        EXPECT_EQ(Common::SeverityLogger::PrependLogFilesPath("a.log"), std::string(c.logPath) + "/a.log");
    }
}
} // namespace

namespace
{
// Restores the pass-everything level the other tests expect.
struct FilterLevelScope
{
    explicit FilterLevelScope(Common::Severity level) { Common::SeverityLogger::SetFilterLevel(level); }
    // Trace passes every named severity, which is the level the other tests rely on.
    ~FilterLevelScope() { Common::SeverityLogger::SetFilterLevel(Common::Trace); }
};

TEST(SeverityLoggerFilter, PassesFollowTheFilterLevel)
{
    // At Warning, only Fatal, Error and Warning pass; anything below is dropped.
    FilterLevelScope const scope(Common::Warning);
    struct Case
    {
        int severity;
        bool passes;
    };
    // Values outside the named range count as Fatal.
    Case const cases[] = {{Common::Fatal, true}, {Common::Error, true},  {Common::Warning, true},
                          {Common::Info, false}, {Common::Debug, false}, {Common::Trace, false},
                          {-1, true},            {6, true},              {42, true}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.severity);
        EXPECT_EQ(Common::SeverityLogger::Passes(static_cast<Common::Severity>(c.severity)), c.passes);
    }
}

TEST(SeverityLoggerFilter, AFilteredStatementEvaluatesNothingAndKeepsTheCallersElse)
{
    FilterLevelScope const scope(Common::Error);
    int evaluated = 0;
    auto const costly = [&evaluated] {
        ++evaluated;
        return std::string("text");
    };
    // A filtered statement must not evaluate its stream operands, so costly() must never run.
    TOLVO_LOG(Common::Debug) << costly() << costly();
    EXPECT_EQ(evaluated, 0);

    bool elseTaken = false;
    bool const never = evaluated != 0;
    // The unbraced if/else checks that the macro does not capture the caller's else branch.
    if (never)
        TOLVO_LOG(Common::Trace) << costly();
    else
        elseTaken = true;
    EXPECT_TRUE(elseTaken);
    EXPECT_EQ(evaluated, 0);
}
} // namespace
