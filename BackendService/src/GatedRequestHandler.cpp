/*
 * Serves a request either at once or through the shared request gate. HandleRequest asks the
 * subclass for the keys to wait on; without a gate, or with no keys, it calls Serve directly.
 * Otherwise the gate runs Serve later, wrapped so that an exception becomes a 500 answer. A
 * request the gate refuses gets a busy answer with Retry-After. ServeNext hands a further step
 * back to the gate under new keys.
 */
#include <BackendService/GatedRequestHandler.h>

#include "RequestGate.h"

#include <Common/ResultCodes.h>
#include <Logger/SeverityLogger.h>

#include <exception>

namespace Common
{
GatedRequestHandler::GatedRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                         std::shared_ptr<Detail::RequestGate> gate)
    : HttpServiceAsyncRequestHandler(std::move(request), std::move(connection)), gate_(std::move(gate))
{
}

void GatedRequestHandler::HandleRequest()
{
    // Keys is asked only when there is a gate.
    auto keys = gate_ ? Keys() : RequestKeys{};
    if (keys.empty())
    {
        Serve();
        return;
    }
    auto self = std::static_pointer_cast<GatedRequestHandler>(shared_from_this());
    // self keeps the handler alive until the gate runs the job; false means the gate did not take
    // it.
    if (gate_->Run(std::move(keys), [self] { self->ServeWithinGate([&self] { self->Serve(); }); }))
    {
        return;
    }
    TOLVO_LOG(Warning) << "Refused " << request_.method << " '" << request_.destination
                       << "': too many requests are waiting.";
    WriteResult(ResultCode::Busy, kBusyText, {{"Retry-After", kRetryAfterSeconds}}, ErrorBody::Text);
}

void GatedRequestHandler::ServeNext(RequestKeys keys, std::function<void()> rest)
{
    // Without a gate or keys, the next step runs at once on this thread, unguarded.
    if (!gate_ || keys.empty())
    {
        rest();
        return;
    }
    auto self = std::static_pointer_cast<GatedRequestHandler>(shared_from_this());
    gate_->Continue(std::move(keys), [self, rest = std::move(rest)] { self->ServeWithinGate(rest); });
}

void GatedRequestHandler::ServeWithinGate(std::function<void()> const& step)
{
    // Later on another thread, the server's own catch (a 500) is not there.
    try
    {
        step();
    }
    catch (std::exception const& error)
    {
        TOLVO_LOG(Error) << request_.method << " '" << request_.destination << "' failed: " << error.what();
        AnswerFailure();
    }
    catch (...)
    {
        TOLVO_LOG(Error) << request_.method << " '" << request_.destination << "' failed.";
        AnswerFailure();
    }
}

void GatedRequestHandler::AnswerFailure() noexcept
{
    try
    {
        // Internal failure without a body; the catch below covers the case where headers had
        // already gone out.
        WriteResult(ResultCode::InternalFailure, {}, {}, ErrorBody::None);
    }
    catch (std::exception const&)
    {
        // Part of the answer was sent: the connection closes when the
        // handler goes.
    }
}
} // namespace Common
