/*
 * Tests the path-addressed JSON access of NeskConfiguration. Get, put, post and delete requests
 * walk a Path of segments in which list elements are found by their "id" value, never by position,
 * and any "?" tail of a segment is cut off. Each call's result or failure is compared as the text
 * Outcome gives, such as "not found", "json 101" or an "invalid:" message. Further tests cover
 * filters on reads, the dirty flag that edits set and that storing, loading and clearing reset,
 * and the file name. They also cover the bounds that refuse any change the XML form could not
 * store and load again.
 */
#include <NTAL/Configuration/NeskConfiguration.h>

#include "ConfigurationOutcome.h"

#include <Testing/Bytes.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace
{
using NTAL::NeskConfiguration;
using NTALTesting::Document;
using NTALTesting::Outcome;
using NTALTesting::SetDocument;
using Path = NeskConfiguration::Path;
using nlohmann::json;
using Testing::Bytes;

// Items addressed by a number "id", a string "id", none, and one that is no
// number; "racks" for numbers and nesting.
json Zones()
{
    // Zone 3 has a string id, zone "E" a whole float id 2.0, and one zone has no id, so each id
    // form and a gap can be addressed.
    return json::parse(R"({
        "zones": [{"id": 1, "name": "A"}, {"id": "3", "name": "C", "sub": {"x": "y"}}, {"name": "no id"},
                  {"id": "abc", "name": "D"}, {"id": 2.0, "name": "E"}],
        "racks": [{"id": 7, "n": 5, "gone": null}]
    })");
}

// A Get or Delete path, and the text it must produce.
struct PathCase
{
    char const* name;
    Path path;
    std::string expected;
};

// A path and a raw body, and the text Put or Post must give for them.
struct BodyCase
{
    char const* name;
    Path path;
    std::string body;
    std::string expected;
};

// A body PUT onto an item or POSTed into a list, for the bounds' cases.
struct BoundCase
{
    char const* name;
    bool post;
    Path path;
    std::string body;
    std::string expected; // empty: accepted
};

// Runs the case as a Post when c.post is set and as a Put otherwise, returning Outcome's text for
// either.
std::string Apply(NeskConfiguration& configuration, BoundCase const& c)
{
    return Outcome([&] {
        return c.post ? configuration.PostChildJSONObject(c.path, c.body)
                      : configuration.PutChildJSONObject(c.path, c.body);
    });
}

TEST(NeskConfigurationPaths, GetResolvesByIdNeverByPosition)
{
    NeskConfiguration configuration;
    SetDocument(configuration, Zones());
    // A list segment is read as an unsigned decimal and matched against each element's id by
    // value. "003" finds the string id "3" and "2" finds 2.0, while "-1", "abc" and 20 digits find
    // nothing. Leaf strings come back unquoted, and numbers and null as their JSON text.
    PathCase const cases[] = {
        {"numeric id", {"zones", "1"}, R"({"id":1,"name":"A"})"},
        {"string id", {"zones", "3"}, R"({"id":"3","name":"C","sub":{"x":"y"}})"},
        {"leading zeros are the same number", {"zones", "003"}, R"({"id":"3","name":"C","sub":{"x":"y"}})"},
        {"a whole float id", {"zones", "2"}, R"({"id":2.0,"name":"E"})"},
        {"query cut", {"zones", "3?x=1", "name"}, "C"},
        {"query cut on a list", {"zones?kind=a", "1", "name"}, "A"},
        {"string member unquoted", {"zones", "3", "sub", "x"}, "y"},
        {"number member", {"racks", "7", "n"}, "5"},
        {"null member", {"racks", "7", "gone"}, "null"},
        {"position is no id", {"zones", "0"}, "not found"},
        {"position past the ids", {"zones", "4"}, "not found"},
        {"digits past 64 bits", {"zones", "99999999999999999999"}, "not found"},
        {"no digits in a list", {"zones", "abc"}, "not found"},
        {"signed segment", {"zones", "-1"}, "not found"},
        {"missing member", {"nothing"}, "not found"},
        {"below a string", {"zones", "1", "name", "x"}, "not found"},
        {"only a query", {"?x"}, "not found"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome([&] { return configuration.GetChildJSONObject(c.path); }), c.expected);
    }
    // The empty path gives the whole document; a fresh configuration has no document and gives
    // "null".
    EXPECT_EQ(json::parse(configuration.GetChildJSONObject({})), Zones());
    EXPECT_EQ(NeskConfiguration().GetChildJSONObject({}), "null");
}

