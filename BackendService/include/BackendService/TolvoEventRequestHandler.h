#pragma once

// One Server-Sent-Events stream of the generic face. HandleRequest registers
// the stream under a fresh connection ID, sends 200 with the CORS headers and
// the stream headers (no length), and greets the client with
// "\n\nretry: 3000\n\ndata: " + {"Greeting":"Welcome!","TolvoEventConnectionID":
// "<id>"} + "\n\n". Every event handed to OnEvent (or to the proxy, which is
// what subscriptions hold) goes out as "event:<name>\ndata:<json>\n\n".
//
// The write chain, the queue and how the stream ends are the shared
// stream's (EventStreamRequestHandler.h). OnEvent runs on the publisher's
// thread, possibly under the publisher's locks (a device's mutex); under its
// own mutex the stream takes only the registry's mutex, while registering.
//
// The stream ends when its client is gone: a failed write, or the read kept
// pending on the connection completing (the connection noticed the hang-up).
// It then leaves the registry, withdraws every subscription naming its proxy
// from the backend's subscription manager, and is destroyed once its
// completions have run. A client that does not read is dropped when the
// queue would pass the limits of EventStreamLimits: the stream leaves the
// registry, drops its queue and closes its connection; the read completing
// on the closed connection then withdraws its subscriptions. Subscriptions
// are withdrawn only on a pool thread (a completion), never on a publisher's
// thread, which may hold a device's mutex.

#include <BackendService/EventStreamRequestHandler.h>
#include <BackendService/TolvoHttpConnectionHandler.h>

#include <memory>
#include <string>

namespace Common
{
class TolvoEventRequestHandler : public EventStreamRequestHandler
{
public:
    using TolvoEventProxy = EventStreamRequestHandler::Proxy;

    // Made through Create, which also makes the proxy (it needs a weak
    // reference to the stream).
    static std::shared_ptr<TolvoEventRequestHandler> Create(HttpRequest request,
                                                            std::shared_ptr<IHttpConnection> connection,
                                                            TolvoHttpConnectionHandler* connectionHandler);

    TolvoEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                             TolvoHttpConnectionHandler* connectionHandler);
    ~TolvoEventRequestHandler() override;

    void OnEvent(std::weak_ptr<IEvent> const& event) override;

    static std::string MakeGreeting(EventConnectionID const& id);

    EventConnectionID GetConnectionID();

    // For a subscription made while the stream may be ending: withdraws the
    // stream's subscriptions again when it has ended meanwhile.
    void WithdrawSubscriptionsIfEnded();

protected:
    // Registers under a fresh connection ID, which the headers and the
    // greeting carry.
    Opening Open() override;
    // Leaves the registry.
    void Leave() override;
    // Ends every subscription that names the proxy (the backend's
    // subscription manager, when there is one).
    void Withdraw() override;
    std::string Describe() override;

private:
    TolvoHttpConnectionHandler* const connectionHandler_;
    // Guarded by mutex_.
    EventConnectionID connectionID_{};
    bool registered_ = false;
};
} // namespace Common
