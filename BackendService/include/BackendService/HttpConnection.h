#pragma once

// What the HTTP server layer hands to the router for every request: the
// request record and the request's asynchronous connection.
//
// The connection is a plain interface so that request handlers can be
// exercised against a recording connection in tests; the server's own
// implementation is HttpExchange (src/HttpExchange.cpp), which keeps Boost.Asio
// and Beast out of this header.
//
// Contract of the server's connection:
// - SetStatus, then SetHeaders once: sends the status line and exactly the
//   given headers, in the given order, nothing added. A second SetHeaders, or
//   SetStatus after the headers, throws std::logic_error. A header whose name
//   is not a token or whose value holds CR, LF or NUL is refused with
//   std::invalid_argument before anything is sent.
// - Write copies the bytes and returns at once; it never blocks and never
//   runs the completion on the calling thread, so it may be called from any
//   thread while the caller holds locks. Writes go out in call order; each
//   completion runs on a thread of the service's pool.
// - WriteShared is Write for bytes that lie within a shared, immutable
//   string: the connection keeps the string instead of copying the bytes,
//   until the write has completed. Many connections sending the same bytes
//   (an event's frame) then share one copy. By default it copies, as Write.
// - Read delivers the next piece of the request body (at most what is still
//   announced) to the completion, on a pool thread. A body that came whole
//   with the request's head is delivered at once, on the calling thread (a
//   handler's, which is a pool thread), so the caller holds no lock that its
//   completion takes. After the body is done it completes with no bytes and
//   an end-of-stream error.
// - Once the request body has been read, a Read on a response without a
//   length (a stream) stays pending until the client hangs up or the
//   connection closes, and then completes with no bytes and an error; this is
//   how a stream notices a client that is gone before anything is written to
//   it. On any other response it completes at once with an end-of-stream
//   error.
// - Close ends the response at once and closes the connection; pending reads
//   and writes complete with an error. May be called from any thread.
// - A response with a "Content-Length" and without "Connection: close" keeps
//   the connection open for the next request once its body is written and the
//   request body has been read; a response without a length runs until either
//   side closes. When the last reference to a connection is dropped before its
//   response is complete, the connection is closed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace Common
{
// One header as a name and value, in sending or receiving order.
using HttpHeader = std::pair<std::string, std::string>;
using HttpHeaders = std::vector<HttpHeader>;

// A request as received: the head only; the body is read through the
// connection.
struct HttpRequest
{
    std::string source;            // peer address as text
    std::uint16_t source_port = 0; // peer port
    std::string method;            // as sent, case preserved
    std::string destination;       // request target: path with optional query
    std::uint8_t http_version_major = 1;
    std::uint8_t http_version_minor = 1;
    HttpHeaders headers; // names as sent, in order
    std::string body;
};

class IHttpConnection
{
public:
    using WriteCallback = std::function<void(std::error_code const&)>;
    // Received bytes (valid during the call), error, byte count.
    using ReadCallback = std::function<void(std::string_view, std::error_code const&, std::size_t)>;

    virtual ~IHttpConnection() = default;

    virtual void SetStatus(int status) = 0;
    virtual void SetHeaders(HttpHeaders const& headers) = 0;
    // `first`, then `then`: a constant list (the CORS headers) is sent from
    // where it is kept, without a copy per response.
    virtual void SetHeaderLists(HttpHeaders const& first, HttpHeaders const& then)
    {
        HttpHeaders all;
        all.reserve(first.size() + then.size());
        all.insert(all.end(), first.begin(), first.end());
        all.insert(all.end(), then.begin(), then.end());
        SetHeaders(all);
    }
    virtual void Write(std::string_view bytes, WriteCallback callback) = 0;
    // `bytes` lies within *shared.
    virtual void WriteShared(std::shared_ptr<std::string const> shared, std::string_view bytes,
                             WriteCallback callback)
    {
        static_cast<void>(shared);
        Write(bytes, std::move(callback));
    }
    virtual void Read(ReadCallback callback) = 0;
    virtual void Close() = 0;
};

using HttpConnectionPtr = std::shared_ptr<IHttpConnection>;
} // namespace Common