TEST(NeskConfigurationPaths, PutSetsAndRemovesMembersShallowly)
{
    NeskConfiguration configuration;
    SetDocument(configuration, Zones());

    // Put merges one level deep: "sub" is replaced whole, so its "x" is gone, and the reply is the
    // merged item with its keys in sorted order.
    EXPECT_EQ(configuration.PutChildJSONObject({"zones", "3"}, R"({"name": "Z", "sub": {"w": "v"}, "new": 1})"),
              R"({"id":"3","name":"Z","new":1,"sub":{"w":"v"}})");
    // A null value removes its member, and removing a member that is absent is no error.
    EXPECT_EQ(configuration.PutChildJSONObject({"zones", "3?q"}, R"({"new": null, "absent": null})"),
              R"({"id":"3","name":"Z","sub":{"w":"v"}})");
    // A null member is replaced by the body as a new object.
    EXPECT_EQ(configuration.PutChildJSONObject({"racks", "7", "gone"}, R"({"a": "b"})"), R"({"a":"b"})");

    // Every case below must fail and leave the document as it was.
    auto const before = Document(configuration);
    // The path is resolved before the body is parsed, so an unknown item reports "not found" even
    // when the body is no JSON.
    BodyCase const cases[] = {
        {"unknown item", {"zones", "9"}, R"({"a": "b"})", "not found"},
        {"path before body", {"zones", "9"}, "not json", "not found"},
        {"body not JSON", {"zones", "1"}, "not json", "json 101"},
        {"body not an object", {"zones", "1"}, R"(["a"])", R"(invalid: The body must be an object, not ["a"].)"},
        {"into a list", {"zones"}, R"({"a": "b"})", "invalid: Configuration member 'zones' is not an object."},
        {"into a string", {"zones", "1", "name"}, R"({"a": "b"})",
         "invalid: Configuration member 'name' is not an object."},
        {"removing from a string", {"zones", "1", "name"}, R"({"a": null})",
         "invalid: Configuration member 'name' is not an object."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome([&] { return configuration.PutChildJSONObject(c.path, c.body); }), c.expected);
    }
    EXPECT_EQ(Document(configuration), before);
}

TEST(NeskConfigurationPaths, PostAddsWithTheNextId)
{
    NeskConfiguration configuration;
    SetDocument(configuration, json::parse(R"({"mixed": [{"id": "3"}, {"id": 7}, {"name": "none"}, {"id": "x"}],
                                              "plain": [{"name": "a"}]})"));
    // The new id is one past the largest id read as a whole number, whether it is stored as a
    // number or as digit text: "3" and 7 give 8. Words and missing ids are ignored, a list with no
    // such id starts at 1, and an "id" in the body is overwritten. A missing list is made from an
    // object body as a one-item list, or from an array body as it is.
    BodyCase const cases[] = {
        {"new list", {"groups"}, R"({"name": "g"})", R"({"id":1,"name":"g"})"},
        {"same list again", {"groups"}, R"({"name": "h"})", R"({"id":2,"name":"h"})"},
        {"string 3 and number 7", {"mixed"}, R"({"name": "m"})", R"({"id":8,"name":"m"})"},
        {"no ids", {"plain"}, R"({"id": 99})", R"({"id":1})"},
        {"an array makes the list as it is", {"arrays"}, R"([{"a": "b"}])", R"([{"a":"b"}])"},
        {"through a list, an id and a member", {"mixed", "7", "name"}, R"({"a": "b"})", "not found"},
        {"through a missing member", {"missing", "x"}, R"({"a": "b"})", "not found"},
        {"no path", {}, R"({"a": "b"})", "not found"},
        {"an id inside a list is no member", {"mixed", "7"}, R"({"a": "b"})",
         "invalid: Configuration member 'mixed' is not an object."},
        {"body not an object", {"mixed"}, R"("text")", R"(invalid: The body must be an object, not "text".)"},
        {"new list from a string", {"strings"}, R"("text")",
         R"(invalid: The body must be an object or an array, not "text".)"},
        {"body not JSON", {"mixed"}, "{", "json 101"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome([&] { return configuration.PostChildJSONObject(c.path, c.body); }), c.expected);
    }
    auto const document = Document(configuration);
    EXPECT_EQ(document["groups"], json::parse(R"([{"id":1,"name":"g"},{"id":2,"name":"h"}])"));
    EXPECT_EQ(document["mixed"].back(), json::parse(R"({"id":8,"name":"m"})"));
    EXPECT_EQ(document["arrays"], json::parse(R"([{"a":"b"}])"));
    // The refused string body creates no list.
    EXPECT_FALSE(document.contains("strings"));
    // Only the one successful post added to "mixed", so its four items became five.
    EXPECT_EQ(document["mixed"].size(), 5u);
}

