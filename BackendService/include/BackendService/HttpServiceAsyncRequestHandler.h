#pragma once

// Base of every request handler: one object per request, made by a connection
// handler and started with Start. It reads the request body when the method is
// "POST" or "PUT", calls HandleRequest, and writes response bodies in pieces of
// at most 4096 bytes, each piece started from the completion of the previous
// one. Used as it is, it gives the default answers: "OPTIONS" 200 with the
// CORS headers, anything else 405 "Unable to serve request.".
//
// Lifetime: the handler is owned by shared pointers only; after Start only its
// pending read or write completions (and, for event streams, their registry)
// keep it. A handler with nothing pending is destroyed at once and drops its
// connection, which the server then closes or reuses.
//
// Threads: Start runs on a pool thread; completions arrive on pool threads one
// at a time per handler. A request that waits may be served later on another
// thread (GatedRequestHandler.h), which starts the answer's writes there.
// Subclasses that are entered from other threads as well (event streams)
// guard the response body with their own mutex.
//
// "Content-Length" is read strictly: a value that is not a plain decimal
// number (negative, malformed, overflowing) is answered 400 and the connection
// closed, so body bytes are never taken for the next request.

#include <BackendService/HttpConnection.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace Common
{
class HttpServiceAsyncRequestHandler
    : public std::enable_shared_from_this<HttpServiceAsyncRequestHandler>
{
public:
    // Largest piece of a response body handed to one write.
    static constexpr std::size_t kWriteChunkSize = 4096;

    HttpServiceAsyncRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection);
    virtual ~HttpServiceAsyncRequestHandler();

    HttpServiceAsyncRequestHandler(HttpServiceAsyncRequestHandler const&) = delete;
    HttpServiceAsyncRequestHandler& operator=(HttpServiceAsyncRequestHandler const&) = delete;

    void Start();

    // Request result code to HTTP status by the one status table (the codes
    // and their statuses by name: Common/ResultCodes.h); a code without a row
    // is 500.
    static int StatusFromResultCode(int code);
    // Built once: every response sends them.
    static HttpHeaders const& GetCORSHeaders();
    static HttpHeaders MakeContentHeaders(std::string const& contentType, std::size_t length);
    static HttpHeaders MakeJSONHeaders(std::size_t length);
    static HttpHeaders MakeTextHeaders(std::size_t length);
    static HttpHeaders MakeResultHeaders(HttpHeaders const& resultHeaders);

protected:
    virtual void HandleRequest();
    virtual void OnReadError(std::error_code const& error);
    // Called for the body's last write only when FollowsLastWrite() says so;
    // earlier pieces always report their errors.
    virtual void OnWriteError(std::error_code const& error);
    virtual void OnWriteComplete();
    // Whether the body's last write reports back (OnWriteComplete,
    // OnWriteError). Each report is a hand-off to the pool, so a handler that
    // answers and is done (the default) sends its last piece without one and
    // the connection finishes it alone; one that writes on (an event stream)
    // says yes.
    virtual bool FollowsLastWrite() const;

    void ReadBody();
    void OnRead(std::string_view bytes, std::error_code const& error, std::size_t count,
                std::size_t expected);
    // Writes the response body from its start; an empty body writes nothing.
    void WriteBody();
    void OnWritten(std::error_code const& error, std::size_t written);
    // The response body: sharedBody_ when set, else responseBody_.
    std::string_view Body() const;

    // How a face answers a result code other than 0.
    enum class ErrorBody
    {
        None, // generic face: "Content-Length" 0, no body
        Text, // adaptation layer: the result's body as text
    };
    // Writes a face's request result: code 0 as 200 with the JSON headers and
    // the body; other codes through the status table. The result's headers
    // follow the face's; a result "Content-Type" takes the face's place.
    void WriteResult(int code, std::string body, HttpHeaders const& resultHeaders,
                     ErrorBody errorBody);

    // First, next to the reference counts: an event stream touches these
    // for every event, and a cache line less is a miss less per stream.
    std::shared_ptr<IHttpConnection> connection_;
    // A body sent by many responses alike (an event's frame): written in
    // responseBody_'s place, without a copy per response.
    std::shared_ptr<std::string const> sharedBody_;
    std::string requestBody_;
    std::string responseBody_;
    HttpRequest request_;

private:
    // Writes the piece of the body that starts at `from`.
    void WritePiece(std::size_t from);
};
} // namespace Common
