#include "RouteTable.h"

#include <BackendAPI/PathNotFoundException.h>

#include <stdexcept>

namespace BackendAPI::Detail
{
namespace
{
// Calls the pieces of a pattern in order with their index.
template <typename Action>
void ForEachPiece(std::string_view pattern, Action&& action)
{
    std::size_t index = 0;
    while (!pattern.empty())
    {
        std::size_t const slash = pattern.find('/');
        action(pattern.substr(0, slash), index++);
        if (slash == std::string_view::npos)
        {
            break;
        }
        pattern.remove_prefix(slash + 1);
    }
}

bool IsPlaceholder(std::string_view piece)
{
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
    {Method::Get, "devices", [](API& api, RouteArgs const&, std::string const&) { return api.GetDeviceList(); }},
    {Method::Get, "devices/{id}",
     [](API& api, RouteArgs const& args, std::string const&) { return api.GetDevice(args.deviceID); }},
    {Method::Get, "devices/{id}/instances",
     [](API& api, RouteArgs const& args, std::string const&) { return api.GetInstances(args.deviceID); }},
    {Method::Get, "devices/{id}/instances/{iid}",
     [](API& api, RouteArgs const& args, std::string const&) {
         return api.GetInstance(args.deviceID, *args.instanceID);
     }},
    {Method::Get, "devices/{id}/instances/{iid}/objects", GetInstanceObjectsRoute},
    {Method::Get, "devices/{id}/instances/{iid}/objects/{n}/**", GetInstanceObjectRoute},
    {Method::Get, "devices/{id}/objects", GetInstanceObjectsRoute},
    {Method::Get, "devices/{id}/objects/{n}/**", GetInstanceObjectRoute},
    {Method::Get, "system", [](API& api, RouteArgs const&, std::string const&) { return api.GetSystemProject(); }},
    {Method::Get, "system/devices",
     [](API& api, RouteArgs const&, std::string const&) { return api.GetManagedDeviceList(); }},
    {Method::Get, "system/unmanaged_devices",
     [](API& api, RouteArgs const&, std::string const&) { return api.GetUnmanagedDeviceList(); }},
    {Method::Get, "components", [](API& api, RouteArgs const&, std::string const&) { return api.GetComponents(); }},
    {Method::Get, "components/{name}",
     [](API& api, RouteArgs const& args, std::string const&) { return api.GetComponent(*args.name); }},
    {Method::Get, "components/{name}/settings/**",
     [](API& api, RouteArgs const& args, std::string const&) { return api.GetComponentSettings(*args.name); }},

    {Method::Put, "devices/{id}",
     [](API& api, RouteArgs const& args, std::string const& body) { return api.PutDevice(args.deviceID, body); }},
    {Method::Put, "devices/{id}/instances/{iid}",
     [](API& api, RouteArgs const& args, std::string const& body) {
         return api.PutInstance(args.deviceID, *args.instanceID, body);
     }},
    {Method::Put, "devices/{id}/instances/{iid}/objects/{n}/**", PutInstanceObjectRoute},
    {Method::Put, "devices/{id}/objects/{n}/**", PutInstanceObjectRoute},
    {Method::Put, "components/{name}/settings/**",
     [](API& api, RouteArgs const& args, std::string const& body) {
         return api.PutComponentSettings(*args.name, body);
     }},

    {Method::Post, "devices/{id}",
     [](API& api, RouteArgs const& args, std::string const& body) { return api.PutDevice(args.deviceID, body); }},
    {Method::Post, "devices/{id}/instances/{iid}",
     [](API& api, RouteArgs const& args, std::string const& body) {
         return api.PutInstance(args.deviceID, *args.instanceID, body);
     }},
    {Method::Post, "devices/{id}/instances/{iid}/objects/{n}/**", PutInstanceObjectRoute},
    {Method::Post, "devices/{id}/objects/{n}/**", PutInstanceObjectRoute},
    {Method::Post, "system",
     [](API& api, RouteArgs const&, std::string const& body) { return api.RecallSystemProject(body); }},
    {Method::Post, "system/devices",
     [](API& api, RouteArgs const&, std::string const& body) { return api.PostSystemDevice(body); }},
    {Method::Post, "components",
     [](API& api, RouteArgs const&, std::string const& body) { return api.PostComponents(body); }},

    {Method::Delete, "system",
     [](API& api, RouteArgs const&, std::string const&) { return api.RecallSystemFromHistory(); }},
    {Method::Delete, "system/devices/{id}",
     [](API& api, RouteArgs const& args, std::string const&) { return api.DeleteSystemDevice(args.deviceID); }},
    {Method::Delete, "components/{name}",
     [](API& api, RouteArgs const& args, std::string const&) { return api.DeleteComponent(*args.name); }},
};
} // namespace

std::span<Route const> GetRouteTable()
{
    return kRoutes;
}

bool MatchesShape(std::string_view pattern, Segments path)
{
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
        if (index >= path.size() || (!IsPlaceholder(piece) && piece != path[index]))
        {
            matches = false;
            return;
        }
        consumed = index + 1;
    });
    return matches && (rest || consumed == path.size());
}

RouteArgs ReadArgs(std::string_view pattern, Segments path)
{
    RouteArgs args;
    ForEachPiece(pattern, [&](std::string_view piece, std::size_t index) {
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
            args.name = &segment;
        }
    });
    return args;
}

std::uint32_t ObjectNumberFromString(std::string const& text)
{
    try
    {
        return static_cast<std::uint32_t>(std::stoull(text, nullptr, 10));
    }
    catch (std::out_of_range const&)
    {
        throw PathNotFoundException();
    }
}

Route const* FindRoute(Method method, Segments path)
{
    for (Route const& route : kRoutes)
    {
        if (route.method == method && MatchesShape(route.pattern, path))
        {
            return &route;
        }
    }
    return nullptr;
}
} // namespace BackendAPI::Detail
