#pragma once

// The URL tables of the "ntal" face: one table per verb, each a list of rows
// (path pattern, handler) tried in order; the first row whose pattern matches
// the path serves the request. A path that no row matches is answered code 4
// without a log line. The verbs (NTAdaptationLayer.cpp) split the target,
// check and drop "ntal", log the request, pick the row and turn exceptions
// into results; a row only does its action and returns its result.
//
// Every row of PUT, POST and DELETE runs under one ProjectDirtyGuard, made
// by the verb: a row that turns a clean project dirty, in whatever way (the
// configuration, a frame or channel, a job, a frame removed), is told of
// once as "project_dirty", and no row tells it itself. The project
// operations (store, recall, reset) end by telling "project_up_to_date".
//
// Each row says what its action may wait for (Waits), so that the server's
// request gate holds back what would only wait. A row about one frame or
// channel runs in two steps: its Finder looks the frame up, under the
// adapter mutex, and its handler then gets what was found (Request::Found)
// in a step that waits for that frame's device alone (see RequestStep,
// NTAdaptationLayer.h). A row whose wait depends on the body (a job: about
// one frame's amplifier, or a change of the project) says so by the body
// (Route::waitsOf). A handler on what was found may leave the rest of its
// action to a further step that waits for other keys alone (Request::Then:
// a factory reset's wait for the amplifier's completion).
//
// Adding a row: write a handler with the Handler signature next to its table
// (NTALGetDeleteRoutes.cpp, NTALPutPostRoutes.cpp) and put the row where it
// must be tried; the dispatch is never touched.
//
// Patterns are whole segments with "/" between them, compared
// case-sensitively:
//   "api/version"    exactly these two segments;
//   "frames/*"       "*" is any one segment;
//   "frames/{frame}" "{name}" is any one segment too, which the row's handler
//                    reads by that name (Request::Segment), not by position;
//   "settings/1/**"  "**", last only, is any number of further segments,
//                    none included ("frames/**" matches "frames" too);
//   ""               the empty path only; "**" alone matches every path.
// Each table states its grammar, row by row, in one comment above it.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include <Common/RequestKeys.h>
#include <Common/RequestResult.h>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace NTAL
{
class NTAdaptationLayer;

// The member "id" of a request body as text: a string as it is, a number as
// a 32-bit integer in decimal (one out of that range is the JSON library's
// type error), anything else or none the empty text.
std::string ReadIDAsString(nlohmann::json const& body);
} // namespace NTAL

namespace NTAL::Routes
{
using Segments = std::vector<std::string>;
// The segments a pattern names, each with its name, as matched.
using NamedSegments = std::vector<std::pair<std::string_view, std::string const*>>;

struct Rest;

// One request as a row sees it.
struct Request
{
    // The full target as received, for log lines and error texts.
    std::string const& target;
    // The path segments after "ntal".
    Segments const& path;
    std::unordered_map<std::string, std::string> const& query;
    // Empty for GET and DELETE.
    std::string const& body;
    // What the row's pattern names.
    NamedSegments const& named;
    // What the row's Finder found, in the step after it.
    TolvoModelAdapter::FrameChannel const* found = nullptr;
    // Where the handler of that step leaves the rest of its action (Then).
    Rest* rest = nullptr;

