#include <Common/RefusalText.h>

#include <Logger/ParseJSON.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
// Builds long inputs by concatenating piece times times; with zero times it returns an empty
// string.
std::string Repeated(std::string const& piece, std::size_t times)
{
    std::string text;
    for (std::size_t index = 0; index < times; ++index)
    {
        text += piece;
    }
    return text;
}

// Marker that starts every cut; the expected strings append the counted length and a closing
// bracket to it.
std::string const kCut = "\xE2\x80\xA6[cut: ";

TEST(RefusalText, CutsWhatAMessageQuotesPastItsFirst200Characters)
{
    std::string const a200 = Repeated("a", 200);
    std::string const e250 = Repeated("\xC3\xA9", 250); // é, two bytes each
    struct Case
    {
        char const* name;
        std::string message;
        std::string expected;
    };
    Case const cases[] = {
        {"short: unchanged", "Member 'project' must be a string, not 7.", "Member 'project' must be a string, not 7."},
        {"200 quoted characters: unchanged", "last read: '" + a200 + "'", "last read: '" + a200 + "'"},
        {"201: cut", "last read: '" + a200 + "b'; expected end", "last read: '" + a200 + kCut + "201 characters]'; expected end"},
        {"long and unquoted: unchanged", Repeated("x", 5000), Repeated("x", 5000)},
        {"one quote mark: nothing quoted", "it's " + Repeated("x", 5000), "it's " + Repeated("x", 5000)},
        {"characters, not bytes, and never half of one", "'" + e250 + "'",
         "'" + Repeated("\xC3\xA9", 200) + kCut + "250 characters]'"},
        {"double quotes count", "Value out of range for 'Label': \"" + a200 + "bc\"",
         "Value out of range for 'Label': \"" + Repeated("a", 191) + kCut + "211 characters]\""},
        {"quote marks inside: first to last",
         "Filter value '1' of '" + a200 + "' is not a decimal number.",
         "Filter value '1' of '" + Repeated("a", 193) + kCut + "207 characters]' is not a decimal number."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::CutQuotedText(c.message), c.expected);
    }
}

TEST(RefusalText, CutsAWholeText)
{
    EXPECT_EQ(Common::CutText(""), "");
    // Exactly 200 characters stay whole; only a longer text is cut.
    EXPECT_EQ(Common::CutText(Repeated("7", 200)), Repeated("7", 200));
    // The text is 1 + 400 + 2 = 403 characters; the kept 200 are "[" plus 99 "1," pairs plus "1".
    EXPECT_EQ(Common::CutText("[" + Repeated("1,", 200) + "1]"), "[" + Repeated("1,", 99) + "1" + kCut + "403 characters]");
}

// The JSON parser's text on a string of 300 KB that ends in a bad escape
// quotes the whole string; cut, its own words stay and the string goes.
TEST(RefusalText, TheParsersTextOnALongBadStringIsCut)
{
    // The trailing backslash-q is an invalid escape, so the parse must throw after the long
    // string.
    std::string const body = "{\"project\":\"" + Repeated("a", 300000) + "\\q\"}";
    std::string message;
    try
    {
        Serialization::ParseJSON(body);
        FAIL() << "parsed";
    }
    catch (nlohmann::json::parse_error const& error)
    {
        message = error.what();
    }
    // Confirms the message really quotes the whole string before the cut is tested.
    ASSERT_GT(message.size(), 300000u);
    auto const lastRead = message.find("; last read: '");
    ASSERT_NE(lastRead, std::string::npos) << message.substr(0, 300);
    auto const cut = Common::CutQuotedText(message);
    // The 200 kept characters are the parser's opening double quote and 199 letters, and 300003 is
    // the length of the full quoted span.
    EXPECT_EQ(cut, message.substr(0, lastRead) + "; last read: '\"" + Repeated("a", 199) + kCut + "300003 characters]'");

    // A short one stays as the parser wrote it.
    try
    {
        Serialization::ParseJSON("{\"project\":\"a\\q\"}");
    }
    catch (nlohmann::json::parse_error const& error)
    {
        // If the short body ever parsed, no exception is thrown and nothing is checked here.
        EXPECT_EQ(Common::CutQuotedText(error.what()), error.what());
    }
}
} // namespace
