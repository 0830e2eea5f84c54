/*
 * Serves an event stream of the ntal face. Create builds the handler and its proxy before Start.
 * OnOpened registers it with the connection handler, which subscribes the proxy to the layer, and
 * Withdraw unregisters it. Each event that arrives becomes one queued frame, made of the event's
 * name and, for an NTAL event, its text.
 */
#include <BackendService/NTALEventRequestHandler.h>

#include <BackendService/NTALHttpConnectionHandler.h>
#include <Common/IEvent.h>
#include <Logger/SeverityLogger.h>
#include <NTAL/Base/NTALEvent.h>

namespace Common
{
std::shared_ptr<NTALEventRequestHandler> NTALEventRequestHandler::Create(HttpRequest request,
                                                                         std::shared_ptr<IHttpConnection> connection,
                                                                         NTALHttpConnectionHandler* connectionHandler)
{
    auto stream =
        std::make_shared<NTALEventRequestHandler>(std::move(request), std::move(connection), connectionHandler);
    // Made before Start, because the registration in OnOpened subscribes GetProxy().
    stream->MakeProxy();
    return stream;
}

NTALEventRequestHandler::NTALEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                                 NTALHttpConnectionHandler* connectionHandler)
    : EventStreamRequestHandler(std::move(request), std::move(connection), connectionHandler->Limits()),
      connectionHandler_(connectionHandler)
{
}

NTALEventRequestHandler::~NTALEventRequestHandler() = default;

void NTALEventRequestHandler::OnEvent(std::weak_ptr<IEvent> const& weakEvent)
{
    // The event may already be gone when it is delivered; then nothing is queued.
    auto const event = weakEvent.lock();
    if (!event)
    {
        return;
    }
    auto const* const ntalEvent = dynamic_cast<NTAL::NTALEvent const*>(event.get());
    // An event that is not an NTALEvent is queued with empty text.
    QueueEvent(event->GetName(), ntalEvent ? ntalEvent->GetText() : std::string());
}

NTALEventRequestHandler::Opening NTALEventRequestHandler::Open()
{
    auto headers = MakeStreamHeaders();
    // Added to the common stream headers from MakeStreamHeaders.
    headers.emplace_back("Transfer-Encoding", "identity");
    return {std::move(headers), kGreeting};
}

void NTALEventRequestHandler::OnOpened()
{
    // The cast turns shared_from_this() into the derived type, which the register and unregister
    // calls take.
    connectionHandler_->RegisterEventHandler(std::static_pointer_cast<NTALEventRequestHandler>(shared_from_this()));
}

void NTALEventRequestHandler::Withdraw()
{
    connectionHandler_->UnregisterEventHandler(std::static_pointer_cast<NTALEventRequestHandler>(shared_from_this()));
}

void NTALEventRequestHandler::OnFrameStarted(std::string const& frame)
{
    TOLVO_LOG(Debug) << "Queue Event: '" << frame << "'.";
}

std::string NTALEventRequestHandler::Describe()
{
    return "of the ntal face";
}
} // namespace Common
