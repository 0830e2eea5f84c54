// The subscription routes: a path names what an event stream subscribes to
// (device discovery, the updates of one device, or one OCA event of one
// object of a device instance); the subscription manager keeps the
// subscription.
//
// Unsubscribing comes without a body, so it cannot name the event of an
// instance-event path: it removes the stream's subscriptions of that object
// for every event an OCA object can emit (the event tables of the OCA model).

#include <BackendAPI/API.h>

#include "DeviceLock.h"
#include "RouteTable.h"
#include "Services.h"

#include <BackendAPI/PathNotFoundException.h>
#include <Serialization/JSONDeserializer.h>

#include <Common/IDevice.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ResultCodes.h>
#include <Common/SubscriptionIdentifiers.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Logger/ParseJSON.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSubscriptionManager.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace BackendAPI
{
namespace
{
enum class SubscriptionKind
{
    Discovery,
    Update,
    InstanceEvent,
};

struct SubscriptionRoute
{
    std::string_view pattern;
    SubscriptionKind kind;
};

// Walked in order after an optional leading "system" is removed.
constexpr SubscriptionRoute kSubscriptionRoutes[] = {
    {"devices/subscriptions/**", SubscriptionKind::Discovery},
    {"devices/{id}/subscriptions/**", SubscriptionKind::Update},
    {"devices/{id}/instances/{iid}/objects/{n}/subscriptions", SubscriptionKind::InstanceEvent},
    {"devices/{id}/objects/{n}/subscriptions", SubscriptionKind::InstanceEvent},
};

struct SubscriptionTarget
{
    SubscriptionKind kind;
    Common::DeviceID deviceID;
    Common::DeviceInstanceID instanceID;
    std::uint32_t objectNumber = 0;
};

// The row that serves the path (after an optional leading "system"), with
// the path it matched; none when no row does.
std::optional<std::pair<SubscriptionRoute, Segments>> FindSubscriptionRoute(Segments path)
{
    if (!path.empty() && path.front() == "system")
    {
        path = path.subspan(1);
    }
    for (SubscriptionRoute const& route : kSubscriptionRoutes)
    {
        if (Detail::MatchesShape(route.pattern, path))
        {
            return std::pair{route, path};
        }
    }
    return std::nullopt;
}

// What the path names. Throws PathNotFoundException for a path that names no
// subscription or a device that does not exist (when its active instance is
// needed), std::invalid_argument for an ID or number that cannot be read.
SubscriptionTarget ReadSubscriptionTarget(API& api, Segments path)
{
    auto const found = FindSubscriptionRoute(path);
    if (!found)
    {
        throw PathNotFoundException();
    }
    auto const& [route, matched] = *found;
    Detail::RouteArgs const args = Detail::ReadArgs(route.pattern, matched);
    SubscriptionTarget target{route.kind, args.deviceID, {}, args.objectNumber};
    if (route.kind == SubscriptionKind::InstanceEvent)
    {
        if (args.instanceID)
        {
            target.instanceID = *args.instanceID;
        }
        else
        {
            try
            {
                target.instanceID = api.GetActiveInstanceID(args.deviceID);
            }
            catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
            {
                throw PathNotFoundException();
            }
        }
    }
    return target;
}

std::shared_ptr<Common::ISubscriptionIdentifier> IdentifierFor(SubscriptionTarget const& target,
                                                               OCAModel::OcaEventID const& eventID)
{
    switch (target.kind)
    {
    case SubscriptionKind::Discovery:
        return std::make_shared<Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    case SubscriptionKind::Update:
        return std::make_shared<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(target.deviceID);
    case SubscriptionKind::InstanceEvent:
        break;
    }
    return std::make_shared<Common::DeviceInstanceEventSubscriptionIdentifier>(
        target.deviceID, target.instanceID, OCAModel::OcaEvent{target.objectNumber, eventID});
}

// The event ID of a subscription body: a JSON object with the numbers
// "DefLevel" and "EventIndex" (both 16 bits). Anything else throws the JSON
// library's error.
OCAModel::OcaEventID EventIDFromBody(std::string const& body)
{
    nlohmann::json const value = Serialization::ParseJSON(body);
    (void)value.at("DefLevel");
    (void)value.at("EventIndex");
    OCAModel::OcaEventID eventID(0, 0);
    Serialization::JSONDeserializer deserializer(value);
    eventID.Deserialize(deserializer);
    return eventID;
}

// Every event an OCA object can emit, each once.
std::vector<OCAModel::OcaEventID> const& AllObjectEvents()
{
    static std::vector<OCAModel::OcaEventID> const events = [] {
        std::vector<OCAModel::OcaEventID> all(OCAModel::IOcaRoot::Events.begin(), OCAModel::IOcaRoot::Events.end());
        for (OCAModel::OcaEventID const& event : OCAModel::IOcaSubscriptionManager::Events)
        {
            if (std::find(all.begin(), all.end(), event) == all.end())
            {
                all.push_back(event);
            }
        }
        return all;
    }();
    return events;
}
} // namespace

Common::RequestKeys API::SubscriptionKeysOfV1(Segments path)
{
    auto const found = FindSubscriptionRoute(path);
    // Discovery names no device; the others wait for the lock of the device
    // they name.
    if (!found || found->first.kind == SubscriptionKind::Discovery)
    {
        return {};
    }
    return {Common::RequestKeyOf::Device(Detail::ReadArgs(found->first.pattern, found->second).deviceID)};
}

std::shared_ptr<Common::ISubscriptionIdentifier> API::MakeSubscriptionIdentifier(Segments path,
                                                                                 std::string const& body)
{
    SubscriptionTarget const target = ReadSubscriptionTarget(*this, path);
    OCAModel::OcaEventID eventID(0, 0);
    if (target.kind == SubscriptionKind::InstanceEvent)
    {
        eventID = EventIDFromBody(body);
    }
    return IdentifierFor(target, eventID);
}

Common::RequestResult API::SubscribeV1(Segments path, std::string const& body,
                                       std::weak_ptr<Common::IEventHandler> const& handler)
{
    try
    {
        std::shared_ptr<Common::ISubscriptionIdentifier> const identifier = MakeSubscriptionIdentifier(path, body);
        Detail::SubscriptionManager().Subscribe(*identifier, handler);
    }
    catch (std::invalid_argument const&)
    {
        return Common::ResultCode::Only(Common::ResultCode::BadRequest);
    }
    return Common::ResultCode::Only(Common::ResultCode::Done);
}

Common::RequestResult API::UnsubscribeV1(Segments path, std::weak_ptr<Common::IEventHandler> const& handler)
{
    try
    {
        SubscriptionTarget const target = ReadSubscriptionTarget(*this, path);
        Common::ISubscriptionManager& subscriptions = Detail::SubscriptionManager();
        if (target.kind != SubscriptionKind::InstanceEvent)
        {
            subscriptions.Unsubscribe(*IdentifierFor(target, {}), handler);
            return Common::ResultCode::Only(Common::ResultCode::Done);
        }
        for (OCAModel::OcaEventID const& eventID : AllObjectEvents())
        {
            subscriptions.Unsubscribe(*IdentifierFor(target, eventID), handler);
        }
    }
    catch (std::invalid_argument const&)
    {
        return Common::ResultCode::Only(Common::ResultCode::BadRequest);
    }
    return Common::ResultCode::Only(Common::ResultCode::Done);
}
} // namespace BackendAPI
