// The "ntal" face's verbs on a layer of its own (no backend): the route
// patterns, every verb's answer to every failure, the request log lines and
// the rows that need neither a project manager nor frames.

#include "NTALRoutes.h"
#include "NTALVerbs.h"

#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <BackendService/HttpServiceAsyncRequestHandler.h>
#include <BuildVersion.h>
#include <Common/ProjectStoreRecallException.h>
#include <Fakes/NTALServices.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
using Common::RequestResult;
using NTAL::Detail::Verb;
using Testing::LogLine;

// Every log line checked here is filtered by this source file name.
constexpr char const* kFile = "NTAdaptationLayer.cpp";

// Literal segments must match exactly and case-sensitively, "*" and "{name}" take exactly one
// segment, "**" takes all remaining segments or none, and an empty pattern matches only an empty
// path.
TEST(NTALRoutes, PatternsMatchWholeSegments)
{
    struct Case
    {
        char const* pattern;
        std::vector<std::string> path;
        bool matches;
    };
    Case const cases[] = {
        {"", {}, true},
        {"", {"api"}, false},
        {"api/version", {"api", "version"}, true},
        {"api/version", {"api", "version", "extra"}, false},
        {"api/version", {"api"}, false},
        {"api/version", {"api", "Version"}, false},
        {"api/version", {"api", "versions"}, false},
        {"frames/*", {"frames", "7"}, true},
        {"frames/*", {"frames"}, false},
        {"frames/*", {"frames", "7", "channels"}, false},
        {"frames/{frame}", {"frames", "7"}, true},
        {"frames/{frame}", {"frames"}, false},
        {"frames/{frame}/channels", {"frames", "7", "channels"}, true},
        {"frames/{frame}/channels", {"frames", "7", "settings"}, false},
        {"{}", {"{}"}, true},
        {"frames/**", {"frames"}, true},
        {"frames/**", {"frames", "7", "channels", "2"}, true},
        {"frames/**", {"framesX"}, false},
        {"settings/1/**", {"settings", "1", "extra"}, true},
        {"settings/1/**", {"settings", "2"}, false},
        {"**", {}, true},
        {"**", {"a", "b"}, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + std::to_string(c.path.size()) + " segments");
        EXPECT_EQ(NTAL::Routes::Matches(c.pattern, c.path), c.matches);
    }
}

TEST(NTALRoutes, HandlersReadTheSegmentsThePatternNames)
{
    std::vector<std::string> const path{"frames", "4", "channels", "6", "ignored"};
    NTAL::Routes::NamedSegments named;
    // The trailing "**" lets the fifth segment pass without a name; only frame and channel are
    // bound.
    ASSERT_TRUE(NTAL::Routes::Matches("frames/{frame}/channels/{channel}/**", path, named));
    std::string const target = "/ntal/frames/4/channels/6/ignored";
    std::unordered_map<std::string, std::string> const query;
    std::string const body;
    NTAL::Routes::Request const request{target, path, query, body, named};
    EXPECT_EQ(request.Segment("frame"), "4");
    EXPECT_EQ(request.Segment("channel"), "6");
    // Asking for a name the pattern never bound throws logic_error rather than returning an empty
    // string.
    EXPECT_THROW(request.Segment("device"), std::logic_error);

    // A pattern that does not match leaves nothing named.
    EXPECT_FALSE(NTAL::Routes::Matches("frames/{frame}", path, named));
    EXPECT_TRUE(named.empty());
}

struct Failure
{
    char const* name;
    std::function<void()> raise;
};