TEST(NeskConfigurationPaths, PostRefusesAnIdPastTheLargest)
{
    NeskConfiguration configuration;
    // The largest signed 64-bit id leaves no next id, so the post is refused.
    SetDocument(configuration, json::parse(R"({"ids": [{"id": 9223372036854775807}]})"));
    EXPECT_EQ(Outcome([&] { return configuration.PostChildJSONObject({"ids"}, "{}"); }),
              "invalid: Configuration member 'ids' has no further id.");
}

TEST(NeskConfigurationPaths, DeleteRemovesWhatThePathNames)
{
    NeskConfiguration configuration;
    SetDocument(configuration, Zones());
    // Delete replies with the removed value as JSON text, whether the path ends in an item, a
    // member or a whole list.
    EXPECT_EQ(configuration.DeleteChildJSONObject({"zones", "3?x"}), R"({"id":"3","name":"C","sub":{"x":"y"}})");
    EXPECT_EQ(configuration.DeleteChildJSONObject({"zones", "1", "name"}), R"("A")");
    EXPECT_EQ(configuration.DeleteChildJSONObject({"racks"}), R"([{"gone":null,"id":7,"n":5}])");
    PathCase const cases[] = {
        {"no path", {}, "not found"},
        {"gone item", {"zones", "3"}, "not found"},
        {"unknown parent", {"nothing", "1"}, "not found"},
        {"below a string", {"zones", "2", "name", "x"}, "not found"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome([&] { return configuration.DeleteChildJSONObject(c.path); }), c.expected);
    }
    // Zone 3, zone 1's name and the racks list are gone; the failed deletes changed nothing.
    EXPECT_EQ(Document(configuration), json::parse(R"({"zones": [{"id": 1}, {"name": "no id"},
        {"id": "abc", "name": "D"}, {"id": 2.0, "name": "E"}]})"));
}

TEST(NeskConfigurationPaths, FilterKeepsElementsMatchingEveryPair)
{
    NeskConfiguration configuration;
    // Zone 2 holds "5" as text, zone 4 a boolean and zone 5 the largest unsigned 64-bit number, so
    // each way of comparing a filter value is exercised.
    SetDocument(configuration, json::parse(R"({"zones": [
        {"id": 1, "kind": "a", "n": 5}, {"id": 2, "kind": "b", "n": "5"}, {"id": 3, "kind": "a", "n": -5},
        {"id": 4, "kind": "a", "n": true}, {"id": 5, "kind": "a", "n": 18446744073709551615}],
        "tags": [{"id": 1, "t": {"kind": "a"}}]})"));
    // The ids of the kept elements, or the failure.
    auto const kept = [&](Path const& path, NeskConfiguration::Filter const& filter) {
        return Outcome([&] {
            std::string ids;
            for (auto const& element : json::parse(configuration.GetChildJSONObject(path, filter)))
            {
                // An element with an id adds its id, and any other element its whole JSON, joined
                // by commas.
                ids += (ids.empty() ? "" : ",") + (element.contains("id") ? element["id"].dump() : element.dump());
            }
            return ids;
        });
    };
    struct Case
    {
        char const* name;
        Path path;
        NeskConfiguration::Filter filter;
        std::string expected;
    };
    // A filter keeps an element only if every pair matches. Text members compare as text, while
    // integer members read the filter text as a decimal, so "005" matches 5 but not the text "5".
    // A decimal past 64 bits matches nothing and booleans never match. Text that is no decimal,
    // met against an integer member, fails the whole call. On an object the member values are
    // filtered, and a scalar is its own single element.
    Case const cases[] = {
        {"no filter", {"zones"}, {}, "1,2,3,4,5"},
        {"string", {"zones"}, {{"kind", "a"}}, "1,3,4,5"},
        {"integer or string against decimal text", {"zones"}, {{"n", "5"}}, "1,2"},
        {"negative integer", {"zones"}, {{"n", "-5"}}, "3"},
        {"leading zeros read as decimal", {"zones"}, {{"n", "005"}}, "1"},
        {"largest unsigned", {"zones"}, {{"n", "18446744073709551615"}}, "5"},
        {"past 64 bits matches nothing", {"zones"}, {{"n", "18446744073709551616"}}, ""},
        {"boolean never matches", {"zones"}, {{"n", "1"}}, ""},
        {"every pair", {"zones"}, {{"kind", "a"}, {"n", "5"}}, "1"},
        {"missing member", {"zones"}, {{"other", "a"}}, ""},
        {"not decimal against an integer", {"zones"}, {{"n", "5x"}},
         "invalid: Filter value '5x' of 'n' is not a decimal number."},
        {"a word against an integer", {"zones"}, {{"n", "true"}},
         "invalid: Filter value 'true' of 'n' is not a decimal number."},
        {"member values of an object", {"tags", "1"}, {{"kind", "a"}}, R"({"kind":"a"})"},
        {"a scalar is its own element", {"zones", "1", "kind"}, {}, R"("a")"},
        {"unknown path", {"nothing"}, {}, "not found"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kept(c.path, c.filter), c.expected);
    }
}

