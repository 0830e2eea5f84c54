/*
 * Checks the two UUID-backed ID types at compile time and at run time. The static_asserts keep
 * DeviceID and DeviceInstanceID from mixing, and table-driven tests drive TolvoIDGenerator and the
 * two string parsers. Name-based IDs are compared with fixed version 5 values in the generator's
 * namespace. The parser is held to four accepted spellings, with one error text for every rejected
 * one. Ordering, nil checks, random version 4 IDs and the trace line written for each generation
 * are checked last; the trace test reads back the files under Common::LogPath after removing all
 * sinks.
 */
#include <Common/DeviceID.h>
#include <Common/TolvoIDGenerator.h>

#include <Logger/SeverityLogger.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>

#include <concepts>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace
{
using Common::DeviceID;
using Common::DeviceInstanceID;

// Neither type converts to, is constructed from or compares with the other, so passing one where
// the other is wanted fails to build. DeviceID must still be totally ordered so it can key the
// std::map used below.
static_assert(!std::is_convertible_v<DeviceID, DeviceInstanceID>);
static_assert(!std::is_convertible_v<DeviceInstanceID, DeviceID>);
static_assert(!std::is_constructible_v<DeviceID, DeviceInstanceID>);
static_assert(!std::equality_comparable_with<DeviceID, DeviceInstanceID>);
static_assert(std::totally_ordered<DeviceID>);

// Canonical lowercase text that every accepted spelling in the parser test must print back as; the
// namespace test expects the same text.
constexpr char const* kNamespaceText = "01010101-0101-0101-0100-010203040506";

TEST(DeviceID, NameBasedIDsMatchRfc4122Version5)
{
    // Expected values from Python's uuid.uuid5 in the same namespace.
    struct Case
    {
        std::string name;
        std::string id;
    };
    Case const cases[] = {
        {"0", "4365f52b-e5a1-5c22-be89-6cce0c60dbb2"},
        {"1", "da2e3a39-ff07-5c7f-bb88-d55f175d1ce2"},
        {"12345", "79cb5f4c-61cc-52ce-acf9-57243da58879"},
        {"4294967296", "1049d9dd-d866-537c-a8aa-3f7a39b60f02"},
        {"VIRTUAL_1_123456", "aae91682-5590-5dd3-839b-9e3e7228541d"},
        {"", "37e393b3-ed1c-5f66-b9e4-6d38b955f4a1"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const id = Common::TolvoIDGenerator::GenerateDeviceID(c.name);
        EXPECT_EQ(id.ToString(), c.id);
        // Generating the same name again must give an equal ID, not just equal text, so generation
        // is deterministic.
        EXPECT_EQ(id, Common::TolvoIDGenerator::GenerateDeviceID(c.name));
    }
}

TEST(DeviceID, NamespaceIsTheDocumentedUUID)
{
    // Ties the namespace constant's bytes to its text form; if those bytes changed, every expected
    // value in the version 5 table would change with them.
    EXPECT_EQ(Common::UUIDBytesToString(Common::TolvoIDGenerator::DeviceIDNamespace), kNamespaceText);
}

TEST(DeviceID, ParserAcceptsExactlyTheDocumentedForms)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };
    // Each rejected row differs from an accepted form in one detail. The NUL row is built as
    // std::string so its trailing NUL is counted: 35 digits and dashes plus the NUL make 36
    // characters, the length of a valid dashed text.
    Case const cases[] = {
        {"01010101-0101-0101-0100-010203040506", true},
        {"01010101010101010100010203040506", true},
        {"{01010101-0101-0101-0100-010203040506}", true},
        {"{01010101010101010100010203040506}", true},
        {"01010101-0101-0101-0100-01020304050", false},   // last digit left out
        {"01010101-01010101-0100-010203040506", false},   // second dash left out
        {"0101010101010101-0100-010203040506", false},    // first dash left out only
        {"01010101-0101-0101-0100-0102030405060", false}, // one digit too many
        {"01010101-0101-0101-0100-010203040506 ", false}, // trailing blank
        {" 01010101-0101-0101-0100-010203040506", false}, // leading blank
        {"{01010101-0101-0101-0100-010203040506", false}, // unclosed brace
        {"01010101-0101-0101-0100-010203040506}", false}, // closing brace only
        {"(01010101-0101-0101-0100-010203040506)", false},
        {"0101010g-0101-0101-0100-010203040506", false},
        {"01010101-0101-0101-0100-01020304050\xff", false},
        {"", false},
        {"-", false},
        {"0x01010101-0101-0101-0100-0102030405", false},
        {std::string("01010101-0101-0101-0100-01020304050") + '\0', false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        if (c.accepted)
        {
            EXPECT_EQ(Common::DeviceIDFromString(c.text).ToString(), kNamespaceText);
            EXPECT_EQ(Common::DeviceInstanceIDFromString(c.text).ToString(), kNamespaceText);
            continue;
        }
        // The unary plus turns each captureless lambda into a plain function pointer, so the
        // braced list has one element type and both parsers get the same rejected text.
        for (auto const& parse : {+[](std::string const& t) { Common::DeviceIDFromString(t); },
                                  +[](std::string const& t) { Common::DeviceInstanceIDFromString(t); }})
        {
            try
            {
                parse(c.text);
                // Reached only if the parser returned; an exception other than
                // std::invalid_argument escapes the loop and fails the test by itself.
                ADD_FAILURE() << "accepted";
            }
            catch (std::invalid_argument const& e)
            {
                // Every rejection must carry the same message, whatever detail caused it.
                EXPECT_STREQ(e.what(), "Invalid UUID");
            }
        }
    }
}

TEST(DeviceID, UpperCaseInputParsesAndPrintsLowerCase)
{
    // Braces and uppercase hex are accepted together; both ToString and operator<< must print
    // lowercase without braces.
    auto const id = Common::DeviceIDFromString("{ABCDEF01-23AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(id.ToString(), "abcdef01-23ab-cdef-0123-456789abcdef");
    std::ostringstream stream;
    stream << id;
    EXPECT_EQ(stream.str(), "abcdef01-23ab-cdef-0123-456789abcdef");
}

TEST(DeviceID, OrderIsByUnsignedBytes)
{
    // The IDs straddle 0x7f and 0x80 in the first byte. If bytes compared as signed char, 0x80
    // would sort below 0x7f, so low < high shows the comparison is unsigned.
    auto const low = Common::DeviceIDFromString("7fffffff-ffff-ffff-ffff-ffffffffffff");
    auto const high = Common::DeviceIDFromString("80000000-0000-0000-0000-000000000000");
    auto const higher = Common::DeviceIDFromString("80000000-0000-0000-0000-000000000001");
    EXPECT_LT(low, high);
    EXPECT_LT(high, higher);
    // Inserted out of order; iterating the map must yield 1, 2, 3, so operator< decides the key
    // order.
    std::map<DeviceID, int> const byID{{higher, 3}, {low, 1}, {high, 2}};
    int expected = 1;
    for (auto const& [id, value] : byID)
    {
        EXPECT_EQ(value, expected++);
    }
    EXPECT_TRUE(DeviceID().IsNil());
    EXPECT_FALSE(low.IsNil());
}

TEST(DeviceInstanceID, RandomIDsAreVersion4WithRfc4122Variant)
{
    std::set<DeviceInstanceID> seen;
    for (int i = 0; i < 64; ++i)
    {
        auto const id = Common::TolvoIDGenerator::GenerateDeviceInstanceID();
        auto const& bytes = id.GetBytes();
        // The high nibble of byte 6 holds the UUID version (4), and the top two bits of byte 8
        // hold the RFC 4122 variant (binary 10); hence the masks 0xf0 and 0xc0.
        EXPECT_EQ(bytes[6] & 0xf0, 0x40);
        EXPECT_EQ(bytes[8] & 0xc0, 0x80);
        EXPECT_FALSE(id.IsNil());
        // Text round trip: parsing an ID's own ToString must give back an equal ID.
        EXPECT_EQ(Common::DeviceInstanceIDFromString(id.ToString()), id);
        seen.insert(id);
    }
    // 64 inserts give 64 set elements only if no two random IDs were equal.
    EXPECT_EQ(seen.size(), 64u);
}
TEST(DeviceID, EachGenerationWritesATraceLine)
{
    // Test programs share a log folder, so the name is unique to this run.
    auto const name = "trace-" + Common::TolvoIDGenerator::GenerateDeviceInstanceID().ToString();
    // The filter must be at trace level before generating, or the records are dropped and the scan
    // finds nothing.
    Common::SeverityLogger::SetFilterLevel(Common::Trace);
    auto const id = Common::TolvoIDGenerator::GenerateDeviceID(name);
    // The second generation must write its own line, so the scan expects exactly two matches.
    EXPECT_EQ(Common::TolvoIDGenerator::GenerateDeviceID(name), id);
    Common::SeverityLogger::RemoveAllSinks();

    std::string const line = "> Generated Device ID [" + id.ToString() + "] from '" + name + "'";
    int found = 0;
    for (auto const& entry : boost::filesystem::directory_iterator(Common::LogPath()))
    {
        std::ifstream file(entry.path().string());
        for (std::string text; std::getline(file, text);)
        {
            // Lines are matched by suffix because each record carries a prefix ahead of the
            // message. The size check keeps compare from being given a start position past the end
            // of the text, which would throw std::out_of_range.
            if (text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0)
            {
                // The source file name in the prefix shows the line came from the generator's own
                // trace record, not just a matching message.
                EXPECT_NE(text.find("[trace] TolvoIDGenerator.cpp:"), std::string::npos) << text;
                ++found;
            }
        }
    }
    EXPECT_EQ(found, 2);
}
} // namespace