// Every failure a row can raise, and what each verb answers with which log
// line (severity and text; none when empty).
TEST(NTALVerbs, EachVerbAnswersEachFailureItsOwnWay)
{
    std::string const target = "/ntal/frames/7";
    // The message ends in a space. GET, POST and DELETE append the quoted target right after it,
    // while PUT puts "PUT '<target>': " in front.
    auto const internalM = [] { throw NTAL::InternalErrorException("M "); };
    struct Case
    {
        Verb verb;
        char const* failure;
        std::function<void()> raise;
        int code;
        std::string body;
        std::optional<LogLine> log;
    };
    // Builds the one log line a case expects, always under kFile.
    auto const line = [](Common::Severity severity, std::string text) {
        return std::optional<LogLine>(LogLine{severity, kFile, std::move(text)});
    };
    auto const notFound = [] { throw NTAL::URLNotFoundException(); };
    auto const unsupported = [] { throw NTAL::UnsupportedOperationException(); };
    auto const recall = [] {
        throw Common::ProjectStoreRecallException(Common::ProjectFailureKind::Missing, "No history.");
    };
    // Parsing "{" raises the library's parse_error. std::stoi raises invalid_argument for "x" and
    // out_of_range for a 20-digit number. All three answer code 7 with the exception text as body.
    auto const parse = [] { [[maybe_unused]] auto const value = nlohmann::json::parse("{"); };
    auto const conversion = [] { (void)std::stoi("x"); };
    auto const range = [] { (void)std::stoi("99999999999999999999"); };
    auto const other = [] { throw std::runtime_error("NTAL: Vell Extension not found"); };
    // A thrown int is no std::exception; it must still be caught and answered as "Unknown failure"
    // with the target.
    auto const foreign = [] { throw 5; };
    std::string const parseText =
        "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - "
        "unexpected end of input; expected string literal";
    // Not found answers 4, unsupported 2 (4 on DELETE), and internal, store/recall and other
    // failures 8. Only GET and POST log a not-found and only GET logs an unsupported. A Missing
    // store/recall failure reads "Cause: Internal error".
    Case const cases[] = {
        {Verb::Get, "not found", notFound, 4, "", line(Common::Warning, "URL Not Found: GET '" + target + "'")},
        {Verb::Put, "not found", notFound, 4, "", std::nullopt},
        {Verb::Post, "not found", notFound, 4, "", line(Common::Warning, "URL Not Found: POST '" + target + "'")},
        {Verb::Delete, "not found", notFound, 4, "", std::nullopt},
        {Verb::Get, "unsupported", unsupported, 2, "", line(Common::Warning, "Unsupported: GET '" + target + "'")},
        {Verb::Put, "unsupported", unsupported, 2, "", std::nullopt},
        {Verb::Post, "unsupported", unsupported, 2, "", std::nullopt},
        {Verb::Delete, "unsupported", unsupported, 4, "", std::nullopt},
        {Verb::Get, "internal", internalM, 8, "M '" + target + "'", line(Common::Error, "M '" + target + "'")},
        {Verb::Put, "internal", internalM, 8, "PUT '" + target + "': M ",
         line(Common::Error, "PUT '" + target + "': M ")},
        {Verb::Post, "internal", internalM, 8, "M '" + target + "'", line(Common::Error, "M '" + target + "'")},
        {Verb::Delete, "internal", internalM, 8, "M '" + target + "'", line(Common::Error, "M '" + target + "'")},
        {Verb::Delete, "store/recall", recall, 8, "Project store/recall failed! Cause: Internal error Details: No history.",
         line(Common::Error, "Project store/recall failed! Cause: Internal error Details: No history.")},
        {Verb::Put, "JSON", parse, 7, parseText,
         line(Common::Warning, "Bad request: PUT '" + target + "': " + parseText)},
        {Verb::Get, "conversion", conversion, 7, "stoi", line(Common::Warning, "Bad request: GET '" + target + "': stoi")},
        {Verb::Post, "range", range, 7, "stoi", line(Common::Warning, "Bad request: POST '" + target + "': stoi")},
        {Verb::Get, "other", other, 8, "NTAL: Vell Extension not found'" + target + "'",
         line(Common::Error, "NTAL: Vell Extension not found'" + target + "'")},
        {Verb::Put, "other", other, 8, "PUT '" + target + "': NTAL: Vell Extension not found",
         line(Common::Error, "PUT '" + target + "': NTAL: Vell Extension not found")},
        {Verb::Delete, "not a std::exception", foreign, 8, "Unknown failure '" + target + "'",
         line(Common::Error, "Unknown failure '" + target + "'")},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.failure) + " on verb " + std::to_string(static_cast<int>(c.verb)));
        Testing::LogCapture log;
        // The lambda's return is never reached; had raise not thrown, the result would carry the
        // "unreached" body.
        auto const result = NTAL::Detail::AnswerFailures(c.verb, target, [&]() -> RequestResult {
            c.raise();
            return {0, "unreached", {}};
        });
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.body, c.body);
        EXPECT_TRUE(result.headers.empty());
        auto const lines = log.LinesOf(kFile);
        if (c.log)
        {
            // Exactly one line under kFile, so no verb logs a failure twice.
            EXPECT_EQ(lines, std::vector<LogLine>{*c.log});
        }
        else
        {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// The JSON parser's text on a body of 300 KB that ends in a bad escape quotes
// the whole string it read; every verb's answer, and its log line, quote the
// first 200 characters of it and how long it was.
TEST(NTALVerbs, ARefusalQuotesACutOfALongBody)
{
    std::string const target = "/ntal/settings/1";
    // The opening {"project":" is 12 characters, so the a's end at column 300012, the backslash is
    // at 300013 and the bad escape q at 300014. The string read so far is the quote mark, 300000
    // a's, the backslash and q: 300003 characters.
    std::string const body = "{\"project\":\"" + std::string(300000, 'a') + "\\q\"}";
    // The kept cut is 200 characters, the quote mark and 199 a's, followed by a marker and the
    // full length.
    std::string const quoted = "'\"" + std::string(199, 'a') + "\xE2\x80\xA6[cut: 300003 characters]'";
    std::pair<Verb, char const*> const verbs[] = {
        {Verb::Get, "GET"}, {Verb::Put, "PUT"}, {Verb::Post, "POST"}, {Verb::Delete, "DELETE"}};
    for (auto const& [verb, name] : verbs)
    {
        SCOPED_TRACE(name);
        Testing::LogCapture log;
        auto const result = NTAL::Detail::AnswerFailures(verb, target, [&]() -> RequestResult {
            [[maybe_unused]] auto const value = nlohmann::json::parse(body);
            return {0, "unreached", {}};
        });
        EXPECT_EQ(result.code, 7);
        EXPECT_TRUE(result.body.starts_with("[json.exception.parse_error.101] parse error at line 1, column 300014: "))
            << result.body;
        EXPECT_TRUE(result.body.ends_with("; last read: " + quoted)) << result.body;
        // Under 400 bytes, so neither the answer nor its log line carries the 300 KB string.
        EXPECT_LT(result.body.size(), 400u);
        // The log line holds the whole answer body after the verb and the quoted target.
        EXPECT_EQ(log.LinesOf(kFile), (std::vector<LogLine>{{Common::Warning, kFile,
                                                             "Bad request: " + std::string(name) + " '" + target +
                                                                 "': " + result.body}}));
    }
}

// The chain from a failure to the HTTP status the client sees, walked over
// the failure table: each row's failure raised through each verb answers the
// code and, through the front end's status table, the status the face has
// always answered.
TEST(NTALVerbs, EveryFailureOfTheTableReachesItsStatus)
{
    struct Expected
    {
        NTAL::RequestFailure failure;
        std::function<void()> raise;
        int code;
        int status;
        int deleteCode;
        int deleteStatus;
    };
    Expected const expected[] = {
        {NTAL::RequestFailure::URLNotFound, [] { throw NTAL::URLNotFoundException(); }, 4, 404, 4, 404},
        {NTAL::RequestFailure::Unsupported, [] { throw NTAL::UnsupportedOperationException(); }, 2, 405, 4, 404},
        {NTAL::RequestFailure::InternalError, [] { throw NTAL::InternalErrorException("M"); }, 8, 500, 8, 500},
        {NTAL::RequestFailure::ProjectStoreRecall,
         [] { throw Common::ProjectStoreRecallException(Common::ProjectFailureKind::Malformed, "x"); }, 8, 500, 8,
         500},
        {NTAL::RequestFailure::BadRequest, [] { (void)std::stoi("x"); }, 7, 400, 7, 400},
        {NTAL::RequestFailure::Other, [] { throw std::logic_error("x"); }, 8, 500, 8, 500},
    };
    // The dereferenced find_if needs each row's failure to appear in expected; the size check
    // makes the two tables line up.
    ASSERT_EQ(std::size(expected), NTAL::kRequestFailureCodes.size());
    for (auto const& row : NTAL::kRequestFailureCodes)
    {
        auto const& want = *std::find_if(std::begin(expected), std::end(expected),
                                         [&](Expected const& e) { return e.failure == row.failure; });
        for (auto const verb : {Verb::Get, Verb::Put, Verb::Post, Verb::Delete})
        {
            SCOPED_TRACE("failure " + std::to_string(static_cast<int>(row.failure)) + " on verb " +
                         std::to_string(static_cast<int>(verb)));
            Testing::LogCapture log;
            auto const result = NTAL::Detail::AnswerFailures(verb, "/ntal/frames/7", [&]() -> RequestResult {
                want.raise();
                return {0, "unreached", {}};
            });
            // DELETE answers Unsupported as a not found, code 4 and status 404 instead of 405.
            bool const onDelete = verb == Verb::Delete;
            EXPECT_EQ(result.code, onDelete ? want.deleteCode : want.code);
            // StatusFromResultCode is the front end's table; checking it here ties each failure to
            // the status the client receives.
            EXPECT_EQ(Common::HttpServiceAsyncRequestHandler::StatusFromResultCode(result.code),
                      onDelete ? want.deleteStatus : want.status);
        }
    }
}

struct LayerFace : ::testing::Test
{
    // Fake services with no project manager and a layer built without a frame factory, so only
    // rows that need neither can answer with anything but a failure.
    NTAL::NTAdaptationLayer layer{std::make_shared<Fakes::FakeNTALServices>()};
};

TEST_F(LayerFace, RowsAnswerWithoutAProject)
{
    struct Case
    {
        char const* method;
        char const* target;
        int code;
        std::string body;
    };
    std::string const version = std::string(R"({"build_version":")") + Common::kBuildVersionText + "\"}";
    // "/ntal" and "/ntal/" are not found, and queries do not affect route matching.
    // "format=legacy" on "api/system" is found but unsupported (2) without a project, while any
    // other format, empty or bare, is not found.
    Case const cases[] = {
        {"GET", "/ntal", 4, ""},
        {"GET", "/ntal/", 4, ""},
        {"GET", "/other/api/version", 4, ""},
        {"GET", "/ntal/api/version", 0, version},
        {"GET", "/ntal/api/version?x=1", 0, version},
        {"GET", "/ntal/api/version/extra", 4, ""},
        {"GET", "/ntal/api", 4, ""},
        {"GET", "/ntal/api/other", 4, ""},
        {"GET", "/ntal/API/version", 4, ""},
        {"GET", "/ntal/api/system?format=legacy", 2, ""},
        {"GET", "/ntal/api/system?format=xml", 4, ""},
        // A bare or empty "format" is there, with a format no project has.
        {"GET", "/ntal/api/system?format=", 4, ""},
        {"GET", "/ntal/api/system?format", 4, ""},
        {"GET", "/ntal/api/project_status", 0, R"({"project_dirty":false})"},
        {"GET", "/ntal/api/all_frames_are_synced", 0, R"({"all_frames_are_synced":true})"},
        {"GET", "/ntal/settings", 4, ""},
        {"GET", "/ntal/settings/2", 4, ""},
        {"GET", "/ntal/frames", 0, "[]"},
        {"GET", "/ntal/nothing_here", 4, ""},
        {"DELETE", "/ntal", 4, ""},
        {"DELETE", "/ntal/api", 4, ""},
        {"DELETE", "/ntal/api/other", 4, ""},
        {"DELETE", "/ntal/frames/1/channels/2", 4, ""},
        {"DELETE", "/ntal/frames/9", 4, ""},
        {"PUT", "/ntal/nothing_here", 4, ""},
        {"POST", "/ntal/api/system?format=other", 4, ""},
        {"POST", "/ntal/api/system?format=", 4, ""},
        {"POST", "/ntal/api/system?format", 4, ""},
        {"POST", "/ntal/api/system/more", 4, ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        std::string const method = c.method;
        // PUT and POST send an empty JSON object as body.
        auto const result = method == "GET"      ? layer.Get(c.target)
                            : method == "DELETE" ? layer.Delete(c.target)
                            : method == "PUT"    ? layer.Put(c.target, "{}")
                                                 : layer.Post(c.target, "{}");
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.body, c.body);
    }
}

TEST_F(LayerFace, RequestLinesAtDebugCutPutAndPostBodiesAfter500Bytes)
{
    Testing::LogCapture log;
    // 500 bytes are logged whole. At 502 the first 500 are kept, then a note gives the full
    // length. GET and DELETE lines carry no DATA part.
    std::string const exact(500, 'a');
    std::string const longer = exact + "bc";
    layer.Get("/ntal/x?y=1");
    layer.Delete("/ntal/x");
    layer.Put("/ntal/x", exact);
    layer.Put("/ntal/x", longer);
    layer.Post("/ntal/x", exact);
    layer.Post("/ntal/x", longer);
    // "/other" is not under "ntal", and the expected list shows it leaves no debug line under
    // kFile.
    layer.Get("/other");
    std::vector<std::string> debug;
    // Only Debug lines count; lines at other severities under the same file are left out.
    for (auto const& line : log.LinesOf(kFile))
    {
        if (line.severity == Common::Debug)
        {
            debug.push_back(line.text);
        }
    }
    EXPECT_EQ(debug, (std::vector<std::string>{
                         "GET '/ntal/x?y=1'",
                         "DELETE '/ntal/x'",
                         "PUT '/ntal/x' DATA '" + exact + "'",
                         "PUT '/ntal/x' DATA '" + exact + "[...] <Data truncated from 502 bytes>'",
                         "POST '/ntal/x' DATA '" + exact + "'",
                         "POST '/ntal/x' DATA '" + exact + "[...] <Data truncated from 502 bytes>'",
                     }));
}

TEST_F(LayerFace, ConfigurationFallbackFiltersByTheQuery)
{
    // Each posted child gets the next id, so zone A is 1 and zone B is 2.
    layer.GetConfiguration()->PostChildJSONObject({"zones"}, R"({"name":"A"})");
    layer.GetConfiguration()->PostChildJSONObject({"zones"}, R"({"name":"B"})");
    // "zones" has no route of its own and falls back to the configuration, filtered by the query's
    // "id".
    EXPECT_EQ(layer.Get("/ntal/zones?id=2").body, R"([{"id":2,"name":"B"}])");
    // A filter value that is not decimal is a bad request (7) whose text names both the value and
    // the key.
    auto const bad = layer.Get("/ntal/zones?id=5x");
    EXPECT_EQ(bad.code, 7);
    EXPECT_EQ(bad.body, "Filter value '5x' of 'id' is not a decimal number.");
    // Keys are tried in order, whatever order the query gives them.
    EXPECT_EQ(layer.Get("/ntal/zones?name=x&id=5x").body, layer.Get("/ntal/zones?id=5x&name=x").body);
    // A configuration path that does not exist is not found, even with a filter.
    EXPECT_EQ(layer.Get("/ntal/nothing?id=1").code, 4);
}

TEST_F(LayerFace, RecallOfNoPackageIsAMalformedPayload)
{
    // An empty body is no package; the recall fails as a malformed payload with code 8.
    auto const result = layer.Post("/ntal/api/system", "");
    EXPECT_EQ(result.code, 8);
    EXPECT_EQ(result.body.rfind("Project store/recall failed! Cause: Malformed payload Details: ", 0), 0u)
        << result.body;
}
} // namespace
