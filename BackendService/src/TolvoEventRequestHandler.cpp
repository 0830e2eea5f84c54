#include <BackendService/TolvoEventRequestHandler.h>

#include <Common/BackendInstance.h>
#include <Common/IEvent.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ITolvoBackend.h>
#include <Logger/SeverityLogger.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

namespace Common
{
namespace
{
// One event reaches every stream subscribed to it on the publishing thread,
// one stream after the other: the last event's frame is kept per thread, so
// an event is serialized and formatted once however many streams carry it,
// and they all write that one frame. The weak reference names the event by
// its control block, which the reference keeps from being reused, so a later
// event is never taken for a cached one.
struct FramedEvent
{
    std::weak_ptr<IEvent> event;
    std::shared_ptr<std::string const> frame;
};

bool SameEvent(std::weak_ptr<IEvent> const& a, std::weak_ptr<IEvent> const& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

std::string SerializeData(IEvent const& event)
{
    try
    {
        Serialization::JSONSerializer serializer;
        event.Serialize(serializer);
        return Serialization::DumpJSON(serializer.GetJSON());
    }
    catch (Serialization::JSONSerializerException const&)
    {
        return {};
    }
}

std::shared_ptr<std::string const> const& Frame(std::weak_ptr<IEvent> const& weakEvent,
                                                std::shared_ptr<IEvent> const& event)
{
    thread_local FramedEvent last;
    if (!last.event.expired() && SameEvent(last.event, weakEvent))
    {
        return last.frame;
    }
    last.event.reset();
    last.frame = EventStreamRequestHandler::MakeFrame(event->GetName(), SerializeData(*event));
    last.event = weakEvent;
    return last.frame;
}
} // namespace

std::shared_ptr<TolvoEventRequestHandler> TolvoEventRequestHandler::Create(
    HttpRequest request, std::shared_ptr<IHttpConnection> connection, TolvoHttpConnectionHandler* connectionHandler)
{
    auto stream =
        std::make_shared<TolvoEventRequestHandler>(std::move(request), std::move(connection), connectionHandler);
    stream->MakeProxy();
    return stream;
}

TolvoEventRequestHandler::TolvoEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                                   TolvoHttpConnectionHandler* connectionHandler)
    : EventStreamRequestHandler(std::move(request), std::move(connection), connectionHandler->Limits()),
      connectionHandler_(connectionHandler)
{
}

TolvoEventRequestHandler::~TolvoEventRequestHandler() = default;

std::string TolvoEventRequestHandler::MakeGreeting(EventConnectionID const& id)
{
    nlohmann::json greeting;
    greeting["Greeting"] = "Welcome!";
    greeting["TolvoEventConnectionID"] = EventConnectionIDToString(id);
    return "\n\nretry: 3000\n\ndata: " + Serialization::DumpJSON(greeting) + "\n\n";
}

EventConnectionID TolvoEventRequestHandler::GetConnectionID()
{
    std::lock_guard lock(mutex_);
    return connectionID_;
}

TolvoEventRequestHandler::Opening TolvoEventRequestHandler::Open()
{
    connectionID_ = connectionHandler_->RegisterEventConnection(
        std::static_pointer_cast<TolvoEventRequestHandler>(shared_from_this()));
    registered_ = true;
    auto headers = MakeStreamHeaders();
    headers.emplace_back("X-Tolvo-Event-Connection-ID", EventConnectionIDToString(connectionID_));
    return {std::move(headers), MakeGreeting(connectionID_)};
}

void TolvoEventRequestHandler::OnEvent(std::weak_ptr<IEvent> const& weakEvent)
{
    auto const event = weakEvent.lock();
    if (!event)
    {
        return;
    }
    QueueFrame(Frame(weakEvent, event));
}

void TolvoEventRequestHandler::Withdraw()
{
    // Without a backend (a stream outliving it at teardown) nothing is left
    // to withdraw from.
    auto const backend = GetBackendInstance().lock();
    if (!backend)
    {
        return;
    }
    if (auto* const subscriptions = backend->GetSubscriptionManager())
    {
        subscriptions->UnsubscribeAll(GetProxy());
    }
}

void TolvoEventRequestHandler::WithdrawSubscriptionsIfEnded()
{
    if (HasEnded())
    {
        Withdraw();
    }
}

void TolvoEventRequestHandler::Leave()
{
    EventConnectionID id{};
    {
        std::lock_guard lock(mutex_);
        if (!registered_)
        {
            return;
        }
        id = connectionID_;
    }
    connectionHandler_->UnregisterEventConnection(id);
}

std::string TolvoEventRequestHandler::Describe()
{
    return EventConnectionIDToString(GetConnectionID());
}
} // namespace Common
