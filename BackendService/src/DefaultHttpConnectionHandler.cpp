/*
 * A catch-all connection handler: it takes every method and target, and serves each request with a
 * new asynchronous request handler that it starts at once.
 */
#include <BackendService/DefaultHttpConnectionHandler.h>

#include <BackendService/HttpServiceAsyncRequestHandler.h>

namespace Common
{
bool DefaultHttpConnectionHandler::Accept(std::string const&, std::string const&) const
{
    return true;
}

void DefaultHttpConnectionHandler::Handle(HttpRequest const& request,
                                          std::shared_ptr<IHttpConnection> connection)
{
    std::make_shared<HttpServiceAsyncRequestHandler>(request, std::move(connection))->Start();
}
} // namespace Common
