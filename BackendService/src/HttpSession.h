#pragma once

// Internal to the HTTP server layer; included only by its own .cpp files.
//
// HttpSession is one TCP connection;
// all of its state is touched only on the I/O thread. HttpExchange is the
// IHttpConnection of one request on a session: it may be used from any
// thread, keeps the response framing under its own mutex and forwards every
// socket operation to the session by posting to the I/O context. Completions
// go back to the pool.

#include <BackendService/HttpConnection.h>

#include "HttpServerCore.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <atomic>
#include <thread>
#include <vector>
#include <list>
#include <mutex>
#include <optional>

namespace Common::Detail
{
// The server's own answer with the given status, no body, and
// "Connection: close".
std::string ServerAnswer(int status);

class HttpExchange;

class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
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

    void SendHead(std::uint64_t exchange, std::string head, std::optional<std::uint64_t> length,
                  bool close);
    void SendBody(std::uint64_t exchange, std::string bytes, IHttpConnection::WriteCallback callback,
                  std::shared_ptr<HttpExchange> owner);
    // The head and the first body bytes together, written with one call.
    void SendHeadAndBody(std::uint64_t exchange, std::string head, std::uint64_t length, bool close,
                         std::string bytes, IHttpConnection::WriteCallback callback,
                         std::shared_ptr<HttpExchange> owner);
    void ReadBody(std::uint64_t exchange, IHttpConnection::ReadCallback callback,
                  std::shared_ptr<HttpExchange> owner);
    // The exchange's last reference is gone before its response was complete.
    void Release(std::uint64_t exchange);
    // An exception escaped a handler after the head was sent: flush what was
    // written and close.
    void Abort(std::uint64_t exchange);

    HttpServerCore& Core() { return *core_; }

private:
    struct PendingWrite
    {
        std::string bytes;
        IHttpConnection::WriteCallback callback;
        std::shared_ptr<HttpExchange> owner;
    };

    void ReadHead();
    void OnHead(boost::beast::error_code ec);
    void Dispatch();
    // The server's own answer to a head it could not take; closes afterwards.
    void Answer(int status);
    void Queue(PendingWrite write);
    void Flush();
    void OnWritten(boost::beast::error_code ec);
    void OnBodyRead(boost::beast::error_code ec, IHttpConnection::ReadCallback callback,
                    std::shared_ptr<HttpExchange> owner);
    // Called when everything queued has been written.
    void AfterWrites();
    // For a response without a length: closes the connection as soon as the
    // client hangs up, instead of at the next write.
    void WatchForHangUp();
    void ShutdownGracefully();
    void Drain();
    void FailWrites(std::vector<PendingWrite>& writes, std::error_code const& ec);

    std::shared_ptr<HttpServerCore> core_;
    std::list<std::weak_ptr<HttpSession>>::iterator registryEntry_;
    boost::asio::ip::tcp::socket socket_;
    std::string source_;
    std::uint16_t sourcePort_ = 0;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;

    // The current request and its response.
    std::uint64_t exchange_ = 0;
    bool headSent_ = false;
    bool responseComplete_ = false;
    bool closeAfterResponse_ = false;
    bool lengthKnown_ = false;
    std::uint64_t bodyRemaining_ = 0;
    bool expectContinue_ = false;

    std::vector<PendingWrite> queued_;
    std::vector<PendingWrite> inFlight_;
    std::vector<boost::asio::const_buffer> buffers_;
    bool writing_ = false;
    // Set while more is queued that belongs in the same write.
    bool holdFlush_ = false;
    bool reading_ = false;
    std::string readChunk_;

    // A stream's read, completed when the client hangs up (I/O thread).
    struct PendingRead
    {
        IHttpConnection::ReadCallback callback;
        std::shared_ptr<HttpExchange> owner;
    };
    std::optional<PendingRead> streamRead_;
    bool watchingHangUp_ = false;

    bool closing_ = false;
    bool closed_ = false;
    std::optional<boost::asio::steady_timer> lingerTimer_;
    std::size_t drained_ = 0;
};

class HttpExchange final : public IHttpConnection, public std::enable_shared_from_this<HttpExchange>
{
public:
    HttpExchange(std::shared_ptr<HttpSession> session, std::uint64_t id);
    ~HttpExchange() override;

    void SetStatus(int status) override;
    void SetHeaders(HttpHeaders const& headers) override;
    void Write(std::string_view bytes, WriteCallback callback) override;
    void Read(ReadCallback callback) override;
    void Close() override;

    // Runs `work` on the calling pool thread; an exception is logged and
    // answered with 500 when nothing was sent yet, else the connection closes.
    template <typename Work>
    void Guard(char const* what, Work&& work) noexcept
    {
        try
        {
            work();
        }
        catch (std::exception const& error)
        {
            Fail(what, error.what());
        }
        catch (...)
        {
            Fail(what, "unknown exception");
        }
    }

    // Posts `work` to the pool unless the server is gone.
    template <typename Work>
    static void PostToPool(HttpServerCore& core, Work&& work);

private:
    void Fail(char const* what, char const* message) noexcept;
    void CompleteWithError(WriteCallback callback, std::error_code ec);
    // Hands a held-back head to the session (under the mutex).
    void PostPendingHead();

    std::shared_ptr<HttpSession> session_;
    std::uint64_t const id_;
    std::mutex mutex_;
    int status_ = 200;
    bool headersSet_ = false;
    std::optional<std::uint64_t> length_;
    std::uint64_t queued_ = 0;
    // The head of a response with a body is held back until the first Write,
    // so that both leave in one socket write.
    std::string pendingHead_;
    bool headPending_ = false;
    bool pendingClose_ = false;
};

template <typename Work>
void HttpExchange::PostToPool(HttpServerCore& core, Work&& work)
{
    if (!core.stopped.load(std::memory_order_relaxed))
    {
        core.pool.Post(std::forward<Work>(work));
    }
}
} // namespace Common::Detail
