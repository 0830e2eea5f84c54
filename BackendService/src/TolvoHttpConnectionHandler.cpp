/*
 * Routes /api requests to three kinds of handler and keeps the registry of open event streams by
 * id. Accept admits the four methods in kMethods for targets whose first path segment is "api".
 * Handle sends a path ending in "sse" to a new event stream, one naming "subscriptions" to the
 * subscription handler, and the rest to the general handler. Streams register when they open and
 * get a fresh random id; subscription requests find them by that id; one mutex guards the map.
 */
#include <BackendService/TolvoHttpConnectionHandler.h>

#include <BackendService/TolvoEventRequestHandler.h>
#include <BackendService/TolvoEventSubscriptionHandler.h>
#include <BackendService/TolvoHttpRequestHandler.h>
#include <Common/SplitRequestTarget.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

namespace Common
{
namespace
{
constexpr std::array<char const*, 4> kMethods = {"GET", "DELETE", "PUT", "POST"};

// Copies the id byte for byte; to_string then gives boost's hyphenated UUID text.
boost::uuids::uuid ToUUID(EventConnectionID const& id)
{
    boost::uuids::uuid uuid{};
    std::copy(id.begin(), id.end(), uuid.begin());
    return uuid;
}
} // namespace

std::string EventConnectionIDToString(EventConnectionID const& id)
{
    return boost::uuids::to_string(ToUUID(id));
}

std::optional<EventConnectionID> ParseEventConnectionID(std::string const& text)
{
    try
    {
        // string_generator throws on text it cannot read as a UUID, which becomes nullopt.
        auto const uuid = boost::uuids::string_generator()(text);
        EventConnectionID id{};
        std::copy(uuid.begin(), uuid.end(), id.begin());
        return id;
    }
    catch (std::exception const&)
    {
        return std::nullopt;
    }
}

TolvoHttpConnectionHandler::TolvoHttpConnectionHandler(EventStreamLimits limits,
                                                       std::shared_ptr<Detail::RequestGate> gate)
    : limits_(limits), gate_(std::move(gate))
{
}

TolvoHttpConnectionHandler::~TolvoHttpConnectionHandler() = default;

bool TolvoHttpConnectionHandler::Accept(std::string const& method, std::string const& target) const
{
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
    {
        return false;
    }
    auto const split = SplitRequestTarget(target);
    return !split.path.empty() && split.path.front() == "api";
}

void TolvoHttpConnectionHandler::Handle(HttpRequest const& request, std::shared_ptr<IHttpConnection> connection)
{
    auto const path = SplitRequestTarget(request.destination).path;
    // "sse" is tested first, so a path such as {api, subscriptions, sse} opens an event stream,
    // not a subscription.
    if (path.size() >= 2 && path.back() == "sse")
    {
        // Create is used because the stream's proxy needs the object to be shared already.
        TolvoEventRequestHandler::Create(request, std::move(connection), this)->Start();
    }
    else if (path.size() >= 2 && std::find(path.begin(), path.end(), "subscriptions") != path.end())
    {
        std::make_shared<TolvoEventSubscriptionHandler>(request, std::move(connection), this, gate_)->Start();
    }
    else
    {
        std::make_shared<TolvoHttpRequestHandler>(request, std::move(connection), gate_)->Start();
    }
}

EventConnectionID TolvoHttpConnectionHandler::RegisterEventConnection(
    std::shared_ptr<TolvoEventRequestHandler> handler)
{
    // One generator per thread, so generating ids needs no lock.
    thread_local boost::uuids::random_generator generator;
    EventConnectionID id{};
    auto const uuid = generator();
    std::copy(uuid.begin(), uuid.end(), id.begin());
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    // The lock covers only the insert, not the generation.
    std::lock_guard lock(mutex_);
    connections_.emplace(id, std::move(handler));
    return id;
}

void TolvoHttpConnectionHandler::UnregisterEventConnection(EventConnectionID const& id)
{
    std::shared_ptr<TolvoEventRequestHandler> removed;
    {
        std::lock_guard lock(mutex_);
        auto const found = connections_.find(id);
        if (found == connections_.end())
        {
            // An unknown or already removed id does nothing.
            return;
        }
        removed = std::move(found->second);
        connections_.erase(found);
    }
    // The stream may go with `removed`, outside the registry's mutex.
}

std::weak_ptr<TolvoEventRequestHandler> TolvoHttpConnectionHandler::FindEventConnection(EventConnectionID const& id)
{
    std::lock_guard lock(mutex_);
    auto const found = connections_.find(id);
    if (found == connections_.end())
    {
        return {};
    }
    // A weak reference lets the caller use the stream without the registry's ownership passing to
    // it.
    return found->second;
}

std::size_t TolvoHttpConnectionHandler::EventConnectionCount()
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}
} // namespace Common