// The flag is set before the path is resolved, so a failing request marks
// the configuration too; "ui_states" and the empty path leave it.
TEST(NeskConfigurationDirty, SetByEditsBeforeResolution)
{
    struct Case
    {
        char const* name;
        std::function<void(NeskConfiguration&)> edit;
        bool dirty;
    };
    // Each helper returns an edit that sends one request to the given path with a fixed body.
    auto const put = [](Path path) { return [path](NeskConfiguration& c) { c.PutChildJSONObject(path, R"({"a": "b"})"); }; };
    auto const post = [](Path path) { return [path](NeskConfiguration& c) { c.PostChildJSONObject(path, R"({"a": "b"})"); }; };
    auto const erase = [](Path path) { return [path](NeskConfiguration& c) { c.DeleteChildJSONObject(path); }; };
    Case const cases[] = {
        {"put", put({"zones", "1"}), true},
        {"put to nothing", put({"nothing", "1"}), true},
        {"post", post({"zones"}), true},
        {"post to nothing", post({"nothing", "1"}), true},
        {"delete", erase({"zones", "1"}), true},
        {"delete of nothing", erase({"nothing"}), true},
        {"put ui_states", put({"ui_states"}), false},
        {"post ui_states", post({"ui_states"}), false},
        {"delete ui_states", erase({"ui_states", "9"}), false},
        {"put with no path", put({}), false},
        {"delete with no path", erase({}), false},
        {"get", [](NeskConfiguration& c) { c.GetChildJSONObject({"zones"}); }, false},
        {"sweep", [](NeskConfiguration& c) { c.AddSweep("5", {{1.0f}, {2.0f}, {}, 0}); }, false},
        {"file name", [](NeskConfiguration& c) { c.SetFileName("f"); }, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        NeskConfiguration configuration;
        SetDocument(configuration, json::parse(R"({"zones": [{"id": 1}], "ui_states": [{"id": 1}]})"));
        ASSERT_FALSE(configuration.IsDirty());
        // Several edits throw; the exception is swallowed because only the flag is checked.
        try
        {
            c.edit(configuration);
        }
        catch (std::exception const&)
        {
        }
        EXPECT_EQ(configuration.IsDirty(), c.dirty);
    }
}

TEST(NeskConfigurationDirty, StoreAndLoadClearIt)
{
    NeskConfiguration configuration;
    configuration.PostChildJSONObject({"zones"}, "{}");
    ASSERT_TRUE(configuration.IsDirty());
    // Storing clears the flag.
    auto const stored = configuration.StoreToString();
    EXPECT_FALSE(configuration.IsDirty());
    configuration.PostChildJSONObject({"zones"}, "{}");
    // Loading replaces the document and clears the flag set by the post before it.
    configuration.LoadFromString(stored);
    EXPECT_FALSE(configuration.IsDirty());
    configuration.PostChildJSONObject({"zones"}, "{}");
    // A load that fails on malformed XML throws and leaves the earlier dirty mark in place.
    EXPECT_THROW(configuration.LoadFromString({'<'}), std::runtime_error);
    EXPECT_TRUE(configuration.IsDirty());
}

TEST(NeskConfiguration, KeepsTheFileName)
{
    NeskConfiguration configuration;
    // The file name starts empty and is kept apart from the document, which stays "null".
    EXPECT_EQ(configuration.GetFileName(), "");
    configuration.SetFileName("show.nesk");
    EXPECT_EQ(configuration.GetFileName(), "show.nesk");
    EXPECT_EQ(configuration.GetChildJSONObject({}), "null");
}

// A torn-down project's configuration goes whole: every list, its dirty mark
// and its share of the element cap; a load then adds only its own lists.
TEST(NeskConfiguration, ClearLeavesTheDocumentOfAFreshServer)
{
    NeskConfiguration configuration(Common::XMLReadLimits{64, 10});
    configuration.SetFileName("show.nesk");
    configuration.PostChildJSONObject({"zones"}, R"({"a": "1", "b": "2", "c": "3"})");
    configuration.PostChildJSONObject({"racks"}, "[]");
    ASSERT_TRUE(configuration.IsDirty());
    // With a cap of 10 elements, the root, "zones", its item and its four members already make
    // seven. "more" would add a list, an item and three members, reaching 12.
    ASSERT_THROW(configuration.PostChildJSONObject({"more"}, R"({"a": "1", "b": "2"})"), std::invalid_argument);

    // Clear drops the document and the dirty mark but keeps the file name.
    configuration.Clear();
    EXPECT_EQ(configuration.GetChildJSONObject({}), NeskConfiguration().GetChildJSONObject({}));
    EXPECT_FALSE(configuration.IsDirty());
    EXPECT_EQ(configuration.GetFileName(), "show.nesk");
    // With that share of the cap freed, the same body now passes, and the new list's first id is
    // 1.
    EXPECT_EQ(configuration.PostChildJSONObject({"more"}, R"({"a": "1", "b": "2"})"), R"({"a":"1","b":"2","id":1})");

    configuration.Clear();
    // A load after Clear brings only its own list, and XML text reads back as JSON strings: "5",
    // not 5.
    configuration.LoadFromString(Bytes("<configuration><racks><rack><n>5</n></rack></racks></configuration>"));
    EXPECT_EQ(Document(configuration), json::parse(R"({"racks": [{"n": "5"}]})"));
}

// What the XML form cannot carry is refused before anything changes.
TEST(NeskConfigurationBounds, RefusesWhatCouldNotBeLoadedAgain)
{
    // Wraps "leaf" in the given number of {"a": ...} objects.
    auto const nested = [](int levels) {
        std::string text = R"("leaf")";
        for (int i = 0; i < levels; ++i)
        {
            text = R"({"a": )" + text + "}";
        }
        return text;
    };
    // An item is XML depth 3; each object a level more, the leaf one more.
    BoundCase const cases[] = {
        {"name with a blank", false, {"zones", "1"}, R"({"a b": "x"})", "invalid: Configuration member 'a b' is not an XML name."},
        {"name from a digit", false, {"zones", "1"}, R"({"1a": "x"})", "invalid: Configuration member '1a' is not an XML name."},
        {"empty name", false, {"zones", "1"}, R"({"": "x"})", "invalid: Configuration member '' is not an XML name."},
        {"nested bad name", false, {"zones", "1"}, R"({"o": {"<x>": "y"}})", "invalid: Configuration member '<x>' is not an XML name."},
        {"attribute key", false, {"zones", "1"}, R"({"<xmlattr>": {"a": "b"}})", "invalid: Configuration member '<xmlattr>' is not an XML name."},
        {"non-ASCII name", false, {"zones", "1"}, R"({"zoné": "x", "a·b": "y", "a:b": "z"})", ""},
        {"middle dot first", false, {"zones", "1"}, R"({"·a": "x"})", "invalid: Configuration member '·a' is not an XML name."},
        {"control character", false, {"zones", "1"}, R"({"name": "a\u0001b"})", "invalid: Configuration member 'name' holds a character that XML does not allow."},
        {"U+FFFE", false, {"zones", "1"}, R"({"name": "\ufffe"})", "invalid: Configuration member 'name' holds a character that XML does not allow."},
        {"tab, line feed and return", false, {"zones", "1"}, R"({"name": "a\tb\nc\rd"})", ""},
        {"array in an item", false, {"zones", "1"}, R"({"list": [1, 2]})", "invalid: Configuration member 'list' holds an array inside an item."},
        {"array deep in an item", false, {"zones", "1"}, R"({"o": {"p": []}})", "invalid: Configuration member 'p' holds an array inside an item."},
        {"number as a list", false, {}, R"({"zones": 5})", "invalid: Configuration member 'zones' is not a list of objects."},
        {"list of strings", false, {}, R"({"zones": ["a"]})", "invalid: Configuration member 'zones' is not a list of objects."},
        {"posted array in an item", true, {"zones"}, R"({"list": []})", "invalid: Configuration member 'list' holds an array inside an item."},
        {"posted list of numbers", true, {"numbers"}, "[1]", "invalid: Configuration member 'numbers' is not a list of objects."},
        {"posted list name", true, {"a b"}, "{}", "invalid: Configuration member 'a b' is not an XML name."},
        {"nesting to the bound", false, {"zones", "1"}, R"({"n": )" + nested(60) + "}", ""},
        {"nesting past the bound", false, {"zones", "1"}, R"({"n": )" + nested(61) + "}", "invalid: Configuration member 'n' nests deeper than 64 XML levels."},
        {"posted nesting past the bound", true, {"zones"}, R"({"n": )" + nested(61) + "}", "invalid: Configuration member 'zones' nests deeper than 64 XML levels."},
    };
    // Names must be XML names: no blank, no leading digit or middle dot, not empty, checked at
    // every depth, and "<xmlattr>" is refused. Letters past ASCII, an inner middle dot and a colon
    // all pass. Text may hold tab, line feed and return, but no other control character and not
    // U+FFFE. Arrays are allowed only as top-level lists of objects. Sixty objects under "n" reach
    // 3 + 60 + 1 for the leaf = 64, the bound, while 61 objects reach 65.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        NeskConfiguration configuration;
        // Each case starts from a fresh one-item document, so a refusal can be compared against
        // it.
        SetDocument(configuration, json::parse(R"({"zones": [{"id": 1}]})"));
        auto const before = Document(configuration);
        auto const outcome = Apply(configuration, c);
        if (c.expected.empty())
        {
            // An accepted body must also store and load again in a default configuration.
            EXPECT_EQ(outcome.find("invalid"), std::string::npos) << outcome;
            // What was accepted stores and loads again.
            auto const stored = configuration.StoreToString();
            NeskConfiguration loaded;
            EXPECT_NO_THROW(loaded.LoadFromString(stored));
        }
        else
        {
            EXPECT_EQ(outcome, c.expected);
            // A refusal leaves the document unchanged.
            EXPECT_EQ(Document(configuration), before);
        }
    }
}

