#include "HttpSession.h"

#include <Logger/SeverityLogger.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace Common::Detail
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace
{
// A body read hands over at most this much at a time.
constexpr std::size_t kReadChunk = 64 * 1024;
// What a closing connection still reads from a client that keeps sending, and
// for how long, so that the client sees our answer instead of a reset.
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);

bool IEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
} // namespace

std::string ServerAnswer(int status)
{
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " ";
    auto const reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    answer.append(reason.data(), reason.size());
    answer += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return answer;
}

// ---------------------------------------------------------------------------
// HttpSession

HttpSession::HttpSession(std::shared_ptr<HttpServerCore> core, asio::ip::tcp::socket socket)
    : core_(std::move(core)), socket_(std::move(socket))
{
    std::lock_guard lock(core_->sessionsMutex);
    registryEntry_ = core_->sessions.emplace(core_->sessions.end());
}

HttpSession::~HttpSession()
{
    std::lock_guard lock(core_->sessionsMutex);
    core_->sessions.erase(registryEntry_);
}

void HttpSession::Start()
{
    {
        std::lock_guard lock(core_->sessionsMutex);
        *registryEntry_ = weak_from_this();
    }
    beast::error_code ec;
    auto const remote = socket_.remote_endpoint(ec);
    if (ec)
    {
        Close();
        return;
    }
    source_ = remote.address().to_string();
    sourcePort_ = remote.port();
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // The hang-up check peeks without waiting.
    socket_.non_blocking(true, ec);
    ReadHead();
}

void HttpSession::ReadHead()
{
    ++exchange_;
    headSent_ = false;
    responseComplete_ = false;
    closeAfterResponse_ = false;
    lengthKnown_ = false;
    bodyRemaining_ = 0;
    expectContinue_ = false;

    parser_.emplace();
    parser_->body_limit(core_->options.bodyLimit);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                self->OnHead(ec);
                            });
}

void HttpSession::OnHead(beast::error_code ec)
{
    if (closed_)
    {
        return;
    }
    if (!ec)
    {
        Dispatch();
        return;
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
        ec == asio::error::broken_pipe)
    {
        Close();
        return;
    }
    if (ec == http::error::body_limit)
    {
        Answer(413);
    }
    else if (ec == http::error::header_limit)
    {
        Answer(431);
    }
    else
    {
        Answer(400);
    }
}

void HttpSession::Answer(int status)
{
    headSent_ = true;
    responseComplete_ = true;
    closeAfterResponse_ = true;
    Queue({ServerAnswer(status), {}, {}});
}

void HttpSession::Dispatch()
{
    auto const& head = parser_->get();
    HttpRequest request;
    request.source = source_;
    request.source_port = sourcePort_;
    request.method = std::string(head.method_string());
    request.destination = std::string(head.target());
    request.http_version_major = static_cast<std::uint8_t>(head.version() / 10);
    request.http_version_minor = static_cast<std::uint8_t>(head.version() % 10);
    request.headers.reserve(8);
    for (auto const& field : head)
    {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    closeAfterResponse_ = !head.keep_alive();
    if (head.version() >= 11)
    {
        auto const expect = head.find(http::field::expect);
        expectContinue_ = expect != head.end() && IEquals(expect->value(), "100-continue");
    }

    auto exchange = std::make_shared<HttpExchange>(shared_from_this(), exchange_);
    auto& core = *core_;
    HttpExchange::PostToPool(
        core, [&core, request = std::move(request), exchange = std::move(exchange)]() mutable {
            std::shared_ptr<IHttpConnection> connection = exchange;
            exchange->Guard("request", [&] { core.callback(request, connection); });
        });
}

void HttpSession::SendHead(std::uint64_t exchange, std::string head,
                           std::optional<std::uint64_t> length, bool close)
{
    if (closed_ || closing_ || exchange != exchange_ || headSent_)
    {
        return;
    }
    headSent_ = true;
    lengthKnown_ = length.has_value();
    bodyRemaining_ = length.value_or(0);
    closeAfterResponse_ = closeAfterResponse_ || close;
    responseComplete_ = lengthKnown_ && bodyRemaining_ == 0;
    // A handler that answers without reading the body makes the client's
    // "100-continue" moot; the connection closes after the answer.
    expectContinue_ = false;
    Queue({std::move(head), {}, {}});
    if (!lengthKnown_)
    {
        WatchForHangUp();
    }
}

void HttpSession::WatchForHangUp()
{
    // Only once the request is read to its end: until then the socket's
    // input belongs to the body read.
    if (reading_ || watchingHangUp_ || !parser_ || !parser_->is_done())
    {
        return;
    }
    watchingHangUp_ = true;
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](beast::error_code ec) {
                           self->watchingHangUp_ = false;
                           if (ec || self->closed_)
                           {
                               return;
                           }
                           char byte = 0;
                           beast::error_code peekError;
                           auto const count = self->socket_.receive(
                               asio::buffer(&byte, 1), asio::socket_base::message_peek, peekError);
                           if (peekError == asio::error::would_block)
                           {
                               self->WatchForHangUp();
                           }
                           else if (peekError || count == 0)
                           {
                               // The client has gone: close now, so that the
                               // next write fails at once.
                               self->Close();
                           }
                           // Otherwise the client sent more; it is read once
                           // this response has ended.
                       });
}

