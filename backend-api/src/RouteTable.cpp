/*
 * Holds the fixed route table and the matching that picks a row for a request. FindRoute walks the
 * rows in declaration order and takes the first one with the request's method whose pattern has
 * the shape of the path; ReadArgs then turns that row's placeholders into RouteArgs for the row's
 * handler. KeysOfRoute runs the same match to give the request gate the keys named by the row's
 * Waits, and MethodNamed maps an HTTP method name to the Method the table is keyed by.
 */
#include "RouteTable.h"

#include <BackendAPI/PathNotFoundException.h>
#include <Logger/ParseJSON.h>

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>
#include <utility>

namespace BackendAPI::Detail
{
namespace
{
// Calls the pieces of a pattern in order with their index.
template <typename Action>
void ForEachPiece(std::string_view pattern, Action&& action)
{
    // Pieces are numbered from 0, so a piece's index is the index of the path segment it is
    // matched against: "devices/{id}" gives ("devices", 0) then ("{id}", 1); an empty pattern
    // gives none, a trailing "/" adds no empty piece, and a leading "/" gives an empty piece 0.
    std::size_t index = 0;
    while (!pattern.empty())
    {
        std::size_t const slash = pattern.find('/');
        action(pattern.substr(0, slash), index++);
        // Without this break the loop would not end: npos + 1 wraps to 0, so remove_prefix would
        // leave the last piece in place.
        if (slash == std::string_view::npos)
        {
            break;
        }
        pattern.remove_prefix(slash + 1);
    }
}

bool IsPlaceholder(std::string_view piece)
{
    // Only the first character is checked, so any piece starting with '{' accepts any segment in
    // MatchesShape; ReadArgs tells the placeholders apart by their full text.
    return !piece.empty() && piece.front() == '{';
}

// The routes below "devices" that address an instance: the one named in the
// path, or else the device's active instance, which the handler chooses under
// its own lock of the device.
Common::RequestResult GetInstanceObjectsRoute(API& api, RouteArgs const& args, std::string const&)
{
    return api.GetInstanceObjects(args.deviceID, args.instanceID);
}

Common::RequestResult GetInstanceObjectRoute(API& api, RouteArgs const& args, std::string const&)
{
    return api.GetInstanceObject(args.deviceID, args.instanceID, args.objectNumber);
}

Common::RequestResult PutInstanceObjectRoute(API& api, RouteArgs const& args, std::string const& body)
{
    return api.PutInstanceObject(args.deviceID, args.instanceID, args.objectNumber, body);
}

// POST takes the same handlers as PUT below "devices".
constexpr Route kRoutes[] = {
    {Method::Get, "devices", Waits::Nothing, [](API& api, RouteArgs const&, std::string const&) { return api.GetDeviceList(); }},
    {Method::Get, "devices/{id}", Waits::Nothing,
     [](API& api, RouteArgs const& args, std::string const&) { return api.GetDevice(args.deviceID); }},
    {Method::Get, "devices/{id}/instances", Waits::Device,
     [](API& api, RouteArgs const& args, std::string const&) { return api.GetInstances(args.deviceID); }},
    {Method::Get, "devices/{id}/instances/{iid}", Waits::Device,
     [](API& api, RouteArgs const& args, std::string const&) {
         // The row's pattern holds {iid}, which ReadArgs fills whenever the path has that segment,
         // as every path this row matches does.
         return api.GetInstance(args.deviceID, *args.instanceID);
     }},
    {Method::Get, "devices/{id}/instances/{iid}/objects", Waits::Device, GetInstanceObjectsRoute},
    {Method::Get, "devices/{id}/instances/{iid}/objects/{n}/**", Waits::Device, GetInstanceObjectRoute},
    {Method::Get, "devices/{id}/objects", Waits::Device, GetInstanceObjectsRoute},
    {Method::Get, "devices/{id}/objects/{n}/**", Waits::Device, GetInstanceObjectRoute},
    {Method::Get, "system", Waits::ProjectStore, [](API& api, RouteArgs const&, std::string const&) { return api.GetSystemProject(); }},
    {Method::Get, "system/devices", Waits::Nothing,
     [](API& api, RouteArgs const&, std::string const&) { return api.GetManagedDeviceList(); }},
    {Method::Get, "system/unmanaged_devices", Waits::Nothing,
     [](API& api, RouteArgs const&, std::string const&) { return api.GetUnmanagedDeviceList(); }},
    {Method::Get, "components", Waits::ProjectRead, [](API& api, RouteArgs const&, std::string const&) { return api.GetComponents(); }},
    {Method::Get, "components/{name}", Waits::ProjectRead,
     [](API& api, RouteArgs const& args, std::string const&) { return api.GetComponent(*args.name); }},
    {Method::Get, "components/{name}/settings/**", Waits::ProjectRead,
     [](API& api, RouteArgs const& args, std::string const&) { return api.GetComponentSettings(*args.name); }},

    {Method::Put, "devices/{id}", Waits::Device,
     [](API& api, RouteArgs const& args, std::string const& body) { return api.PutDevice(args.deviceID, body); }},
    {Method::Put, "devices/{id}/instances/{iid}", Waits::Device,
     [](API& api, RouteArgs const& args, std::string const& body) {
         return api.PutInstance(args.deviceID, *args.instanceID, body);
     }},
    {Method::Put, "devices/{id}/instances/{iid}/objects/{n}/**", Waits::Device, PutInstanceObjectRoute},
    {Method::Put, "devices/{id}/objects/{n}/**", Waits::Device, PutInstanceObjectRoute},
    {Method::Put, "components/{name}/settings/**", Waits::ProjectChange,
     [](API& api, RouteArgs const& args, std::string const& body) {
         return api.PutComponentSettings(*args.name, body);
     }},

    {Method::Post, "devices/{id}", Waits::Device,
     [](API& api, RouteArgs const& args, std::string const& body) { return api.PutDevice(args.deviceID, body); }},
    {Method::Post, "devices/{id}/instances/{iid}", Waits::Device,
     [](API& api, RouteArgs const& args, std::string const& body) {
         return api.PutInstance(args.deviceID, *args.instanceID, body);
     }},
    {Method::Post, "devices/{id}/instances/{iid}/objects/{n}/**", Waits::Device, PutInstanceObjectRoute},
    {Method::Post, "devices/{id}/objects/{n}/**", Waits::Device, PutInstanceObjectRoute},
    {Method::Post, "system", Waits::ProjectChange,
     [](API& api, RouteArgs const&, std::string const& body) { return api.RecallSystemProject(body); }},
    {Method::Post, "system/devices", Waits::DeviceInBody,
     [](API& api, RouteArgs const&, std::string const& body) { return api.PostSystemDevice(body); }},
    {Method::Post, "components", Waits::ProjectChange,
     [](API& api, RouteArgs const&, std::string const& body) { return api.PostComponents(body); }},

    {Method::Delete, "system", Waits::ProjectChange,
     [](API& api, RouteArgs const&, std::string const&) { return api.RecallSystemFromHistory(); }},
    {Method::Delete, "system/devices/{id}", Waits::Device,
     [](API& api, RouteArgs const& args, std::string const&) { return api.DeleteSystemDevice(args.deviceID); }},
    {Method::Delete, "components/{name}", Waits::ProjectChange,
     [](API& api, RouteArgs const& args, std::string const&) { return api.DeleteComponent(*args.name); }},
};
} // namespace

std::span<Route const> GetRouteTable()
{
    return kRoutes;
}

bool MatchesShape(std::string_view pattern, Segments path)
{
    // matches turns false at the first failing piece and the later pieces are then ignored; rest
    // turns true at "**", which accepts whatever segments are left, including none.
    bool matches = true;
    bool rest = false;
    std::size_t consumed = 0;
    ForEachPiece(pattern, [&](std::string_view piece, std::size_t index) {
        if (!matches || rest)
        {
            return;
        }
        if (piece == "**")
        {
            rest = true;
            return;
        }
        // A path shorter than the pattern fails here; a longer one fails in the final check unless
        // "**" was seen.
        if (index >= path.size() || (!IsPlaceholder(piece) && piece != path[index]))
        {
            matches = false;
            return;
        }
        // consumed counts the segments matched so far: "devices/{id}/instances" against
        // ["devices", "7", "instances", "1"] leaves 3, and the match fails because 3 != 4.
        consumed = index + 1;
    });
    return matches && (rest || consumed == path.size());
}

RouteArgs ReadArgs(std::string_view pattern, Segments path)
{
    RouteArgs args;
    ForEachPiece(pattern, [&](std::string_view piece, std::size_t index) {
        // Literal pieces and "**" carry nothing to read; a placeholder past the end of the path
        // leaves its field at its default.
        if (!IsPlaceholder(piece) || index >= path.size())
        {
            return;
        }
        std::string const& segment = path[index];
        if (piece == "{id}")
        {
            args.deviceID = Common::DeviceIDFromString(segment);
        }
        else if (piece == "{iid}")
        {
            args.instanceID = Common::DeviceInstanceIDFromString(segment);
        }
        else if (piece == "{n}")
        {
            args.objectNumber = ObjectNumberFromString(segment);
        }
        else
        {
            // Any other placeholder, such as {name}, is kept as a pointer into the caller's
            // segments, so args.name is valid only as long as those segments are.
            args.name = &segment;
        }
    });
    return args;
}

std::uint32_t ObjectNumberFromString(std::string const& text)
{
    try
    {
        // The base is fixed at 10, so "0x10" reads as 0; the cast keeps the low 32 bits, so
        // "4294967297" becomes 1.
        return static_cast<std::uint32_t>(std::stoull(text, nullptr, 10));
    }
    catch (std::out_of_range const&)
    {
        // Only out_of_range becomes a path error; the std::invalid_argument from a segment without
        // digits reaches the caller.
        throw PathNotFoundException();
    }
}

Route const* FindRoute(Method method, Segments path)
{
    // Rows are tried in declaration order and the first match wins; a path that no row of this
    // method fits gives nullptr even when another method has a row for it.
    for (Route const& route : kRoutes)
    {
        if (route.method == method && MatchesShape(route.pattern, path))
        {
            return &route;
        }
    }
    return nullptr;
}

std::optional<Method> MethodNamed(std::string_view name)
{
    constexpr std::array<std::pair<std::string_view, Method>, 4> kMethods{{
        {"GET", Method::Get},
        {"PUT", Method::Put},
        {"POST", Method::Post},
        {"DELETE", Method::Delete},
    }};
    for (auto const& [methodName, method] : kMethods)
    {
        // The comparison is exact and case-sensitive, so "get" gives no method.
        if (methodName == name)
        {
            return method;
        }
    }
    return std::nullopt;
}

Common::RequestKeys KeysOfRoute(Method method, Segments path, std::string const& body)
{
    Route const* const route = FindRoute(method, path);
    if (route == nullptr)
    {
        // With no row there are no keys, so the gate holds nothing for the request.
        return {};
    }
    try
    {
        switch (route->waits)
        {
        case Waits::Nothing:
            return {};
        case Waits::Device:
            // ReadArgs reads every placeholder of the row, not only {id}, so an unreadable {iid}
            // or {n} also throws here and leaves the request without keys.
            return {Common::RequestKeyOf::Device(ReadArgs(route->pattern, path).deviceID)};
        case Waits::DeviceInBody:
            // A body whose top level is not an object with a string "id" makes the JSON library
            // throw, and the catch below turns that into no keys.
            return {Common::RequestKeyOf::Device(
                Common::DeviceIDFromString(Serialization::ParseJSON(body).at("id").get<std::string>()))};
        case Waits::ProjectChange:
            // A change takes both keys, while ProjectStore takes only the project key, so a store
            // does not wait for layer runs.
            return {Common::RequestKeyOf::ProjectChange(), Common::RequestKeyOf::LayerRun()};
        case Waits::ProjectStore:
            return {Common::RequestKeyOf::ProjectChange()};
        case Waits::ProjectRead:
            return {Common::RequestKeyOf::ProjectRead()};
        }
    }
    catch (std::exception const&)
    {
        // A placeholder or body that names nothing: the handler refuses it
        // without waiting.
    }
    // Reached after a caught exception, and for a waits value outside the enumerators, since the
    // switch has no default.
    return {};
}
} // namespace BackendAPI::Detail
