#pragma once

// Internal to the HTTP server layer; included only by its own .cpp files.
//
// HttpSession is one TCP connection; all of its state is touched only on the
// I/O thread. The requests of a connection are handled one at a time: each
// gets an HttpExchange (HttpExchange.h), the IHttpConnection that handlers
// use from any thread, which forwards every socket operation here by posting
// to the I/O thread. Completions go back to the pool.
//
// Life of a connection (State):
//   Idle -> ReadingHead -> AwaitingResponse -> SendingResponse
//        -> ResponseQueued -> Idle (keep-alive) or Closing -> Closed,
//   or AwaitingResponse -> Streaming -> Closed for a response without a
//   length. Every state can end in Closed at once (client gone, time-out,
//   server teardown, eviction).
//
// Time-outs (HttpServerOptions): a read that may wait on the client has a
// deadline, which the server's sweep (CloseOverdueSessions) checks a few
// times per shortest time-out; a session past it is closed:
//   - Idle: no request in progress, waiting for its first byte: idleTimeout.
//     Idle connections are the ones the server may close to make room for a
//     new one (HttpServerCore::AdmitConnection), the longest idle first.
//   - ReadingHead: the whole head within headTimeout, counted from its first
//     byte, or from the end of the previous request when the next head was
//     already received.
//   - A body read: bodyTimeout without a byte.
//   - Closing: our answer is out and our side shut down; what the client
//     still sends is read and dropped for a short while, so it sees the
//     answer instead of a reset.
//   Writes have no deadline, and neither has a stream: it reads and drops
//   whatever the client sends until the client hangs up, and then closes at
//   once.

#include <BackendService/HttpConnection.h>

#include "HttpServerCore.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Common::Detail
{
class HttpExchange;

class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    enum class State
    {
        Idle,             // no request in progress: waiting for a request's first byte
        ReadingHead,      // a request head is arriving
        AwaitingResponse, // the head went to the handler; nothing sent yet
        SendingResponse,  // a head with a length is out; body bytes are still due
        Streaming,        // a head without a length is out; runs until either side closes
        ResponseQueued,   // the whole response is queued for writing
        Closing,          // answered and shut down for sending; draining the client's input
        Closed,
    };

    HttpSession(std::shared_ptr<HttpServerCore> core, boost::asio::ip::tcp::socket socket);
    ~HttpSession();

    HttpSession(HttpSession const&) = delete;
    HttpSession& operator=(HttpSession const&) = delete;

    // All of the following run on the I/O thread.
    void Start();
    // Closes the socket at once; queued writes and a pending stream read
    // complete with an error.
    void Close();
    // Close, when `exchange` is still the current one.
    void CloseExchange(std::uint64_t exchange);
    // Close, when the deadline of the read in progress has passed
    // (CloseOverdueSessions).
    void CloseIfOverdue(std::chrono::steady_clock::time_point now);

    void SendHead(std::uint64_t exchange, std::string head, std::optional<std::uint64_t> length, bool close);
    // `write.owner` is the exchange.
    void SendBody(std::uint64_t exchange, PendingWrite write);
    // The head and the first body bytes together, written with one call.
    void SendHeadAndBody(std::uint64_t exchange, std::string head, std::uint64_t length, bool close,
                         PendingWrite write);
    void ReadBody(std::uint64_t exchange, IHttpConnection::ReadCallback callback,
                  std::shared_ptr<HttpExchange> owner);
    // The exchange handed its arrived body (ArrivedBody) to its handler:
    // the body is taken out of the input as a read to its end would.
    void SkipArrivedBody(std::uint64_t exchange);
    // The exchange's last reference is gone before its response was complete.
    void Release(std::uint64_t exchange);
    // An exception escaped a handler after the head was sent: flush what was
    // written and close.
    void Abort(std::uint64_t exchange);

    HttpServerCore& Core() { return *core_; }

private:
    // A stream's read, completed when the client hangs up.
    struct StreamRead
    {
        IHttpConnection::ReadCallback callback;
        std::shared_ptr<HttpExchange> owner;
    };

    // Starts the next request: Idle until its first byte arrives.
    void AwaitRequest();
    void OnFirstBytes(boost::beast::error_code ec, std::size_t count);
    void ReadHead();
    void OnHead(boost::beast::error_code ec);
    void Dispatch();
    // A copy of the whole body of the current request when it arrived with
    // the head (not chunked, no "100-continue", at most one read's chunk);
    // the input keeps it until SkipArrivedBody.
    std::optional<std::string> ArrivedBody() const;
    // The server's own answer to a head it could not take; closes afterwards.
    void Answer(boost::beast::http::status status);
    // Both false when the exchange may not send this (any more).
    bool QueueHead(std::uint64_t exchange, std::string head, std::optional<std::uint64_t> length, bool close);
    bool QueueBody(std::uint64_t exchange, PendingWrite& write);
    void Flush();
    void OnWritten(boost::beast::error_code ec);
    void OnBodyRead(boost::beast::error_code ec, IHttpConnection::ReadCallback callback,
                    std::shared_ptr<HttpExchange> owner);
    // Called when everything queued has been written.
    void AfterWrites();
    // A stream, or a connection closing after its answer: reads and drops
    // the client's input until it hangs up (or, closing, until the linger
    // time or the drain limit is over).
    void DiscardInput();
    void OnDiscarded(boost::beast::error_code ec, std::size_t count);
    void ShutdownGracefully();
    void FailWrites(std::vector<PendingWrite>& writes, std::error_code const& ec);
    void FailRead(IHttpConnection::ReadCallback callback, std::shared_ptr<HttpExchange> owner,
                  std::error_code const& ec);
    bool Writing() const { return !inFlight_.empty(); }
    void SetDeadline(std::chrono::milliseconds timeout);
    void ClearDeadline();
    bool Ended() const { return state_ == State::Closing || state_ == State::Closed; }

    std::shared_ptr<HttpServerCore> core_;
    // What every body write touches comes first, next to the reference
    // counts: an event fanned out to many streams reaches each session once,
    // and each further cache line is a miss per stream on the I/O thread.
    State state_ = State::Idle;
    // The current request and its response.
    std::uint64_t exchange_ = 0;
    std::uint64_t bodyRemaining_ = 0; // while SendingResponse
    std::vector<PendingWrite> queued_;
    std::vector<PendingWrite> inFlight_;
    boost::asio::ip::tcp::socket socket_;

    std::list<std::weak_ptr<HttpSession>>::iterator registryEntry_;
    // In the core's list of idle connections while Idle.
    std::optional<HttpServerCore::IdleList::iterator> idleEntry_;
    std::string source_;
    std::uint16_t sourcePort_ = 0;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;

    bool keepAlive_ = true;
    bool expectContinue_ = false;
    // What the read in progress, if any, is for (outside Idle and
    // ReadingHead, whose reads are the state itself).
    enum class Input
    {
        None,
        Body,
        Discard,
    };
    Input input_ = Input::None;

    std::vector<boost::asio::const_buffer> buffers_;
    std::string readChunk_;
    std::optional<StreamRead> streamRead_;
    std::size_t drained_ = 0;
    // When the read in progress is given up; none while no read is bounded.
    static constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point deadline_ = kNoDeadline;
};
} // namespace Common::Detail