void HttpSession::SendBody(std::uint64_t exchange, std::string bytes,
                           IHttpConnection::WriteCallback callback,
                           std::shared_ptr<HttpExchange> owner)
{
    if (closed_ || closing_ || exchange != exchange_ || !headSent_)
    {
        std::vector<PendingWrite> failed;
        failed.push_back({{}, std::move(callback), std::move(owner)});
        FailWrites(failed, std::make_error_code(std::errc::operation_canceled));
        return;
    }
    if (lengthKnown_)
    {
        bodyRemaining_ -= std::min<std::uint64_t>(bodyRemaining_, bytes.size());
        responseComplete_ = bodyRemaining_ == 0;
    }
    Queue({std::move(bytes), std::move(callback), std::move(owner)});
}

void HttpSession::SendHeadAndBody(std::uint64_t exchange, std::string head, std::uint64_t length,
                                  bool close, std::string bytes,
                                  IHttpConnection::WriteCallback callback,
                                  std::shared_ptr<HttpExchange> owner)
{
    holdFlush_ = true;
    SendHead(exchange, std::move(head), length, close);
    holdFlush_ = false;
    SendBody(exchange, std::move(bytes), std::move(callback), std::move(owner));
}

void HttpSession::Queue(PendingWrite write)
{
    queued_.push_back(std::move(write));
    if (!writing_ && !holdFlush_)
    {
        Flush();
    }
}

void HttpSession::Flush()
{
    if (writing_ || queued_.empty() || closed_)
    {
        return;
    }
    std::swap(inFlight_, queued_);
    buffers_.clear();
    for (auto const& write : inFlight_)
    {
        if (!write.bytes.empty())
        {
            buffers_.emplace_back(write.bytes.data(), write.bytes.size());
        }
    }
    writing_ = true;
    asio::async_write(socket_, buffers_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          self->OnWritten(ec);
                      });
}

void HttpSession::OnWritten(beast::error_code ec)
{
    writing_ = false;
    // One hand-off to the pool for all completions of this write.
    std::vector<PendingWrite> done;
    done.swap(inFlight_);
    FailWrites(done, ec);
    if (ec)
    {
        Close();
        return;
    }
    if (!queued_.empty())
    {
        Flush();
        return;
    }
    AfterWrites();
}

void HttpSession::FailWrites(std::vector<PendingWrite>& writes, std::error_code const& ec)
{
    auto const withCallback = std::count_if(writes.begin(), writes.end(),
                                            [](PendingWrite const& w) { return bool(w.callback); });
    if (withCallback == 0)
    {
        writes.clear();
        return;
    }
    for (auto& write : writes)
    {
        write.bytes.clear();
        write.bytes.shrink_to_fit();
    }
    HttpExchange::PostToPool(*core_, [writes = std::move(writes), ec]() {
        for (auto const& write : writes)
        {
            if (write.callback)
            {
                write.owner->Guard("write completion", [&] { write.callback(ec); });
            }
        }
    });
    writes.clear();
}

void HttpSession::AfterWrites()
{
    if (closing_ || closed_ || !responseComplete_)
    {
        return;
    }
    if (closeAfterResponse_ || reading_ || !parser_ || !parser_->is_done())
    {
        // The request body was not read to its end (or the client or the
        // response asked for it): the next request cannot be found.
        ShutdownGracefully();
        return;
    }
    ReadHead();
}

