#include "HttpSession.h"

#include "HttpExchange.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>

namespace Common::Detail
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace
{
// The first read of a request takes at most this much; a typical head
// arrives whole with it.
constexpr std::size_t kFirstReadSize = 4 * 1024;
// A body read hands over at most this much at a time; less when the rest of
// a body of known length is shorter (the buffer is allocated and cleared per
// read, and a typical body is a few dozen bytes).
constexpr std::size_t kReadChunk = 64 * 1024;
// What a stream's client sends is read into a buffer of this size and dropped.
constexpr std::size_t kDiscardChunk = 16 * 1024;
// What a closing connection still reads from a client that keeps sending, and
// for how long, so that the client sees our answer instead of a reset.
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);
// Header fields most requests carry; reserved up front.
constexpr std::size_t kTypicalHeaderCount = 8;
constexpr unsigned kHttp11 = 11;

// Ends of a connection that need no answer: the client went away, or we
// closed the socket.
bool IsHangUp(beast::error_code const& ec)
{
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::operation_aborted || ec == asio::error::broken_pipe;
}
} // namespace

HttpSession::HttpSession(std::shared_ptr<HttpServerCore> core, asio::ip::tcp::socket socket)
    : core_(std::move(core)), socket_(std::move(socket))
{
    core_->openConnections.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(core_->sessionsMutex);
    registryEntry_ = core_->sessions.emplace(core_->sessions.end());
}

HttpSession::~HttpSession()
{
    if (state_ != State::Closed)
    {
        // Only at teardown, when the I/O context drops its handlers: nothing
        // else uses the idle list then.
        if (idleEntry_)
        {
            core_->idle.erase(*idleEntry_);
        }
        core_->openConnections.fetch_sub(1, std::memory_order_relaxed);
    }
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
    // Writes are tried at once (Flush) and must not block the I/O thread.
    socket_.non_blocking(true, ec);
    AwaitRequest();
}

void HttpSession::AwaitRequest()
{
    ++exchange_;
    keepAlive_ = true;
    expectContinue_ = false;
    bodyRemaining_ = 0;
    parser_.emplace();
    parser_->body_limit(core_->options.bodyLimit);
    if (buffer_.size() != 0)
    {
        // Pipelined: the head is due from the end of the previous request.
        ReadHead();
        return;
    }
    state_ = State::Idle;
    idleEntry_ = core_->idle.insert(core_->idle.end(), this);
    SetDeadline(core_->options.idleTimeout);
    socket_.async_read_some(buffer_.prepare(kFirstReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t count) {
                                self->OnFirstBytes(ec, count);
                            });
}

void HttpSession::OnFirstBytes(beast::error_code ec, std::size_t count)
{
    if (state_ != State::Idle)
    {
        return; // closed meanwhile
    }
    core_->idle.erase(*idleEntry_);
    idleEntry_.reset();
    if (ec)
    {
        Close();
        return;
    }
    buffer_.commit(count);
    ReadHead();
}

void HttpSession::ReadHead()
{
    state_ = State::ReadingHead;
    // A head that has arrived whole goes to the handler at once, without
    // another trip through the I/O loop.
    beast::error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec != http::error::need_more)
    {
        OnHead(ec);
        return;
    }
    SetDeadline(core_->options.headTimeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHead(ec); });
}

void HttpSession::OnHead(beast::error_code ec)
{
    if (state_ != State::ReadingHead)
    {
        return;
    }
    ClearDeadline();
    if (!ec)
    {
        Dispatch();
        return;
    }
    if (IsHangUp(ec))
    {
        Close();
        return;
    }
    if (ec == http::error::body_limit)
    {
        Answer(http::status::payload_too_large);
    }
    else if (ec == http::error::header_limit)
    {
        Answer(http::status::request_header_fields_too_large);
    }
    else
    {
        Answer(http::status::bad_request);
    }
}

void HttpSession::Answer(http::status status)
{
    state_ = State::ResponseQueued;
    keepAlive_ = false;
    queued_.push_back({ServerAnswer(status), {}, {}});
    Flush();
}

