// The most heap parsing one body holds at once, against the body's size: no
// layout of a body may cost more than 32 times its size and a few MiB. The
// program replaces operator new to count. A body of many small objects also
// shows that parsing stays linear: it would not end in time otherwise.

#include <Logger/ParseJSON.h>
#include <Testing/HeapPeak.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace
{
constexpr std::size_t kTimesTheBody = 32;
constexpr std::size_t kFewMiB = 4 * 1024 * 1024;
// Large enough that the slack is small beside it, small enough to parse fast
// in a sanitized build.
constexpr std::size_t kBodyBytes = 2 * 1024 * 1024;

std::string Filled(std::string const& open, std::string const& element, std::string const& close)
{
    std::string text = open;
    while (text.size() + element.size() + close.size() < kBodyBytes)
    {
        text += element;
    }
    text.back() = close[0];
    return text;
}

TEST(ParseJSONMemory, ABodyCostsAtMostThirtyTwoTimesItsSize)
{
    struct Case
    {
        char const* name;
        std::string body;
    };
    Case const cases[] = {
        {"brackets only", std::string(kBodyBytes, '[')},
        {"nested to the bound, again and again",
         Filled("[", std::string(99, '[') + std::string(99, ']') + ",", "]")},
        {"empty arrays", Filled("[", "[],", "]")},
        {"empty objects", Filled("[", "{},", "]")},
        {"objects of one empty array", Filled("[", "{\"\":[]},", "]")},
        {"zeros", Filled("[", "0,", "]")},
        {"empty objects up to the value bound",
         "[" + [] {
             std::string text;
             for (std::size_t i = 1; i < Serialization::JSONLimits{}.maxValues; ++i)
             {
                 text += i == 1 ? "{}" : ",{}";
             }
             return text;
         }() + "]"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::HeapPeak const peak;
        try
        {
            Serialization::ParseJSON(c.body);
        }
        catch (nlohmann::json::parse_error const&)
        {
        }
        EXPECT_LE(peak.Bytes(), kTimesTheBody * c.body.size() + kFewMiB)
            << peak.Bytes() / c.body.size() << " bytes per byte";
    }
}
} // namespace