void HttpSession::ReadBody(std::uint64_t exchange, IHttpConnection::ReadCallback callback,
                           std::shared_ptr<HttpExchange> owner)
{
    auto fail = [&](std::error_code ec) {
        HttpExchange::PostToPool(*core_, [callback = std::move(callback), owner = std::move(owner), ec] {
            owner->Guard("read completion", [&] { callback({}, ec, 0); });
        });
    };
    if (closed_ || closing_ || exchange != exchange_)
    {
        fail(std::make_error_code(std::errc::operation_canceled));
        return;
    }
    if (reading_)
    {
        fail(std::make_error_code(std::errc::operation_in_progress));
        return;
    }
    if (parser_->is_done())
    {
        if (headSent_ && !lengthKnown_ && !streamRead_)
        {
            // A stream: the read waits for the client to hang up.
            streamRead_ = PendingRead{std::move(callback), std::move(owner)};
            WatchForHangUp(); // when the head went out before the body was read
            return;
        }
        fail(beast::error_code(asio::error::eof));
        return;
    }
    if (expectContinue_)
    {
        expectContinue_ = false;
        if (!headSent_)
        {
            Queue({"HTTP/1.1 100 Continue\r\n\r\n", {}, {}});
        }
    }
    reading_ = true;
    readChunk_.resize(kReadChunk);
    auto& body = parser_->get().body();
    body.data = readChunk_.data();
    body.size = readChunk_.size();
    body.more = true;
    http::async_read_some(socket_, buffer_, *parser_,
                          [self = shared_from_this(), callback = std::move(callback),
                           owner = std::move(owner)](beast::error_code ec, std::size_t) mutable {
                              self->OnBodyRead(ec, std::move(callback), std::move(owner));
                          });
}

void HttpSession::OnBodyRead(beast::error_code ec, IHttpConnection::ReadCallback callback,
                             std::shared_ptr<HttpExchange> owner)
{
    reading_ = false;
    if (ec == http::error::need_buffer)
    {
        ec = {};
    }
    std::size_t const count = closed_ ? 0 : readChunk_.size() - parser_->get().body().size;
    if (closed_ && !ec)
    {
        ec = asio::error::operation_aborted;
    }
    std::error_code delivered;
    if (count == 0)
    {
        delivered = ec ? std::error_code(ec) : std::error_code(beast::error_code(asio::error::eof));
    }
    std::string bytes = std::move(readChunk_);
    readChunk_.clear();
    bytes.resize(count);
    HttpExchange::PostToPool(*core_, [bytes = std::move(bytes), delivered,
                                      callback = std::move(callback), owner = std::move(owner)] {
        owner->Guard("read completion", [&] { callback(bytes, delivered, bytes.size()); });
    });
    if (ec && !closed_)
    {
        // The client went away in the middle of its body.
        Close();
        return;
    }
    if (!writing_ && queued_.empty())
    {
        AfterWrites();
    }
}

void HttpSession::Release(std::uint64_t exchange)
{
    if (closed_ || closing_ || exchange != exchange_)
    {
        return;
    }
    responseComplete_ = true;
    closeAfterResponse_ = true;
    if (!writing_ && queued_.empty())
    {
        AfterWrites();
    }
}

void HttpSession::Abort(std::uint64_t exchange)
{
    // What was written before the failure still goes out; then the connection
    // closes, since the response cannot be complete.
    Release(exchange);
}

void HttpSession::ShutdownGracefully()
{
    if (closing_ || closed_)
    {
        return;
    }
    closing_ = true;
    if (reading_)
    {
        Close();
        return;
    }
    beast::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec)
    {
        Close();
        return;
    }
    lingerTimer_.emplace(core_->io);
    lingerTimer_->expires_after(kLingerTime);
    lingerTimer_->async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
        {
            self->Close();
        }
    });
    readChunk_.resize(16 * 1024);
    Drain();
}

void HttpSession::Drain()
{
    socket_.async_read_some(asio::buffer(readChunk_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t count) {
                                self->drained_ += count;
                                if (ec || self->drained_ > kDrainLimit)
                                {
                                    self->Close();
                                    return;
                                }
                                self->Drain();
                            });
}

void HttpSession::Close()
{
    if (closed_)
    {
        return;
    }
    closed_ = true;
    beast::error_code ec;
    socket_.close(ec);
    if (lingerTimer_)
    {
        lingerTimer_->cancel();
    }
    FailWrites(queued_, beast::error_code(asio::error::operation_aborted));
    // Taken out first: completing it may release the last owner of whatever
    // holds this session.
    auto streamRead = std::move(streamRead_);
    streamRead_.reset();
    if (streamRead)
    {
        HttpExchange::PostToPool(*core_, [read = std::move(*streamRead)] {
            read.owner->Guard("read completion", [&] {
                read.callback({}, std::error_code(beast::error_code(asio::error::eof)), 0);
            });
        });
    }
}

void HttpSession::CloseExchange(std::uint64_t exchange)
{
    if (exchange == exchange_)
    {
        Close();
    }
}
} // namespace Common::Detail
