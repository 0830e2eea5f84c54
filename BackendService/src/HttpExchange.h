#pragma once

// Internal to the HTTP server layer; included only by its own .cpp files.
//
// HttpExchange is the IHttpConnection of one request on a session: it may be
// used from any thread, keeps the response framing under its own mutex and
// forwards every socket operation to its session by posting to the I/O
// thread. Completions go back to the pool.

#include <BackendService/HttpConnection.h>

#include "HttpServerCore.h"

#include <boost/beast/http/status.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace Common::Detail
{
class HttpSession;

// "HTTP/1.1 <code> <reason>\r\n", the reason from Beast's table.
std::string StatusLine(unsigned status);
// The server's own answer with the given status, no body, and
// "Connection: close".
std::string ServerAnswer(boost::beast::http::status status);

class HttpExchange final : public IHttpConnection, public std::enable_shared_from_this<HttpExchange>
{
public:
    // `arrivedBody`: the whole request body when it came with the head; the
    // first Read hands it over from the pool, without the I/O thread.
    HttpExchange(std::shared_ptr<HttpSession> session, std::uint64_t id,
                 std::optional<std::string> arrivedBody = std::nullopt);
    ~HttpExchange() override;

    void SetStatus(int status) override;
    void SetHeaders(HttpHeaders const& headers) override;
    void SetHeaderLists(HttpHeaders const& first, HttpHeaders const& then) override;
    void Write(std::string_view bytes, WriteCallback callback) override;
    void WriteShared(std::shared_ptr<std::string const> shared, std::string_view bytes,
                     WriteCallback callback) override;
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
    HttpServerCore& Core();
    // Hands `job` to the session on the I/O thread (under the mutex, or from
    // the destructor); when Read handed the arrived body over, the session
    // first drops that body from its input, in the same hand-off.
    template <typename Job>
    void PostToSession(Job&& job);
    void Fail(char const* what, char const* message) noexcept;
    void CompleteWithError(WriteCallback callback, std::error_code ec);
    // Write and WriteShared: copies the bytes unless `shared` keeps them.
    void Send(std::shared_ptr<std::string const> shared, std::string_view bytes, WriteCallback callback);
    // Hands a held-back head to the session (under the mutex).
    void PostPendingHead();

    std::shared_ptr<HttpSession> session_;
    // The session's, kept here: the session itself is busy on the I/O
    // thread, and reaching the core through it would pull its memory over
    // on every write.
    HttpServerCore& core_;
    std::uint64_t const id_;
    std::mutex mutex_;
    int status_ = 200;
    bool headersSet_ = false;
    std::optional<std::uint64_t> length_;
    std::uint64_t queued_ = 0;
    // The head of a response with a body is held back until the first Write,
    // so that both leave in one socket write.
    struct HeldHead
    {
        std::string head;
        bool close = false;
    };
    std::optional<HeldHead> heldHead_;
    // Until the first Read takes it; then the session is told with the next
    // job handed to it.
    std::optional<std::string> arrivedBody_;
    bool arrivedBodyTaken_ = false;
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
