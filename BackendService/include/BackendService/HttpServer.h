#pragma once

// A small asynchronous HTTP/1.1 server over Boost.Beast and Boost.Asio.
//
// Threads: the thread that calls Run runs the I/O context: it accepts, reads
// and parses request heads and performs all socket input and output. The
// request callback and every read and write completion run on a pool of
// worker threads. Stop may be called from any thread; Run then returns.
//
// Every request head that parses is handed to the callback with a fresh
// connection (see HttpConnection.h). Heads that do not parse are answered by
// the server itself and the connection is closed: 413 when the announced body
// is longer than the body limit (before any of it is buffered), 431 when the
// head is too long, 400 otherwise (malformed, negative or overflowing
// "Content-Length" among them). An exception that escapes the callback or a
// completion is logged at Error and answered 500 when nothing was sent yet;
// otherwise the connection is closed.
//
// Connections are bounded in time and number (HttpServerOptions): a request
// head must arrive whole within headTimeout of its first byte, a request body
// may pause for at most bodyTimeout, and a connection without a request in
// progress is closed after idleTimeout; an event stream (a response without a
// length) has no time-out and ends when either side closes. At most
// maxConnections are open at once: at the cap the connection idle longest
// makes room for a new one, and when every connection is busy the new one is
// closed at once (logged at Warning, at most once a second).
//
// Destruction (on the thread that ran Run, after Run returned) closes every
// connection, waits for the pool and drops work that is still queued.

#include <BackendService/HttpConnection.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Common
{
struct HttpServerOptions
{
    std::string address = "0.0.0.0";
    std::string port = "0";
    std::size_t threads = 4;
    // Longest request body accepted; project uploads must fit.
    std::uint64_t bodyLimit = 64ull * 1024 * 1024;
    // The whole request head, from its first byte (or from the end of the
    // previous request when it was already received).
    std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
    // The longest pause within a request body that is being read.
    std::chrono::milliseconds bodyTimeout = std::chrono::seconds(30);
    // A connection without a request in progress.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    // Open connections at most; by default 4096, or the descriptor limit
    // less a reserve for the rest of the program, whichever is lower.
    std::optional<std::size_t> maxConnections;
};

class HttpServer
{
public:
    using RequestCallback =
        std::function<void(HttpRequest const&, std::shared_ptr<IHttpConnection> const&)>;

    HttpServer(HttpServerOptions options, RequestCallback callback);
    ~HttpServer();

    HttpServer(HttpServer const&) = delete;
    HttpServer& operator=(HttpServer const&) = delete;

    // Opens, binds and listens. Throws std::system_error (or boost's) when the
    // address cannot be resolved or the port is taken.
    void Listen();
    // The port listened on; valid after Listen.
    std::uint16_t Port() const;
    // Serves on the calling thread until Stop.
    void Run();
    // Thread-safe; makes Run return.
    void Stop();

    // Runs jobs on the server's pool (from any thread, never on the calling
    // one), for work that a request hands on to another pool thread. Jobs
    // must not throw. The function may outlive the server: once the server
    // is torn down, jobs handed to it are dropped unrun.
    using PoolJob = std::function<void()>;
    std::function<void(PoolJob)> PoolExecutor() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
} // namespace Common
