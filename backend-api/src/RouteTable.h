#pragma once

// The route table of the generic REST face: one row per method and path
// pattern, walked in order; the first row whose pattern has the shape of the
// path wins.
//
// A pattern is a "/"-joined list of pieces, matched against the path
// segments after "api" and "v1" one by one:
//   literal   the segment must equal it byte for byte
//   {id}      any segment; then read as a device ID
//   {iid}     any segment; then read as a device-instance ID
//   {n}       any segment; then read as an object number
//   {name}    any segment, taken as it is
//   **        the rest of the path, nothing included (last piece only)
// Without "**" the path must end where the pattern does. The shape decides
// the row; only then are its placeholders read, and a placeholder that cannot
// be read throws (std::invalid_argument for an ID or a number without digits,
// PathNotFoundException for a number beyond 64 bits).

#include <BackendAPI/API.h>

#include <Common/DeviceID.h>
#include <Common/RequestKeys.h>
#include <Common/RequestResult.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace BackendAPI::Detail
{
enum class Method
{
    Get,
    Put,
    Post,
    Delete,
};

// The placeholders of the matched row.
struct RouteArgs
{
    Common::DeviceID deviceID;
    // Absent when the path names no instance: the device's active instance.
    std::optional<Common::DeviceInstanceID> instanceID;
    std::uint32_t objectNumber = 0;
    std::string const* name = nullptr;
};

using RouteHandler = Common::RequestResult (*)(API& api, RouteArgs const& args, std::string const& body);

// What a route's handler may wait for, which the HTTP layer's request gate
// keys it by (Common/RequestKeys.h).
enum class Waits
{
    Nothing,
    // The lock of the device its {id} names.
    Device,
    // The lock of the device the body's "id" names.
    DeviceInBody,
    // The project, which it changes, and the adaptation layer's frames,
    // which the change takes down and builds again: the layer's look-ups
    // wait for it, as for the layer's own changes of the project.
    ProjectChange,
    // The project, which it stores (holding the project mutex and each
    // device's lock in turn); the layer's look-ups do not wait for it.
    ProjectStore,
    // The components mutex, which a change of the project holds.
    ProjectRead,
};

struct Route
{
    Method method;
    std::string_view pattern;
    Waits waits;
    RouteHandler handler;
};

std::span<Route const> GetRouteTable();

bool MatchesShape(std::string_view pattern, Segments path);
RouteArgs ReadArgs(std::string_view pattern, Segments path);

// An object number: the standard unsigned decimal conversion (leading blanks
// skipped, a sign accepted, the longest run of digits, trailing text ignored)
// cut to its low 32 bits. No digits: std::invalid_argument; beyond 64 bits:
// PathNotFoundException (the number names no object).
std::uint32_t ObjectNumberFromString(std::string const& text);

// The first row of the table for the method whose pattern fits the path;
// nullptr when none.
Route const* FindRoute(Method method, Segments path);

// The method by its name ("GET", "PUT", "POST", "DELETE"); none for another.
std::optional<Method> MethodNamed(std::string_view name);

// The keys of a request of `method` to `path` (after "api" and "v1") with
// `body`, by its row's Waits; empty when no row fits or a placeholder or the
// body names nothing (the request then fails without waiting).
Common::RequestKeys KeysOfRoute(Method method, Segments path, std::string const& body);
} // namespace BackendAPI::Detail
