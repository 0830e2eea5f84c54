/*
 * Checks Common::SplitRequestTarget on a table of targets by comparing the path segments and query
 * pairs it returns. Neither the path nor the query is percent- or plus-decoded.
 */
#include <Common/SplitRequestTarget.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
TEST(SplitRequestTarget, SplitsPathAndQuery)
{
    struct Case
    {
        std::string target;
        std::vector<std::string> path;
        std::map<std::string, std::string> query;
    };
    // Together the cases show that empty path segments are dropped ("//api///v1/" gives api, v1),
    // empty query pieces are dropped, and a repeated key keeps its last value ("x=1" then "x=3"
    // gives x=3).
    Case const cases[] = {
        {"/api/v1/devices", {"api", "v1", "devices"}, {}},
        {"//api///v1/", {"api", "v1"}, {}},
        {"/a?x=1&y=2&x=3", {"a"}, {{"x", "3"}, {"y", "2"}}},
        // The split is at the last "?".
        {"/a?b?c=d", {"a?b"}, {{"c", "d"}}},
        // A piece is split at its last "="; without one it is a key alone.
        {"/a?flag&k=v=w", {"a"}, {{"flag", ""}, {"k=v", "w"}}},
        {"/a?&&", {"a"}, {}},
        {"?", {}, {}},
        {"", {}, {}},
        {"/", {}, {}},
        {"/a?=v&k=", {"a"}, {{"", "v"}, {"k", ""}}},
        // Nothing is decoded.
        {"/a%20b/c+d?q=%41+b&%3D=1", {"a%20b", "c+d"}, {{"q", "%41+b"}, {"%3D", "1"}}},
        {"/api/v1/devices/7?", {"api", "v1", "devices", "7"}, {}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.target);
        auto const split = Common::SplitRequestTarget(c.target);
        EXPECT_EQ(split.path, c.path);
        using Query = std::map<std::string, std::string>;
        // The query is copied into a std::map so it can be compared with the sorted expectation.
        EXPECT_EQ(Query(split.query.begin(), split.query.end()), c.query);
    }
}
} // namespace
