#pragma once

// Base of the request handlers of both REST faces whose requests may wait
// (for the project, a front-end job, a busy amplifier): once the body is read
// it asks the face what the request may wait for (Keys) and serves it
// (Serve) at once when that is nothing, or else through the server's one
// request gate (src/RequestGate.h): at once, later on another pool thread,
// on a thread of the gate's apart from the pool when it is about a device,
// or, when too many requests wait already, not at all: then the answer is
// 503 with "Retry-After" and a text saying so, and nothing changes. A request
// served in steps hands what is left of it on with ServeNext, under the keys
// that part waits for alone (the gate's Continue). Without a gate (tests of
// a handler alone) every request is served at once, each step straight
// after the one before.

#include <BackendService/HttpServiceAsyncRequestHandler.h>
#include <Common/RequestKeys.h>

#include <functional>
#include <memory>

namespace Common
{
namespace Detail
{
class RequestGate;
}

class GatedRequestHandler : public HttpServiceAsyncRequestHandler
{
public:
    // The answer's text and "Retry-After" seconds when the gate refuses.
    static constexpr char const* kBusyText = "Too many requests are waiting; try again later.";
    static constexpr char const* kRetryAfterSeconds = "5";

    GatedRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                        std::shared_ptr<Detail::RequestGate> gate);

protected:
    void HandleRequest() final;
    // What the request may wait for; empty for nothing. Must not throw.
    virtual RequestKeys Keys() = 0;
    // The request's work and answer, or its first step.
    virtual void Serve() = 0;
    // From Serve or a step it handed on: `rest`, the request's next step,
    // once the request may wait for `keys` alone. Its keys so far are let
    // go when the calling step returns.
    void ServeNext(RequestKeys keys, std::function<void()> rest);

private:
    // A step of a request the gate runs: a failure is answered 500 here.
    void ServeWithinGate(std::function<void()> const& step);
    void AnswerFailure() noexcept;

    std::shared_ptr<Detail::RequestGate> const gate_;
};
} // namespace Common
