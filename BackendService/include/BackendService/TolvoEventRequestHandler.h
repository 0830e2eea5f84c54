#pragma once

// One Server-Sent-Events stream of the generic face. HandleRequest registers
// the stream under a fresh connection ID, sends 200 with the CORS headers and
// the stream headers (no length), and greets the client with
// "\n\nretry: 3000\n\ndata: " + {"Greeting":"Welcome!","TolvoEventConnectionID":
// "<id>"} + "\n\n". Every event handed to OnEvent (or to the proxy, which is
// what subscriptions hold) goes out as "event:<name>\ndata:<json>\n\n".
//
// One write chain per stream: the response body is the frame being written;
// while it is not empty, new frames wait in the queue and the write's
// completion starts the oldest. The stream's mutex guards the body, the queue
// and the greeting, so frames go out in the order they were queued and never
// before the greeting. OnEvent runs on the publisher's thread, possibly under
// the publisher's locks (a device's mutex); under its own mutex the stream
// takes only the registry's mutex, while registering.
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

#include <BackendService/HttpServiceAsyncRequestHandler.h>
#include <BackendService/TolvoHttpConnectionHandler.h>
#include <Common/IEventHandler.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Common
{
class TolvoEventRequestHandler : public HttpServiceAsyncRequestHandler, public IEventHandler
{
public:
    class TolvoEventProxy : public IEventHandler
    {
    public:
        explicit TolvoEventProxy(std::weak_ptr<TolvoEventRequestHandler> stream);
        void OnEvent(std::weak_ptr<IEvent> const& event) override;

    private:
        std::weak_ptr<TolvoEventRequestHandler> const stream_;
    };

    // Made through Create, which also makes the proxy (it needs a weak
    // reference to the stream).
    static std::shared_ptr<TolvoEventRequestHandler> Create(HttpRequest request,
                                                            std::shared_ptr<IHttpConnection> connection,
                                                            TolvoHttpConnectionHandler* connectionHandler);

    TolvoEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                             TolvoHttpConnectionHandler* connectionHandler);
    ~TolvoEventRequestHandler() override;

    void OnEvent(std::weak_ptr<IEvent> const& event) override;
    void QueueEvent(std::string name, std::string data);

    static std::string FormatEvent(std::string const& name, std::string const& data);
    static std::string MakeGreeting(EventConnectionID const& id);

    std::shared_ptr<TolvoEventProxy> GetProxy() const { return proxy_; }
    EventConnectionID GetConnectionID();

    // For a subscription made while the stream may be ending: withdraws the
    // stream's subscriptions again when it has ended meanwhile.
    void WithdrawSubscriptionsIfEnded();

protected:
    void HandleRequest() override;
    void OnReadError(std::error_code const& error) override;
    void OnWriteError(std::error_code const& error) override;
    void OnWriteComplete() override;

private:
    // Leaves the registry; with `close`, also drops the queue and closes the
    // connection. Idempotent. Called without the stream's mutex.
    void End(bool close);
    // Ends every subscription that names the proxy (the backend's subscription
    // manager, when there is one). Without the stream's mutex.
    void WithdrawSubscriptions();

    TolvoHttpConnectionHandler* const connectionHandler_;
    std::mutex mutex_;
    // Guarded by mutex_.
    std::deque<std::pair<std::string, std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    EventConnectionID connectionID_{};
    bool registered_ = false;
    bool ended_ = false;
    std::shared_ptr<TolvoEventProxy> proxy_;
};
} // namespace Common
