/*
 * Routes each request: GET /stop goes to the stop callback when one is set, and anything else goes
 * to the first handler whose Accept takes its method and destination.
 */
#include <BackendService/HttpService.h>

namespace Common
{
void HttpService::SetStopCallback(StopCallback callback)
{
    stopCallback_ = std::move(callback);
}

void HttpService::AddConnectionHandler(std::shared_ptr<IHttpServiceConnectionHandler> handler)
{
    connectionHandlers_.push_back(std::move(handler));
}

void HttpService::operator()(HttpRequest const& request,
                             std::shared_ptr<IHttpConnection> const& connection)
{
    if (request.method == "GET" && request.destination == "/stop" && stopCallback_)
    {
        stopCallback_();
        return;
    }
    // Tried in the order added, so a later handler never sees a request an earlier one accepted.
    for (auto const& handler : connectionHandlers_)
    {
        if (handler->Accept(request.method, request.destination))
        {
            handler->Handle(request, connection);
            return;
        }
    }
    // No handler: the request is dropped with the connection.
}
} // namespace Common
