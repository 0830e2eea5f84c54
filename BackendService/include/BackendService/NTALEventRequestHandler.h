#pragma once

// One event stream of the "ntal" face: 200 with the CORS headers and the
// stream headers, the greeting "\n\nretry: 3000\n\ndata: Bienvenue!\n\n",
// then every event of the layer as "event:\ndata:<events document>\n\n".
// The write chain, the queue and how a stream ends are the shared stream's
// (EventStreamRequestHandler.h).
//
// Once greeted, the stream registers with its connection handler, which makes
// its proxy (UpdateEventProxy) the layer's event sink. Events arrive on the
// publisher's thread, which may hold the adapter's mutex (a system store
// publishes under it): a stream dropped there for not reading only drops its
// queue and closes its connection; it unregisters when its pending read
// completes, on a pool thread, as it does after a failed write.

#include <BackendService/EventStreamRequestHandler.h>

#include <memory>
#include <string>

namespace Common
{
class NTALHttpConnectionHandler;

class NTALEventRequestHandler : public EventStreamRequestHandler
{
public:
    using UpdateEventProxy = EventStreamRequestHandler::Proxy;

    static constexpr char const* kGreeting = "\n\nretry: 3000\n\ndata: Bienvenue!\n\n";

    // Made through Create, which also makes the proxy.
    static std::shared_ptr<NTALEventRequestHandler> Create(HttpRequest request,
                                                           std::shared_ptr<IHttpConnection> connection,
                                                           NTALHttpConnectionHandler* connectionHandler);

    NTALEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                            NTALHttpConnectionHandler* connectionHandler);
    ~NTALEventRequestHandler() override;

    // The text of an NTAL::NTALEvent as the data; empty data for any other.
    void OnEvent(std::weak_ptr<IEvent> const& event) override;

protected:
    Opening Open() override;
    // Registers with the connection handler.
    void OnOpened() override;
    // Unregisters from the connection handler.
    void Withdraw() override;
    void OnFrameStarted(std::string const& frame) override;
    std::string Describe() override;

private:
    NTALHttpConnectionHandler* const connectionHandler_;
};
} // namespace Common
