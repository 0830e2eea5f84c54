#pragma once

// Subscribes or unsubscribes an open event stream, named by the request
// header "X-Tolvo-Event-Connection-ID" (exact, case-sensitive name; the first
// such header counts), through the generic face: "POST" subscribes, "DELETE"
// unsubscribes, both with a weak reference to the stream's proxy. A missing
// header, a value that is no UUID, an unknown or closed stream: code 3; "GET":
// code 2; any other method: code 7. Written as the generic face writes
// results, so those are 405, 405 and 400 without a body. A subscription to a
// device's events waits for the device's lock, so it runs through the
// server's request gate (GatedRequestHandler.h) keyed by that device.

#include <BackendService/GatedRequestHandler.h>

namespace Common
{
class TolvoHttpConnectionHandler;

class TolvoEventSubscriptionHandler : public GatedRequestHandler
{
public:
    TolvoEventSubscriptionHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                  TolvoHttpConnectionHandler* connectionHandler,
                                  std::shared_ptr<Detail::RequestGate> gate = nullptr);

protected:
    RequestKeys Keys() override;
    void Serve() override;

private:
    TolvoHttpConnectionHandler* const connectionHandler_;
};
} // namespace Common
