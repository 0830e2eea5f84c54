#pragma once

// The router the HTTP server calls for every request head, and the chain of
// connection handlers behind it.
//
// A "GET" of exactly "/stop" calls the stop callback (when one is set) and is
// not answered. Every other request goes to the first connection handler whose
// Accept passes; that handler makes a request handler for it and starts it.
// The chain and the stop callback are set before the server runs and only read
// afterwards (from the server's pool threads, without a lock).

#include <BackendService/HttpConnection.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Common
{
class IHttpServiceConnectionHandler
{
public:
    virtual ~IHttpServiceConnectionHandler() = default;

    // Whether this handler takes a request with this method and target.
    virtual bool Accept(std::string const& method, std::string const& target) const = 0;
    // Creates and starts the request handler.
    virtual void Handle(HttpRequest const& request, std::shared_ptr<IHttpConnection> connection) = 0;
};

class HttpService
{
public:
    using StopCallback = std::function<void()>;

    void SetStopCallback(StopCallback callback);
    void AddConnectionHandler(std::shared_ptr<IHttpServiceConnectionHandler> handler);

    void operator()(HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection);

private:
    StopCallback stopCallback_;
    std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> connectionHandlers_;
};
} // namespace Common
