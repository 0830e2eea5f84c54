#pragma once

// One keep-alive HTTP/1.1 connection to 127.0.0.1:<port>, for benchmarks that
// drive the real server. Request is synchronous for its caller; underneath,
// Beast's asynchronous operations run on the client's own io_context so that
// every request ends within the client's timeout. A request that finds the
// connection closed by the server (a keep-alive connection it dropped) is
// sent once more on a new connection; every other failure, and a second
// closed connection, throws std::runtime_error.
//
// One thread at a time per client; clients share nothing.

#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Bench
{
struct HttpResponse
{
    unsigned status = 0;
    std::string body;
};

class HttpClient
{
public:
    explicit HttpClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~HttpClient();

    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;

    // Extra request headers, sent in order.
    using Headers = std::vector<std::pair<std::string, std::string>>;

    HttpResponse Request(boost::beast::http::verb verb, std::string const& target, std::string const& body = {},
                         Headers const& headers = {});

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
} // namespace Bench
