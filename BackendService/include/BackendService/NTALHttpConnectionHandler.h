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
// Requests (not streams) run the layer's verbs through one gate: at most the
// pool's threads but one at a time, the others queued without a thread
// (src/LayerRequestGate.h), so that requests of the layer that wait never
// hold the whole pool.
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

#include <cstddef>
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
class LayerRequestGate;
}

class NTALHttpConnectionHandler : public IHttpServiceConnectionHandler
{
public:
    // `poolThreads`: the HTTP pool's threads, of which the layer's requests
    // take at most all but one.
    explicit NTALHttpConnectionHandler(std::shared_ptr<NTAL::NTAdaptationLayer> layer, EventStreamLimits limits = {},
                                       std::size_t poolThreads = kDefaultPoolThreads);
    ~NTALHttpConnectionHandler() override;

    bool Accept(std::string const& method, std::string const& target) const override;
    void Handle(HttpRequest const& request, std::shared_ptr<IHttpConnection> connection) override;

    void RegisterEventHandler(std::shared_ptr<NTALEventRequestHandler> const& stream);
    void UnregisterEventHandler(std::shared_ptr<NTALEventRequestHandler> const& stream);
    std::size_t EventHandlerCount();

    EventStreamLimits const& Limits() const { return limits_; }

    // The server's pool (HttpServerOptions::threads).
    static constexpr std::size_t kDefaultPoolThreads = 4;

private:
    std::shared_ptr<NTAL::NTAdaptationLayer> const layer_;
    EventStreamLimits const limits_;
    std::shared_ptr<Detail::LayerRequestGate> const gate_;
    std::mutex mutex_;
    // Guarded by mutex_.
    std::set<std::shared_ptr<NTALEventRequestHandler>> streams_;
};
} // namespace Common
