/*
 * Turns one request's response into ordered jobs for its session's I/O side. Pool threads call
 * SetStatus, SetHeaderLists, Write, Read and Close; under mutex_, each call posts a job such as
 * SendHead, SendHeadAndBody, ReadBody, CloseExchange or Abort. Headers are checked and rendered
 * here. A head with a positive Content-Length is held so the first Write carries it, and writes
 * past that length are refused. Once the core is stopped, nothing is posted. The destructor
 * releases the exchange unless the declared body was fully queued.
 */
#include "HttpExchange.h"

#include "HttpSession.h"

#include <Logger/SeverityLogger.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <utility>

namespace Common::Detail
{
namespace beast = boost::beast;
namespace http = beast::http;

namespace
{
// Any three-digit status is taken, known or not.
constexpr int kLowestStatus = 100;
constexpr int kHighestStatus = 999;

// Every response's header names are checked, a character at a time: a table
// answers each without a call.
constexpr std::array<bool, 256> kTokenChars = [] {
    // Marks the token characters: digits, letters and the fifteen listed symbols. Every other
    // byte, bytes above 127 included, is false.
    std::array<bool, 256> table{};
    auto const mark = [&table](char from, char to) {
        for (int c = from; c <= to; ++c)
        {
            table[static_cast<unsigned char>(c)] = true;
        }
    };
    mark('0', '9');
    mark('A', 'Z');
    mark('a', 'z');
    for (char const c : std::string_view("!#$%&'*+-.^_`|~"))
    {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

bool IsTokenChar(char c)
{
    // The cast keeps chars above 127 from indexing below the table.
    return kTokenChars[static_cast<unsigned char>(c)];
}

// One pass over the value (find_first_of searches its set once per
// character).
bool HoldsLineBreakOrNul(std::string const& value)
{
    // A CR or LF would end the header line early, and a NUL has no place in a header value.
    return std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view TrimBlanks(std::string_view text)
{
    // Trims only spaces and tabs; for example " 42\t" gives "42", and an empty or all-blank text
    // gives an empty view.
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
    {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
} // namespace

std::string StatusLine(unsigned status)
{
    // The reason text comes from Beast; for example, 404 gives "HTTP/1.1 404 Not Found\r\n".
    auto const reason = http::obsolete_reason(http::int_to_status(status));
    std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
    line.append(reason.data(), reason.size());
    line += "\r\n";
    return line;
}

std::string ServerAnswer(http::status status)
{
    // A whole answer without a body that also asks the client to close.
    return StatusLine(static_cast<unsigned>(status)) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

HttpExchange::HttpExchange(std::shared_ptr<HttpSession> session, std::uint64_t id,
                           std::optional<std::string> arrivedBody)
    : session_(std::move(session)), core_(session_->Core()), id_(id), arrivedBody_(std::move(arrivedBody))
{
}

HttpExchange::~HttpExchange()
{
    // Complete means the headers were sent with a Content-Length and that many bytes were queued.
    // A stream without a length, or a short body, is never complete, so the session is told to
    // release the exchange.
    bool const complete = headersSet_ && length_ && queued_ == *length_;
    auto& core = Core();
    if (complete || core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    try
    {
        // A held head is posted before the release, so the session gets it first.
        PostPendingHead();
        PostToSession([session = session_, id = id_] { session->Release(id); });
    }
    catch (...)
    {
        // Out of memory while posting: the connection stays until the client
        // closes it.
    }
}

HttpServerCore& HttpExchange::Core()
{
    return core_;
}

template <typename Job>
void HttpExchange::PostToSession(Job&& job)
{
    // After Read took an arrived body, the next job also tells the session to skip that body
    // before running; the flag is cleared so this happens once.
    if (!arrivedBodyTaken_)
    {
        core_.PostToIo(std::forward<Job>(job));
        return;
    }
    arrivedBodyTaken_ = false;
    core_.PostToIo([session = session_, id = id_, job = std::forward<Job>(job)]() mutable {
        session->SkipArrivedBody(id);
        job();
    });
}

void HttpExchange::PostPendingHead()
{
    if (!heldHead_)
    {
        return;
    }
    auto held = std::move(*heldHead_);
    heldHead_.reset();
    PostToSession([session = session_, id = id_, head = std::move(held.head), length = length_,
                   close = held.close]() mutable { session->SendHead(id, std::move(head), length, close); });
}

// Unlike the other calls, this one may throw before any lock.
void HttpExchange::SetStatus(int status)
{
    if (status < kLowestStatus || status > kHighestStatus)
    {
        throw std::invalid_argument("HTTP status out of range: " + std::to_string(status));
    }
    std::lock_guard lock(mutex_);
    if (headersSet_)
    {
        throw std::logic_error("HTTP status set after the headers were sent.");
    }
    status_ = status;
}

void HttpExchange::SetHeaders(HttpHeaders const& headers)
{
    SetHeaderLists({}, headers);
}

void HttpExchange::SetHeaderLists(HttpHeaders const& first, HttpHeaders const& then)
{
    auto const forEachHeader = [&](auto&& visit) {
        for (auto const* const headers : {&first, &then})
        {
            for (auto const& [name, value] : *headers)
            {
                visit(name, value);
            }
        }
    };
    std::optional<std::uint64_t> length;
    bool close = false;
    // Every header is checked before the lock, so a bad one throws with nothing changed or sent.
    forEachHeader([&](std::string const& name, std::string const& value) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar))
        {
            throw std::invalid_argument("Invalid HTTP header name: '" + name + "'");
        }
        if (HoldsLineBreakOrNul(value))
        {
            throw std::invalid_argument("HTTP header value with a line break: " + name);
        }
        if (beast::iequals(name, "Content-Length"))
        {
            auto const text = TrimBlanks(value);
            std::uint64_t parsed = 0;
            auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
            // " 12 " parses to 12, while "", "12a", "-1" and values past 64 bits are refused. Two
            // Content-Length headers must agree: 12 and 12 pass, but 12 and 13 throw.
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
                (length && *length != parsed))
            {
                throw std::invalid_argument("Invalid Content-Length: '" + value + "'");
            }
            length = parsed;
        }
        else if (beast::iequals(name, "Connection") && http::token_list(value).exists("close"))
        {
            close = true;
        }
    });

    std::lock_guard lock(mutex_);
    if (headersSet_)
    {
        throw std::logic_error("HTTP headers already sent.");
    }
    // Uses status_ as SetStatus left it.
    std::string head = StatusLine(static_cast<unsigned>(status_));
    // Sized first so the head is built in one allocation: each header adds ": " and CRLF (4
    // bytes), and the head ends with one more CRLF (2).
    std::size_t size = head.size() + 2;
    forEachHeader(
        [&](std::string const& name, std::string const& value) { size += name.size() + value.size() + 4; });
    head.reserve(size);
    forEachHeader([&](std::string const& name, std::string const& value) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    });
    head += "\r\n";
    // Set even when the core is stopped, so later calls see the headers as sent.
    headersSet_ = true;
    length_ = length;
    auto& core = Core();
    if (core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    // With a body to follow, the head waits for the first Write and goes out in one job with it; a
    // length of 0, or none, sends the head now.
    if (length && *length > 0)
    {
        // The first Write takes it along.
        heldHead_ = HeldHead{std::move(head), close};
        return;
    }
    PostToSession([session = session_, id = id_, head = std::move(head), length, close]() mutable {
        session->SendHead(id, std::move(head), length, close);
    });
}

void HttpExchange::CompleteWithError(WriteCallback callback, std::error_code ec)
{
    if (!callback)
    {
        return;
    }
    // The callback runs on the pool, outside mutex_, with Guard catching what it throws.
    PostToPool(Core(), [self = shared_from_this(), callback = std::move(callback), ec] {
        self->Guard("write completion", [&] { callback(ec); });
    });
}

void HttpExchange::Write(std::string_view bytes, WriteCallback callback)
{
    Send(nullptr, bytes, std::move(callback));
}

void HttpExchange::WriteShared(std::shared_ptr<std::string const> shared, std::string_view bytes,
                               WriteCallback callback)
{
    Send(std::move(shared), bytes, std::move(callback));
}

void HttpExchange::Send(std::shared_ptr<std::string const> shared, std::string_view bytes, WriteCallback callback)
{
    std::unique_lock lock(mutex_);
    if (!headersSet_)
    {
        throw std::logic_error("HTTP body written before the headers.");
    }
    // Example: with a length of 10 and 6 bytes queued, a 5-byte write passes the remaining 4, so
    // nothing is queued and it completes with message_size. The held head is still posted.
    if (length_ && bytes.size() > *length_ - queued_)
    {
        if (!Core().stopped.load(std::memory_order_relaxed))
        {
            PostPendingHead();
        }
        lock.unlock();
        CompleteWithError(std::move(callback), std::make_error_code(std::errc::message_size));
        return;
    }
    // Counted even when the core is stopped, so the destructor's completeness check still holds.
    queued_ += bytes.size();
    auto& core = Core();
    if (core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    // A shared write keeps the string alive and sends the view into it; otherwise the bytes are
    // copied. Both hold the exchange until written.
    auto write = shared ? PendingWrite(std::move(shared), bytes, std::move(callback), shared_from_this())
                        : PendingWrite(std::string(bytes), std::move(callback), shared_from_this());
    // Posted under the lock so that writes from several threads keep the
    // order in which they were accounted.
    if (heldHead_)
    {
        auto held = std::move(*heldHead_);
        heldHead_.reset();
        PostToSession([session = session_, id = id_, head = std::move(held.head), length = *length_,
                       close = held.close, write = std::move(write)]() mutable {
            session->SendHeadAndBody(id, std::move(head), length, close, std::move(write));
        });
        return;
    }
    core.PostWriteToIo(session_.get(), id_, std::move(write));
}

void HttpExchange::Read(ReadCallback callback)
{
    std::optional<std::string> arrived;
    {
        auto& core = Core();
        std::lock_guard lock(mutex_);
        if (core.stopped.load(std::memory_order_relaxed))
        {
            return;
        }
        // Any held head goes first, so the session has it before the read.
        PostPendingHead();
        // No body came with the request, so the session reads it from the connection.
        if (!arrivedBody_)
        {
            PostToSession([session = session_, id = id_, callback = std::move(callback),
                           self = shared_from_this()]() mutable {
                session->ReadBody(id, std::move(callback), std::move(self));
            });
            return;
        }
        // The session drops the body from its input with whatever this
        // exchange hands it next (its response): the connection is then kept
        // for the next request as after any body read to its end, and the
        // I/O thread is not woken for the drop alone.
        if (headersSet_)
        {
            // The response is on its way already: no later hand-off is sure
            // to come.
            core.PostToIo([session = session_, id = id_] { session->SkipArrivedBody(id); });
        }
        else
        {
            arrivedBodyTaken_ = true;
        }
        // The arrived body is handed out once; a second Read goes to the session.
        arrived = std::exchange(arrivedBody_, std::nullopt);
    }
    // The bytes are here already: the handler asking for them runs on the
    // pool, so it takes them on its own thread instead of waking another.
    Guard("read completion", [&] { callback(*arrived, {}, arrived->size()); });
}

void HttpExchange::Close()
{
    auto& core = Core();
    std::lock_guard lock(mutex_);
    if (core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    // A held head goes out before the close, so it is not lost.
    PostPendingHead();
    PostToSession([session = session_, id = id_] { session->CloseExchange(id); });
}

void HttpExchange::Fail(char const* what, char const* message) noexcept
{
    try
    {
        TOLVO_LOG(Error) << "Exception in HTTP " << what << " handling: " << message;
        std::lock_guard lock(mutex_);
        auto& core = Core();
        if (core.stopped.load(std::memory_order_relaxed))
        {
            return;
        }
        // With nothing sent yet, a bare 500 that closes the connection goes out instead. A length
        // of 0 makes the exchange count as complete, so the destructor posts no release.
        if (!headersSet_)
        {
            headersSet_ = true;
            length_ = 0;
            PostToSession([session = session_, id = id_] {
                session->SendHead(id, ServerAnswer(http::status::internal_server_error), 0, true);
            });
        }
        else
        {
            // Once headers are out, a 500 can no longer be sent, so the exchange is aborted after
            // any held head.
            PostPendingHead();
            PostToSession([session = session_, id = id_] { session->Abort(id); });
        }
    }
    catch (...)
    {
    }
}
} // namespace Common::Detail
