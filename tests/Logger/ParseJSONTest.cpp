#include <Logger/ParseJSON.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace
{
// Arrays and objects alternating, `depth` levels in all.
std::string Nested(std::size_t depth)
{
    std::string open;
    std::string close;
    for (std::size_t level = 0; level < depth; ++level)
    {
        bool const array = level % 2 == 0;
        open += array ? "[" : "{\"k\":";
        close.insert(0, array ? "]" : "}");
    }
    return open + "0" + close;
}

// The parse error's text; empty when the text was accepted.
std::string Refusal(std::string const& text, Serialization::JSONLimits limits = {})
{
    try
    {
        Serialization::ParseJSON(text, limits);
        return "";
    }
    catch (nlohmann::json::parse_error const& e)
    {
        return e.what();
    }
}

TEST(ParseJSON, NestingIsBoundedWhileParsing)
{
    std::string const tooDeep = "[json.exception.parse_error.101] parse error: JSON nesting deeper than 100 levels";
    struct Case
    {
        char const* name;
        std::string text;
        std::string refusal;
    };
    Case const cases[] = {
        {"at the bound", Nested(100), ""},
        {"one level more", Nested(101), tooDeep},
        {"arrays only", std::string(101, '[') + std::string(101, ']'), tooDeep},
        {"objects only",
         [] {
             std::string text;
             for (int i = 0; i < 101; ++i)
             {
                 text += "{\"a\":";
             }
             return text + "1" + std::string(101, '}');
         }(),
         tooDeep},
        // Refused at the level past the bound, long before the end.
        {"eight MiB of brackets", std::string(8 * 1024 * 1024, '['), tooDeep},
        {"wide but shallow",
         [] {
             std::string text = "[";
             for (int i = 0; i < 10000; ++i)
             {
                 text += i == 0 ? "[[]]" : ",[[]]";
             }
             return text + "]";
         }(),
         ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Refusal(c.text), c.refusal);
    }
    // Text that is not JSON is refused as before.
    EXPECT_NE(Refusal("{"), "");
    EXPECT_NE(Refusal("[1] // comments are not JSON"), "");
}

// An array of `count` values, the array itself included.
std::string Values(std::size_t count)
{
    std::string text = "[";
    for (std::size_t i = 1; i < count; ++i)
    {
        text += i == 1 ? "0" : ",0";
    }
    return text + "]";
}

TEST(ParseJSON, ValuesAreCountedWhileParsing)
{
    std::string const tooMany = "[json.exception.parse_error.101] parse error: JSON with more than 100000 values";
    EXPECT_EQ(Refusal(Values(100000)), "");
    EXPECT_EQ(Refusal(Values(100001)), tooMany);
    // Arrays, objects, strings, numbers, booleans and null all count; keys
    // do not.
    EXPECT_EQ(Refusal(R"({"a":[null,true,1,-1,1.5,"s",{}]})", {.maxValues = 9}), "");
    EXPECT_NE(Refusal(R"({"a":[null,true,1,-1,1.5,"s",{}]})", {.maxValues = 8}), "");
}

TEST(ParseJSON, TheBoundsAreSettings)
{
    EXPECT_EQ(Refusal(Nested(3), {.maxDepth = 3}), "");
    EXPECT_EQ(Refusal(Nested(4), {.maxDepth = 3}),
              "[json.exception.parse_error.101] parse error: JSON nesting deeper than 3 levels");
    EXPECT_EQ(Refusal("7", {.maxDepth = 0}), "");
    EXPECT_NE(Refusal("[]", {.maxDepth = 0}), "");
    EXPECT_EQ(Refusal(Values(5), {.maxValues = 5}), "");
    EXPECT_EQ(Refusal(Values(6), {.maxValues = 5}),
              "[json.exception.parse_error.101] parse error: JSON with more than 5 values");
}

// The library refuses them with out_of_range, which callers that catch the
// parse error (settings, bodies) would let through.
TEST(ParseJSON, NumbersPastTheRangeOfADoubleAreParseErrors)
{
    for (char const* text : {"1e309", R"({"Gain":-1e400})", "[0,1E+999]"})
    {
        SCOPED_TRACE(text);
        EXPECT_NE(Refusal(text).find("number overflow parsing"), std::string::npos) << Refusal(text);
    }
    EXPECT_EQ(Refusal("1.7976931348623157e308"), "");
}

TEST(ParseJSON, GivesTheDocument)
{
    EXPECT_EQ(Serialization::ParseJSON(R"({"b":[1,{"c":null}],"a":"x"})").dump(), R"({"a":"x","b":[1,{"c":null}]})");
}
} // namespace
