/*
 * Serves subscription requests for an event stream named by the connection-id header. Keys asks
 * the backend for gate keys only for POST and DELETE. Serve finds the stream in the connection
 * handler's registry, then subscribes, unsubscribes or refuses according to the method.
 */
#include <BackendService/TolvoEventSubscriptionHandler.h>

#include <BackendService/TolvoEventRequestHandler.h>
#include <BackendService/TolvoHttpConnectionHandler.h>
#include <Common/BackendInstance.h>
#include <Common/IBackendAPI.h>
#include <Common/RequestResult.h>
#include <Common/ResultCodes.h>

#include <algorithm>
#include <exception>

namespace Common
{
namespace
{
constexpr char const* kConnectionIDHeader = "X-Tolvo-Event-Connection-ID";
}

TolvoEventSubscriptionHandler::TolvoEventSubscriptionHandler(HttpRequest request,
                                                             std::shared_ptr<IHttpConnection> connection,
                                                             TolvoHttpConnectionHandler* connectionHandler,
                                                             std::shared_ptr<Detail::RequestGate> gate)
    : GatedRequestHandler(std::move(request), std::move(connection), std::move(gate)),
      connectionHandler_(connectionHandler)
{
}

RequestKeys TolvoEventSubscriptionHandler::Keys()
{
    // Only POST and DELETE change subscriptions, so only they ask the backend for keys.
    if (request_.method != "POST" && request_.method != "DELETE")
    {
        return {};
    }
    try
    {
        // A lookup that throws yields no keys instead of an exception out of Keys.
        return GetBackendAPI()->SubscriptionKeysOf(request_.destination);
    }
    catch (std::exception const&)
    {
        return {};
    }
}

void TolvoEventSubscriptionHandler::Serve()
{
    auto const& target = request_.destination;
    responseBody_.clear();
    // Each branch below replaces this result.
    RequestResult result = ResultCode::Only(ResultCode::NotAllowed);

    std::shared_ptr<TolvoEventRequestHandler> stream;
    auto const header = std::find_if(request_.headers.begin(), request_.headers.end(),
                                     [](HttpHeader const& h) { return h.first == kConnectionIDHeader; });
    if (header != request_.headers.end())
    {
        // A value that is no UUID names no stream.
        if (auto const id = ParseEventConnectionID(header->second))
        {
            // An id that is not registered gives an empty weak pointer, so `stream` stays null.
            stream = connectionHandler_->FindEventConnection(*id).lock();
        }
    }

    auto const& method = request_.method;
    // A missing header, an unparsable id and an unknown id all answer NoEventConnection before the
    // method is looked at, so even a GET gets that answer without a stream.
    if (!stream)
    {
        result.code = ResultCode::NoEventConnection;
    }
    else if (method == "GET")
    {
        result.code = ResultCode::NotAllowed;
    }
    else if (method == "POST")
    {
        result = GetBackendAPI()->Subscribe(target, requestBody_, stream->GetProxy());
        // The stream may have ended while it was subscribed.
        stream->WithdrawSubscriptionsIfEnded();
    }
    else if (method == "DELETE")
    {
        result = GetBackendAPI()->Unsubscribe(target, stream->GetProxy());
    }
    else
    {
        result.code = ResultCode::BadRequest;
    }
    WriteResult(result.code, std::move(result.body), result.headers, ErrorBody::None);
}
} // namespace Common