void HttpSession::Dispatch()
{
    state_ = State::AwaitingResponse;
    auto const& head = parser_->get();
    HttpRequest request;
    request.source = source_;
    request.source_port = sourcePort_;
    request.method = std::string(head.method_string());
    request.destination = std::string(head.target());
    request.http_version_major = static_cast<std::uint8_t>(head.version() / 10);
    request.http_version_minor = static_cast<std::uint8_t>(head.version() % 10);
    request.headers.reserve(kTypicalHeaderCount);
    for (auto const& field : head)
    {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    keepAlive_ = head.keep_alive();
    if (head.version() >= kHttp11)
    {
        auto const expect = head.find(http::field::expect);
        expectContinue_ = expect != head.end() && beast::iequals(expect->value(), "100-continue");
    }

    auto exchange = std::make_shared<HttpExchange>(shared_from_this(), exchange_, ArrivedBody());
    auto& core = *core_;
    core.PostFromIo([&core, request = std::move(request), exchange = std::move(exchange)]() mutable {
        std::shared_ptr<IHttpConnection> connection = exchange;
        exchange->Guard("request", [&] { core.callback(request, connection); });
    });
}

std::optional<std::string> HttpSession::ArrivedBody() const
{
    // A small body (a PUT of one value) mostly arrives in the same segment as
    // its head. Handed over with the request, the handler's read of it costs
    // no trip through the I/O thread and back.
    if (expectContinue_ || parser_->chunked())
    {
        return std::nullopt;
    }
    auto const remaining = parser_->content_length_remaining();
    if (!remaining || *remaining == 0 || *remaining > kReadChunk || buffer_.size() < *remaining)
    {
        return std::nullopt;
    }
    return std::string(static_cast<char const*>(buffer_.data().data()), static_cast<std::size_t>(*remaining));
}

bool HttpSession::QueueHead(std::uint64_t exchange, std::string head, std::optional<std::uint64_t> length,
                            bool close)
{
    if (exchange != exchange_ || state_ != State::AwaitingResponse)
    {
        return false;
    }
    keepAlive_ = keepAlive_ && !close;
    // A handler that answers without reading the body makes the client's
    // "100-continue" moot; the connection closes after the answer.
    expectContinue_ = false;
    if (!length)
    {
        state_ = State::Streaming;
    }
    else if (*length == 0)
    {
        state_ = State::ResponseQueued;
    }
    else
    {
        state_ = State::SendingResponse;
        bodyRemaining_ = *length;
    }
    queued_.push_back({std::move(head), {}, {}});
    return true;
}

bool HttpSession::QueueBody(std::uint64_t exchange, PendingWrite& write)
{
    bool const accepted = exchange == exchange_ && (state_ == State::SendingResponse ||
                                                    state_ == State::Streaming || state_ == State::ResponseQueued);
    if (!accepted)
    {
        std::vector<PendingWrite> failed;
        failed.push_back(std::move(write));
        FailWrites(failed, std::make_error_code(std::errc::operation_canceled));
        return false;
    }
    if (state_ == State::SendingResponse)
    {
        bodyRemaining_ -= std::min<std::uint64_t>(bodyRemaining_, write.Bytes().size());
        if (bodyRemaining_ == 0)
        {
            state_ = State::ResponseQueued;
        }
    }
    queued_.push_back(std::move(write));
    return true;
}

void HttpSession::SendHead(std::uint64_t exchange, std::string head, std::optional<std::uint64_t> length,
                           bool close)
{
    if (QueueHead(exchange, std::move(head), length, close))
    {
        Flush();
        if (state_ == State::Streaming)
        {
            DiscardInput();
        }
    }
}

void HttpSession::SendBody(std::uint64_t exchange, PendingWrite write)
{
    if (QueueBody(exchange, write))
    {
        Flush();
    }
}

void HttpSession::SendHeadAndBody(std::uint64_t exchange, std::string head, std::uint64_t length, bool close,
                                  PendingWrite write)
{
    QueueHead(exchange, std::move(head), length, close);
    QueueBody(exchange, write);
    Flush();
}

void HttpSession::Flush()
{
    if (Writing() || queued_.empty() || state_ == State::Closed)
    {
        return;
    }
    std::swap(inFlight_, queued_);
    buffers_.clear();
    std::size_t total = 0;
    for (auto const& write : inFlight_)
    {
        auto const bytes = write.Bytes();
        if (!bytes.empty())
        {
            buffers_.emplace_back(bytes.data(), bytes.size());
            total += bytes.size();
        }
    }
    // Most writes fit the socket's buffer: written at once, they leave now
    // and complete without a trip through the I/O loop. The rest, if any,
    // goes out asynchronously.
    // A single buffer (an event stream's frame, most often) goes out with
    // send(), which the kernel takes more cheaply than sendmsg() with a
    // vector.
    beast::error_code ec;
    auto const written = total == 0          ? 0
                         : buffers_.size() == 1 ? socket_.write_some(buffers_.front(), ec)
                                                : socket_.write_some(buffers_, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
    {
        ec = {};
    }
    if (ec || written == total)
    {
        OnWritten(ec);
        return;
    }
    beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers_);
    rest.consume(written);
    asio::async_write(socket_, rest,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWritten(ec); });
}

