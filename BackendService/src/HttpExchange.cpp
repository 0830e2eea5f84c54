#include "HttpSession.h"

#include <Logger/SeverityLogger.h>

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
bool IEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsTokenChar(char c)
{
    if (std::isalnum(static_cast<unsigned char>(c)))
    {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    {
        text.remove_suffix(1);
    }
    return text;
}

// True when the comma-separated value lists the token "close".
bool ListsClose(std::string_view value)
{
    while (!value.empty())
    {
        auto const comma = value.find(',');
        if (IEquals(Trim(value.substr(0, comma)), "close"))
        {
            return true;
        }
        if (comma == std::string_view::npos)
        {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}
} // namespace

// ---------------------------------------------------------------------------
// HttpExchange

HttpExchange::HttpExchange(std::shared_ptr<HttpSession> session, std::uint64_t id)
    : session_(std::move(session)), id_(id)
{
}

HttpExchange::~HttpExchange()
{
    bool const complete = headersSet_ && length_ && queued_ == *length_;
    auto& core = session_->Core();
    if (complete || core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    try
    {
        PostPendingHead();
        core.PostToIo([session = std::move(session_), id = id_] { session->Release(id); });
    }
    catch (...)
    {
        // Out of memory while posting: the connection stays until the client
        // closes it.
    }
}

void HttpExchange::PostPendingHead()
{
    if (!headPending_)
    {
        return;
    }
    headPending_ = false;
    session_->Core().PostToIo([session = session_, id = id_, head = std::move(pendingHead_),
                                     length = length_, close = pendingClose_]() mutable {
        session->SendHead(id, std::move(head), length, close);
    });
}

void HttpExchange::SetStatus(int status)
{
    if (status < 100 || status > 999)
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
    std::optional<std::uint64_t> length;
    bool close = false;
    for (auto const& [name, value] : headers)
    {
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar))
        {
            throw std::invalid_argument("Invalid HTTP header name: '" + name + "'");
        }
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        {
            throw std::invalid_argument("HTTP header value with a line break: " + name);
        }
        if (IEquals(name, "Content-Length"))
        {
            auto const text = Trim(value);
            std::uint64_t parsed = 0;
            auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
                (length && *length != parsed))
            {
                throw std::invalid_argument("Invalid Content-Length: '" + value + "'");
            }
            length = parsed;
        }
        else if (IEquals(name, "Connection") && ListsClose(value))
        {
            close = true;
        }
    }

    std::lock_guard lock(mutex_);
    if (headersSet_)
    {
        throw std::logic_error("HTTP headers already sent.");
    }
    std::string head = "HTTP/1.1 " + std::to_string(status_) + " ";
    auto const reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status_)));
    head.append(reason.data(), reason.size());
    head += "\r\n";
    for (auto const& [name, value] : headers)
    {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "\r\n";
    headersSet_ = true;
    length_ = length;
    auto& core = session_->Core();
    if (core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    if (length && *length > 0)
    {
        // The first Write takes it along.
        pendingHead_ = std::move(head);
        headPending_ = true;
        pendingClose_ = close;
        return;
    }
    core.PostToIo([session = session_, id = id_, head = std::move(head), length, close]() mutable {
        session->SendHead(id, std::move(head), length, close);
    });
}

void HttpExchange::CompleteWithError(WriteCallback callback, std::error_code ec)
{
    if (!callback)
    {
        return;
    }
    PostToPool(session_->Core(), [self = shared_from_this(), callback = std::move(callback), ec] {
        self->Guard("write completion", [&] { callback(ec); });
    });
}

void HttpExchange::Write(std::string_view bytes, WriteCallback callback)
{
    std::unique_lock lock(mutex_);
    if (!headersSet_)
    {
        throw std::logic_error("HTTP body written before the headers.");
    }
    if (length_ && bytes.size() > *length_ - queued_)
    {
        if (!session_->Core().stopped.load(std::memory_order_relaxed))
        {
            PostPendingHead();
        }
        lock.unlock();
        CompleteWithError(std::move(callback), std::make_error_code(std::errc::message_size));
        return;
    }
    queued_ += bytes.size();
    auto& core = session_->Core();
    if (core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    // Posted under the lock so that writes from several threads keep the
    // order in which they were accounted.
    if (headPending_)
    {
        headPending_ = false;
        core.PostToIo([session = session_, id = id_, head = std::move(pendingHead_),
                             length = *length_, close = pendingClose_, bytes = std::string(bytes),
                             callback = std::move(callback), self = shared_from_this()]() mutable {
            session->SendHeadAndBody(id, std::move(head), length, close, std::move(bytes),
                                     std::move(callback), std::move(self));
        });
        return;
    }
    core.PostToIo([session = session_, id = id_, bytes = std::string(bytes),
                         callback = std::move(callback), self = shared_from_this()]() mutable {
        session->SendBody(id, std::move(bytes), std::move(callback), std::move(self));
    });
}

void HttpExchange::Read(ReadCallback callback)
{
    auto& core = session_->Core();
    std::lock_guard lock(mutex_);
    if (core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    PostPendingHead();
    core.PostToIo([session = session_, id = id_, callback = std::move(callback),
                         self = shared_from_this()]() mutable {
        session->ReadBody(id, std::move(callback), std::move(self));
    });
}

void HttpExchange::Close()
{
    auto& core = session_->Core();
    std::lock_guard lock(mutex_);
    if (core.stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    PostPendingHead();
    core.PostToIo([session = session_, id = id_] { session->CloseExchange(id); });
}

void HttpExchange::Fail(char const* what, char const* message) noexcept
{
    try
    {
        TOLVO_LOG(Error) << "Exception in HTTP " << what << " handling: " << message;
        std::lock_guard lock(mutex_);
        auto& core = session_->Core();
        if (core.stopped.load(std::memory_order_relaxed))
        {
            return;
        }
        if (!headersSet_)
        {
            headersSet_ = true;
            length_ = 0;
            core.PostToIo([session = session_, id = id_] {
                session->SendHead(id, ServerAnswer(500), 0, true);
            });
        }
        else
        {
            PostPendingHead();
            core.PostToIo([session = session_, id = id_] { session->Abort(id); });
        }
    }
    catch (...)
    {
    }
}
} // namespace Common::Detail
