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
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

struct SubscriptionTarget
{
    SubscriptionKind kind = SubscriptionKind::Discovery;
    Common::DeviceID deviceID;
    Common::DeviceInstanceID instanceID;
    std::uint32_t objectNumber = 0;
};

// The path's first segment, removed from it; PathNotFoundException when the
// path is empty (it names nothing).
std::string const& TakeSegment(Segments& path)
{
    if (path.empty())
    {
        throw PathNotFoundException();
    }
    std::string const& segment = path.front();
    path = path.subspan(1);
    return segment;
}

void ExpectSegment(Segments& path, std::string_view expected)
{
    if (TakeSegment(path) != expected)
    {
        throw PathNotFoundException();
    }
}

// What the path names, read segment by segment and each ID where it stands:
// an ID or number that cannot be read throws std::invalid_argument there,
// even where the rest of the path would name nothing (which throws
// PathNotFoundException). Segments after the "subscriptions" of the
// discovery and update paths are ignored; an instance-event path ends there.
// `activeInstanceOf` gives the instance of a path that names none, and is
// asked only when the path has come that far.
template <typename ActiveInstanceOf>
SubscriptionTarget ReadSubscriptionTarget(Segments path, ActiveInstanceOf const& activeInstanceOf)
{
    if (!path.empty() && path.front() == "system")
    {
        path = path.subspan(1);
    }
    ExpectSegment(path, "devices");
    SubscriptionTarget target;
    std::string const& device = TakeSegment(path);
    if (device == "subscriptions")
    {
        return target;
    }
    target.kind = SubscriptionKind::Update;
    target.deviceID = Common::DeviceIDFromString(device);
    std::string const& next = TakeSegment(path);
    if (next == "subscriptions")
    {
        return target;
    }
    target.kind = SubscriptionKind::InstanceEvent;
    if (next == "instances")
    {
        target.instanceID = Common::DeviceInstanceIDFromString(TakeSegment(path));
        ExpectSegment(path, "objects");
    }
    else
    {
        target.instanceID = activeInstanceOf(target.deviceID);
        if (next != "objects")
        {
            throw PathNotFoundException();
        }
    }
    target.objectNumber = Detail::ObjectNumberFromString(TakeSegment(path));
    ExpectSegment(path, "subscriptions");
    if (!path.empty())
    {
        throw PathNotFoundException();
    }
    return target;
}

// As above, the active instance read under the device's lock; a device that
// does not exist names nothing.
SubscriptionTarget ReadSubscriptionTarget(API& api, Segments path)
{
    return ReadSubscriptionTarget(path, [&api](Common::DeviceID const& deviceID) {
        try
        {
            return api.GetActiveInstanceID(deviceID);
        }
        catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
        {
            throw PathNotFoundException();
        }
    });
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
    // The active instance is chosen only when the request runs, under the
    // lock of the device it waits for. That look-up comes before the object
    // number is read, so a path that fails after it (a number that cannot be
    // read) takes the device's lock as well and waits for it like the others.
    std::optional<Common::DeviceID> lookedUp;
    SubscriptionTarget target;
    try
    {
        target = ReadSubscriptionTarget(path, [&lookedUp](Common::DeviceID const& deviceID) {
            lookedUp = deviceID;
            return Common::DeviceInstanceID();
        });
    }
    catch (std::exception const&)
    {
        if (lookedUp)
        {
            return {Common::RequestKeyOf::Device(*lookedUp)};
        }
        throw;
    }
    // Discovery names no device; the others wait for the lock of the device
    // they name.
    if (target.kind == SubscriptionKind::Discovery)
    {
        return {};
    }
    return {Common::RequestKeyOf::Device(target.deviceID)};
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