TEST(NeskConfigurationBounds, RefusesBodiesPastTheElementCap)
{
    // The root, the list and its item with its "id": four elements.
    NeskConfiguration configuration(Common::XMLReadLimits{64, 10});
    SetDocument(configuration, json::parse(R"({"zones": [{"id": 1}]})"));
    // Six members bring the count from four to exactly 10, the cap.
    EXPECT_EQ(Outcome([&] { return configuration.PutChildJSONObject({"zones", "1"}, R"({"a": "1", "b": "2", "c": "3", "d": "4", "e": "5", "f": "6"})"); }),
              R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","id":1})");
    // One more member would make 11.
    EXPECT_EQ(Outcome([&] { return configuration.PutChildJSONObject({"zones", "1"}, R"({"g": "7"})"); }),
              "invalid: Configuration member 'g' takes the configuration past 10 XML elements.");
    // A new list, its item and that item's id would add three.
    EXPECT_EQ(Outcome([&] { return configuration.PostChildJSONObject({"more"}, "{}"); }),
              "invalid: Configuration member 'more' takes the configuration past 10 XML elements.");
    // Replacing with less, and removing, always pass.
    EXPECT_EQ(Outcome([&] { return configuration.PutChildJSONObject({"zones", "1"}, R"({"a": null, "b": {"x": "y"}})"); }),
              R"({"b":{"x":"y"},"c":"3","d":"4","e":"5","f":"6","id":1})");
    // Dropping "a" and turning "b" into an object holding "x" kept the count at 10, so "g" still
    // does not fit.
    EXPECT_EQ(Outcome([&] { return configuration.PutChildJSONObject({"zones", "1"}, R"({"g": "7"})"); }),
              "invalid: Configuration member 'g' takes the configuration past 10 XML elements.");
    // Deleting "b" frees two elements, b and its x, so "g" and "h" then fit, reaching 10 again.
    configuration.DeleteChildJSONObject({"zones", "1", "b"});
    EXPECT_EQ(Outcome([&] { return configuration.PutChildJSONObject({"zones", "1"}, R"({"g": "7", "h": "8"})"); }),
              R"({"c":"3","d":"4","e":"5","f":"6","g":"7","h":"8","id":1})");
    // A document at the cap loads again under the default limits.
    EXPECT_NO_THROW(NeskConfiguration().LoadFromString(configuration.StoreToString()));
}
// The byte cap counts the XML form as it is written, every element with its
// start and end tag: a document without empty elements is counted exactly.
TEST(NeskConfigurationBounds, RefusesBodiesPastTheByteCap)
{
    NeskConfiguration probe;
    SetDocument(probe, json::parse(R"({"zones": [{"id": 1}]})"));
    // "<a>" and "</a>" and 50 bytes of text.
    std::size_t const cap = probe.StoreToString().size() + 7 + 50;
    // The second argument caps the stored XML at cap bytes; the probe's size leaves room for
    // exactly one member "a" with 50 bytes of text.
    NeskConfiguration configuration(NeskConfiguration::kDefaultReadLimits, cap);
    SetDocument(configuration, json::parse(R"({"zones": [{"id": 1}]})"));
    std::string const past = "invalid: Configuration member '%' takes the configuration past " + std::to_string(cap) +
                             " XML bytes.";
    // Builds the refusal message for a member by putting its name where '%' stands.
    auto const refusal = [&](std::string const& member) {
        std::string text = past;
        return text.replace(text.find('%'), 1, member);
    };
    BoundCase const cases[] = {
        {"up to the cap, escaped text counted as written", false, {"zones", "1"},
         R"({"a": ")" + std::string(10, '&') + R"("})", ""},
        {"one more member", false, {"zones", "1"}, R"({"b": ""})", refusal("b")},
        {"a new list", true, {"racks"}, "{}", refusal("racks")},
        {"a new item", true, {"zones"}, "{}", refusal("zones")},
        {"a longer text", false, {"zones", "1"}, R"({"a": ")" + std::string(51, 'x') + R"("})", refusal("a")},
        {"a shorter text", false, {"zones", "1"}, R"({"a": ")" + std::string(40, 'x') + R"("})", ""},
        {"what the shorter text left", false, {"zones", "1"}, R"({"b": "abc"})", ""},
        {"removing, then adding in one body", false, {"zones", "1"}, R"({"a": null, "c": ")" + std::string(40, 'y') + R"("})", ""},
    };
    // Ten '&' are written as "&amp;", 50 bytes, so the first case lands exactly on the cap, and an
    // empty "b" still costs its 7 bytes of tags. Shortening "a" to 40 bytes frees 10, which "b"
    // with "abc" uses up again. Removing "a" frees 47 bytes, the same amount a new "c" of 40 bytes
    // takes.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const before = Document(configuration);
        auto const outcome = Apply(configuration, c);
        if (c.expected.empty())
        {
            EXPECT_EQ(outcome.find("invalid"), std::string::npos) << outcome;
        }
        else
        {
            EXPECT_EQ(outcome, c.expected);
            EXPECT_EQ(Document(configuration), before);
        }
        // After every case, accepted or refused, the stored form stays within the cap.
        EXPECT_LE(configuration.StoreToString().size(), cap);
    }
    // A document loaded past the cap can still be trimmed, not grown.
    NeskConfiguration small(NeskConfiguration::kDefaultReadLimits, 100);
    small.LoadFromString(configuration.StoreToString());
    // Any growth is refused against the 100-byte cap.
    EXPECT_EQ(Outcome([&] { return small.PutChildJSONObject({"zones", "1"}, R"({"d": ""})"); }),
              "invalid: Configuration member 'd' takes the configuration past 100 XML bytes.");
    // Removing "c" shrinks the document and passes; the id reads as "1" because it came through
    // XML.
    EXPECT_EQ(Outcome([&] { return small.PutChildJSONObject({"zones", "1"}, R"({"c": null})"); }),
              R"({"b":"abc","id":"1"})");
}
} // namespace
