#pragma once

// The adaptation layer's connection handler, first in the chain when the
// start-up made a layer: takes "GET", "PUT", "POST" and "DELETE" requests
// whose first path segment is "ntal" and starts, by the path, an event stream
// (at least two segments, the last "sse") or the request handler that maps
// the method onto the layer's verbs. Without a layer it takes nothing.
//
// It also keeps the set of open "ntal" event streams: the set's reference is
// what keeps an idle stream alive. Registering a stream makes its proxy the
// layer's one event sink (the newest stream takes the layer's events), and
// only a stream whose subscription succeeded enters the set (a failure leaves
// through the stream's request); unregistering withdraws the proxy, which
// clears the sink only when it is the current one.
//
// Requests (not streams) that may wait run the layer's verbs through the
// server's one request gate (src/RequestGate.h), which the generic face's
// handler shares.
//
// Threads and locks: Accept and Handle run on the HTTP pool threads. The set
// is changed under this handler's mutex, and the layer's Subscribe and
// Unsubscribe (which take the adapter's mutex) run under it too: this mutex
// comes before the adapter's (the layer's lock table, TolvoModelAdapter.h).
// Streams register and unregister only without their own mutex and only on
// pool threads, never on a publisher's thread (a publisher may hold the
// adapter's mutex).

#include <BackendService/HttpService.h>
#include <BackendService/TolvoHttpConnectionHandler.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace NTAL
{
class NTAdaptationLayer;
}

namespace Common
{
class NTALEventRequestHandler;

namespace Detail
{
class RequestGate;
}

class NTALHttpConnectionHandler : public IHttpServiceConnectionHandler
{
public:
    // Without a gate (tests of the streams) every request runs at once.
    explicit NTALHttpConnectionHandler(std::shared_ptr<NTAL::NTAdaptationLayer> layer, EventStreamLimits limits = {},
                                       std::shared_ptr<Detail::RequestGate> gate = nullptr);
    ~NTALHttpConnectionHandler() override;

    bool Accept(std::string const& method, std::string const& target) const override;
    void Handle(HttpRequest const& request, std::shared_ptr<IHttpConnection> connection) override;

    void RegisterEventHandler(std::shared_ptr<NTALEventRequestHandler> const& stream);
    void UnregisterEventHandler(std::shared_ptr<NTALEventRequestHandler> const& stream);
    std::size_t EventHandlerCount();

    EventStreamLimits const& Limits() const { return limits_; }

private:
    std::shared_ptr<NTAL::NTAdaptationLayer> const layer_;
    EventStreamLimits const limits_;
    std::shared_ptr<Detail::RequestGate> const gate_;
    std::mutex mutex_;
    // Guarded by mutex_.
    std::set<std::shared_ptr<NTALEventRequestHandler>> streams_;
};
} // namespace Common