    // The segment the row's pattern names `name`; std::logic_error when the
    // pattern names none so (a row whose handler reads another row's name).
    std::string const& Segment(std::string_view name) const;
    // What the row's Finder found; std::logic_error in a row without one.
    TolvoModelAdapter::FrameChannel const& Found() const;
    // From the handler of the step after the Finder's: `finish` is what is
    // left of the action, run in a step of its own that waits for `keys`
    // alone, and its result is the answer (the handler's own is dropped).
    // std::logic_error in any other step.
    void Then(Common::RequestKeys keys, std::function<Common::RequestResult()> finish) const;
};

// What is left of a row's action (Request::Then).
struct Rest
{
    Common::RequestKeys keys;
    std::function<Common::RequestResult()> finish;
};

// A row's action. Failures leave as exceptions; the verb maps them.
using Handler = Common::RequestResult (*)(NTAdaptationLayer& layer, Request const& request);
// The look-up of a row about one frame or channel, under the adapter mutex:
// the frame, and the channel of it, the request is about. Failures leave as
// the row's own would (an unknown ID, a body it refuses); a found frame of
// none is a request that waits for no device (a subscription of nothing).
using Finder = TolvoModelAdapter::FrameChannel (*)(NTAdaptationLayer& layer, Request const& request);

// What a row's action may wait for, which the HTTP layer's request gate keys
// the request by (Common/RequestKeys.h). A request that looks its frames up
// under the adapter mutex waits behind the layer's long operations, and one
// about a frame or channel then for its device alone.
enum class Waits
{
    Nothing,
    // The adapter mutex, to look its frames up.
    LookUp,
    // That, to find its frame (the row's Finder; such look-ups one at a
    // time, in the order the requests came), then the frame's device.
    Device,
    // The adapter mutex for its whole run (an offline frame made).
    LayerRun,
    // The adapter mutex and the project for its whole run: a change of the
    // project (or its store, or the discovery settings).
    ProjectChange,
};

// What a request of a row whose wait depends on its body waits for. Never
// throws (a body it cannot read waits for what its row's handler, which
// refuses it, waits for).
using WaitsBy = Waits (*)(Request const& request);

struct Route
{
    std::string_view pattern;
    Waits waits;
    Handler handle;
    // Rows that may wait for a device only.
    Finder find = nullptr;
    // Rows whose wait depends on the body: what the request waits for, in
    // place of `waits`.
    WaitsBy waitsBy = nullptr;
};

using Table = std::span<Route const>;

// Whether exactly the rows that may wait for a device have a Finder: the
// tables check it when they are compiled.
constexpr bool FindsWhatItWaitsFor(Table table)
{
    for (Route const& route : table)
    {
        if ((route.waits == Waits::Device || route.waitsBy != nullptr) != (route.find != nullptr))
        {
            return false;
        }
    }
    return true;
}

// What a request that `route` serves waits for: the row's Waits, or what its
// body says.
Waits WaitsOf(Route const& route, Request const& request);

bool Matches(std::string_view pattern, Segments const& path);
// The same, keeping what the pattern names in `named` (emptied first) when
// it matches.
bool Matches(std::string_view pattern, Segments const& path, NamedSegments& named);
// The first row of `table` whose pattern matches, with what it names;
// nullptr when none does.
Route const* Find(Table table, Segments const& path, NamedSegments& named);

// The keys that the first step of a request that waits for `waits` waits
// for (about a device: the look-up's; its frame's device is the next
// step's). Never throws.
Common::RequestKeys KeysOf(Waits waits);

// The tables, one per verb.
Table GetRoutes();
Table DeleteRoutes();
Table PutRoutes();
Table PostRoutes();

// Answers shared by the tables.
// Code 4, empty body, no log: a path the face does not serve.
Common::RequestResult NotServed(NTAdaptationLayer& layer, Request const& request);
// URLNotFoundException: a path below a resource the adapter serves that
// names nothing there, answered and logged as an unknown ID is.
Common::RequestResult NotFound(NTAdaptationLayer& layer, Request const& request);
// Code 0 with `body`, no headers.
Common::RequestResult Answer(std::string body);
// Code 0 with the document's compact JSON text.
Common::RequestResult AnswerJSON(nlohmann::json const& document);
// The value of query key "format"; "default" when the key is absent. A bare
// "format" or "format=" is there with an empty value, which no format is.
std::string FormatOf(Request const& request);
// Finders shared by the tables: the frame the pattern's {frame} names, the
// channel its {channel} names.
TolvoModelAdapter::FrameChannel FrameNamed(NTAdaptationLayer& layer, Request const& request);
TolvoModelAdapter::FrameChannel ChannelNamed(NTAdaptationLayer& layer, Request const& request);
} // namespace NTAL::Routes
