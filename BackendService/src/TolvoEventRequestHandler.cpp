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
// one stream after the other: the last event's text is kept per thread, so
// an event is serialized once however many streams carry it. The weak
// reference names the event by its control block, which the reference keeps
// from being reused, so a later event is never taken for a cached one.
struct SerializedEvent
{
    std::weak_ptr<IEvent> event;
    std::string name;
    std::string data;
};

bool SameEvent(std::weak_ptr<IEvent> const& a, std::weak_ptr<IEvent> const& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

SerializedEvent const& Serialize(std::weak_ptr<IEvent> const& weakEvent, std::shared_ptr<IEvent> const& event)
{
    thread_local SerializedEvent last;
    if (!last.event.expired() && SameEvent(last.event, weakEvent))
    {
        return last;
    }
    last.event.reset();
    last.name = event->GetName();
    try
    {
        Serialization::JSONSerializer serializer;
        event->Serialize(serializer);
        last.data = Serialization::DumpJSON(serializer.GetJSON());
    }
    catch (Serialization::JSONSerializerException const&)
    {
        last.data.clear();
    }
    last.event = weakEvent;
    return last;
}
} // namespace

TolvoEventRequestHandler::TolvoEventProxy::TolvoEventProxy(std::weak_ptr<TolvoEventRequestHandler> stream)
    : stream_(std::move(stream))
{
}

void TolvoEventRequestHandler::TolvoEventProxy::OnEvent(std::weak_ptr<IEvent> const& event)
{
    if (auto const stream = stream_.lock())
    {
        stream->OnEvent(event);
    }
}

std::shared_ptr<TolvoEventRequestHandler> TolvoEventRequestHandler::Create(
    HttpRequest request, std::shared_ptr<IHttpConnection> connection, TolvoHttpConnectionHandler* connectionHandler)
{
    auto stream =
        std::make_shared<TolvoEventRequestHandler>(std::move(request), std::move(connection), connectionHandler);
    stream->proxy_ = std::make_shared<TolvoEventProxy>(stream);
    return stream;
}

TolvoEventRequestHandler::TolvoEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                                   TolvoHttpConnectionHandler* connectionHandler)
    : HttpServiceAsyncRequestHandler(std::move(request), std::move(connection)), connectionHandler_(connectionHandler)
{
}

TolvoEventRequestHandler::~TolvoEventRequestHandler() = default;

std::string TolvoEventRequestHandler::FormatEvent(std::string const& name, std::string const& data)
{
    std::string frame;
    frame.reserve(name.size() + data.size() + 14);
    frame += "event:";
    frame += name;
    frame += "\ndata:";
    frame += data;
    frame += "\n\n";
    return frame;
}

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

void TolvoEventRequestHandler::HandleRequest()
{
    connection_->SetStatus(200);
    {
        std::lock_guard lock(mutex_);
        connectionID_ = connectionHandler_->RegisterEventConnection(
            std::static_pointer_cast<TolvoEventRequestHandler>(shared_from_this()));
        registered_ = true;
        auto headers = GetCORSHeaders();
        headers.insert(headers.end(), {{"Content-Type", "text/event-stream"},
                                       {"Cache-Control", "no-cache"},
                                       {"Connection", "keep-alive"},
                                       {"Content-Encoding", "identity"},
                                       {"X-Accel-Buffering", "no"},
                                       {"X-Tolvo-Event-Connection-ID", EventConnectionIDToString(connectionID_)}});
        connection_->SetHeaders(headers);
        responseBody_ = MakeGreeting(connectionID_);
        WriteBody();
    }
    // A read kept pending on the connection completes when the client hangs
    // up, so the stream leaves the registry even when nothing is written.
    connection_->Read([self = shared_from_this()](std::string_view, std::error_code const& error, std::size_t) {
        auto const stream = std::static_pointer_cast<TolvoEventRequestHandler>(self);
        stream->OnReadError(error ? error : std::make_error_code(std::errc::connection_aborted));
    });
}

void TolvoEventRequestHandler::OnEvent(std::weak_ptr<IEvent> const& weakEvent)
{
    auto const event = weakEvent.lock();
    if (!event)
    {
        return;
    }
    auto const& serialized = Serialize(weakEvent, event);
    QueueEvent(serialized.name, serialized.data);
}

void TolvoEventRequestHandler::QueueEvent(std::string name, std::string data)
{
    bool overflow = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_)
        {
            return;
        }
        if (responseBody_.empty())
        {
            responseBody_ = FormatEvent(name, data);
            WriteBody();
            return;
        }
        auto const& limits = connectionHandler_->Limits();
        auto const size = name.size() + data.size();
        if (queue_.size() >= limits.maxQueuedFrames || queuedBytes_ + size > limits.maxQueuedBytes)
        {
            overflow = true;
        }
        else
        {
            queuedBytes_ += size;
            queue_.emplace_back(std::move(name), std::move(data));
        }
    }
    if (overflow)
    {
        TOLVO_LOG(Warning) << "Event stream " << EventConnectionIDToString(GetConnectionID())
                           << " dropped: its client does not read.";
        End(true);
    }
}

void TolvoEventRequestHandler::OnWriteComplete()
{
    std::lock_guard lock(mutex_);
    responseBody_.clear();
    if (ended_ || queue_.empty())
    {
        return;
    }
    auto [name, data] = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= name.size() + data.size();
    responseBody_ = FormatEvent(name, data);
    WriteBody();
}

void TolvoEventRequestHandler::OnReadError(std::error_code const&)
{
    End(true);
    WithdrawSubscriptions();
}

void TolvoEventRequestHandler::OnWriteError(std::error_code const&)
{
    End(true);
    WithdrawSubscriptions();
}

void TolvoEventRequestHandler::WithdrawSubscriptions()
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
        subscriptions->UnsubscribeAll(proxy_);
    }
}

void TolvoEventRequestHandler::WithdrawSubscriptionsIfEnded()
{
    {
        std::lock_guard lock(mutex_);
        if (!ended_)
        {
            return;
        }
    }
    WithdrawSubscriptions();
}

void TolvoEventRequestHandler::End(bool close)
{
    EventConnectionID id{};
    {
        std::lock_guard lock(mutex_);
        if (ended_)
        {
            return;
        }
        ended_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        if (!registered_)
        {
            return;
        }
        id = connectionID_;
    }
    connectionHandler_->UnregisterEventConnection(id);
    if (close)
    {
        connection_->Close();
    }
}
} // namespace Common