void HttpSession::OnWritten(beast::error_code ec)
{
    // One hand-off to the pool for all completions of this write; the
    // vector keeps its capacity for the next. Success needs no conversion
    // of the code.
    FailWrites(inFlight_, ec ? std::error_code(ec) : std::error_code());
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
    core_->PostWriteCompletions(writes, ec);
}

void HttpSession::FailRead(IHttpConnection::ReadCallback callback, std::shared_ptr<HttpExchange> owner,
                           std::error_code const& ec)
{
    core_->PostCompletion([callback = std::move(callback), owner = std::move(owner), ec] {
        owner->Guard("read completion", [&] { callback({}, ec, 0); });
    });
}

void HttpSession::AfterWrites()
{
    if (state_ != State::ResponseQueued)
    {
        return;
    }
    if (keepAlive_ && input_ == Input::None && parser_->is_done())
    {
        AwaitRequest();
        return;
    }
    if (input_ == Input::Discard)
    {
        // A stream that was let go: its client's input has been read all
        // along, nothing is left to drain.
        Close();
        return;
    }
    // The request body was not read to its end (or the client or the
    // response asked for it): the next request cannot be found.
    ShutdownGracefully();
}

void HttpSession::ReadBody(std::uint64_t exchange, IHttpConnection::ReadCallback callback,
                           std::shared_ptr<HttpExchange> owner)
{
    if (Ended() || exchange != exchange_)
    {
        FailRead(std::move(callback), std::move(owner), std::make_error_code(std::errc::operation_canceled));
        return;
    }
    if (input_ == Input::Body)
    {
        FailRead(std::move(callback), std::move(owner), std::make_error_code(std::errc::operation_in_progress));
        return;
    }
    if (parser_->is_done())
    {
        if (state_ == State::Streaming && !streamRead_)
        {
            // Completes when the client hangs up (Close).
            streamRead_ = StreamRead{std::move(callback), std::move(owner)};
            return;
        }
        FailRead(std::move(callback), std::move(owner), beast::error_code(asio::error::eof));
        return;
    }
    if (expectContinue_)
    {
        expectContinue_ = false;
        if (state_ == State::AwaitingResponse)
        {
            queued_.push_back({"HTTP/1.1 100 Continue\r\n\r\n", {}, {}});
            Flush();
            if (state_ == State::Closed)
            {
                FailRead(std::move(callback), std::move(owner), beast::error_code(asio::error::operation_aborted));
                return;
            }
        }
    }
    input_ = Input::Body;
    auto const remaining = parser_->content_length_remaining();
    readChunk_.resize(remaining && *remaining > 0 ? std::min<std::uint64_t>(*remaining, kReadChunk) : kReadChunk);
    auto& body = parser_->get().body();
    body.data = readChunk_.data();
    body.size = readChunk_.size();
    body.more = true;
    SetDeadline(core_->options.bodyTimeout);
    http::async_read_some(socket_, buffer_, *parser_,
                          [self = shared_from_this(), callback = std::move(callback),
                           owner = std::move(owner)](beast::error_code ec, std::size_t) mutable {
                              self->OnBodyRead(ec, std::move(callback), std::move(owner));
                          });
}

