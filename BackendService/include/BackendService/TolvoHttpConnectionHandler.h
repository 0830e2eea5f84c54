#pragma once

// The generic face's connection handler: takes "GET", "DELETE", "PUT" and
// "POST" requests whose first path segment is "api" and starts, by the path,
// an event stream (at least two segments, the last "sse"), the subscription
// handler (at least two segments, one of them "subscriptions") or the plain
// request handler that maps the method onto Common::IBackendAPI.
//
// It also keeps the registry of open event streams: connection ID (a random
// version-4 UUID, compared byte-wise) -> the stream. The registry's reference
// is what keeps an idle stream alive; a stream leaves it when its client is
// gone (a failed write, or its pending read completing), when it is dropped
// for not reading, or when this handler is destroyed at shutdown.
//
// Requests that may wait (the route table says for what), subscriptions
// among them, run through the server's one request gate (src/RequestGate.h),
// which the adaptation layer's handler shares.
//
// Threads: Accept and Handle run on the HTTP pool threads; the registry is
// read and changed only under this handler's mutex, which is never held while
// calling a stream. A stream takes this mutex inside its own (when it
// registers); this handler never takes a stream's mutex.

#include <BackendService/HttpService.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Common
{
class TolvoEventRequestHandler;

namespace Detail
{
class RequestGate;
}

using EventConnectionID = std::array<std::uint8_t, 16>;

// Canonical text: 32 lower-case hex digits grouped 8-4-4-4-12 by dashes.
std::string EventConnectionIDToString(EventConnectionID const& id);
// Canonical text, optionally in braces, digits of either case, all four
// dashes or none; std::nullopt for anything else.
std::optional<EventConnectionID> ParseEventConnectionID(std::string const& text);

// How much an event stream may hold for a client that reads slower than
// events arrive. A stream whose unsent frames would pass either bound is
// dropped: unregistered and its connection closed.
struct EventStreamLimits
{
    std::size_t maxQueuedBytes = 16u * 1024 * 1024;
    std::size_t maxQueuedFrames = 10000;
};

class TolvoHttpConnectionHandler : public IHttpServiceConnectionHandler
{
public:
    // Without a gate (tests of the streams) every request runs at once.
    explicit TolvoHttpConnectionHandler(EventStreamLimits limits = {},
                                        std::shared_ptr<Detail::RequestGate> gate = nullptr);
    ~TolvoHttpConnectionHandler() override;

    bool Accept(std::string const& method, std::string const& target) const override;
    void Handle(HttpRequest const& request, std::shared_ptr<IHttpConnection> connection) override;

    EventConnectionID RegisterEventConnection(std::shared_ptr<TolvoEventRequestHandler> handler);
    void UnregisterEventConnection(EventConnectionID const& id);
    std::weak_ptr<TolvoEventRequestHandler> FindEventConnection(EventConnectionID const& id);
    std::size_t EventConnectionCount();

    EventStreamLimits const& Limits() const { return limits_; }

private:
    EventStreamLimits const limits_;
    std::shared_ptr<Detail::RequestGate> const gate_;
    std::mutex mutex_;
    std::map<EventConnectionID, std::shared_ptr<TolvoEventRequestHandler>> connections_;
};
} // namespace Common