void HttpSession::SkipArrivedBody(std::uint64_t exchange)
{
    if (Ended() || exchange != exchange_ || input_ != Input::None || parser_->is_done())
    {
        return;
    }
    // The body is whole in the buffer (ArrivedBody), so one pass of the
    // parser ends the request.
    auto const remaining = parser_->content_length_remaining();
    readChunk_.resize(remaining ? static_cast<std::size_t>(*remaining) : 0);
    auto& body = parser_->get().body();
    body.data = readChunk_.data();
    body.size = readChunk_.size();
    body.more = true;
    beast::error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    readChunk_.clear();
    if (!parser_->is_done())
    {
        Close();
        return;
    }
    if (state_ == State::Streaming)
    {
        DiscardInput();
    }
    if (!Writing() && queued_.empty())
    {
        AfterWrites();
    }
}

void HttpSession::OnBodyRead(beast::error_code ec, IHttpConnection::ReadCallback callback,
                             std::shared_ptr<HttpExchange> owner)
{
    input_ = Input::None;
    bool const closed = state_ == State::Closed;
    ClearDeadline();
    if (ec == http::error::need_buffer)
    {
        ec = {};
    }
    std::size_t const count = closed ? 0 : readChunk_.size() - parser_->get().body().size;
    if (closed && !ec)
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
    core_->PostCompletion([bytes = std::move(bytes), delivered, callback = std::move(callback),
                           owner = std::move(owner)] {
        owner->Guard("read completion", [&] { callback(bytes, delivered, bytes.size()); });
    });
    if (closed)
    {
        return;
    }
    if (ec)
    {
        // The client went away in the middle of its body, or stalled.
        Close();
        return;
    }
    if (state_ == State::Streaming && parser_->is_done())
    {
        DiscardInput();
    }
    if (!Writing() && queued_.empty())
    {
        AfterWrites();
    }
}

void HttpSession::DiscardInput()
{
    // A stream only once the request is read to its end: until then the
    // socket's input belongs to the body read.
    bool const wanted = state_ == State::Closing || (state_ == State::Streaming && parser_->is_done());
    if (!wanted || input_ != Input::None)
    {
        return;
    }
    // Whatever followed the request can never be answered on this
    // connection.
    buffer_.consume(buffer_.size());
    input_ = Input::Discard;
    socket_.async_read_some(buffer_.prepare(kDiscardChunk),
                            [self = shared_from_this()](beast::error_code ec, std::size_t count) {
                                self->OnDiscarded(ec, count);
                            });
}

void HttpSession::OnDiscarded(beast::error_code ec, std::size_t count)
{
    input_ = Input::None;
    if (state_ != State::Streaming && state_ != State::Closing)
    {
        return;
    }
    if (ec)
    {
        // The client has gone (or the linger time is over): close now, so
        // that a stream ends at once.
        Close();
        return;
    }
    if (state_ == State::Closing)
    {
        drained_ += count;
        if (drained_ > kDrainLimit)
        {
            Close();
            return;
        }
    }
    DiscardInput();
}

void HttpSession::Release(std::uint64_t exchange)
{
    if (Ended() || exchange != exchange_)
    {
        return;
    }
    state_ = State::ResponseQueued;
    keepAlive_ = false;
    if (!Writing() && queued_.empty())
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
    if (input_ == Input::Body)
    {
        Close();
        return;
    }
    state_ = State::Closing;
    beast::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec)
    {
        Close();
        return;
    }
    SetDeadline(kLingerTime);
    DiscardInput();
}

void HttpSession::Close()
{
    if (state_ == State::Closed)
    {
        return;
    }
    if (idleEntry_)
    {
        core_->idle.erase(*idleEntry_);
        idleEntry_.reset();
    }
    state_ = State::Closed;
    core_->openConnections.fetch_sub(1, std::memory_order_relaxed);
    ClearDeadline();
    beast::error_code ec;
    socket_.close(ec);
    FailWrites(queued_, beast::error_code(asio::error::operation_aborted));
    // Taken out first: completing it may release the last owner of whatever
    // holds this session.
    auto streamRead = std::move(streamRead_);
    streamRead_.reset();
    if (streamRead)
    {
        FailRead(std::move(streamRead->callback), std::move(streamRead->owner),
                 beast::error_code(asio::error::eof));
    }
}

void HttpSession::SetDeadline(std::chrono::milliseconds timeout)
{
    deadline_ = std::chrono::steady_clock::now() + timeout;
}

void HttpSession::ClearDeadline()
{
    deadline_ = kNoDeadline;
}

void HttpSession::CloseIfOverdue(std::chrono::steady_clock::time_point now)
{
    if (deadline_ <= now)
    {
        Close();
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
