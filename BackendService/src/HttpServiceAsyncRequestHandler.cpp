/*
 * Answers one HTTP request asynchronously over an IHttpConnection. Start reads a POST or PUT body
 * of the announced Content-Length into requestBody_, then calls HandleRequest, which answers
 * OPTIONS with the CORS headers and anything else with 405. WriteResult turns a result code into a
 * status, picks JSON or text content headers, merges the result's own headers and writes the body
 * in pieces of kWriteChunkSize. Each pending read or write captures shared_from_this, so the
 * handler must be owned by a shared_ptr and stays alive until its last callback runs.
 */
#include <BackendService/HttpServiceAsyncRequestHandler.h>

#include <Common/ResultCodes.h>
#include <Logger/SeverityLogger.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>

namespace Common
{
namespace
{
// Result code -> HTTP status, one row per code, in code order so that a code
// is its row's index. A code without a row is answered 500 as well.
struct StatusRow
{
    // The ResultCode value of the row; it must equal the row's index in kStatusByResultCode.
    std::int32_t code;
    int status;
};

// StatusFromResultCode indexes this table directly by code instead of searching it.
constexpr std::array kStatusByResultCode{
    StatusRow{ResultCode::Done, 200},
    StatusRow{ResultCode::PreconditionFailed, 412},
    StatusRow{ResultCode::NotAllowed, 405},
    StatusRow{ResultCode::NoEventConnection, 405},
    StatusRow{ResultCode::NotFound, 404},
    StatusRow{ResultCode::Missing, 404},
    StatusRow{ResultCode::UnsupportedVersion, 404},
    StatusRow{ResultCode::BadRequest, 400},
    StatusRow{ResultCode::InternalFailure, 500},
    StatusRow{ResultCode::Busy, 503},
};
constexpr int kStatusOfOtherCodes = 500;

// Checked at compile time by the static_assert below: a row inserted out of order fails the build
// instead of giving a wrong status.
constexpr bool RowsInCodeOrder()
{
    for (std::size_t index = 0; index < kStatusByResultCode.size(); ++index)
    {
        if (kStatusByResultCode[index].code != static_cast<std::int32_t>(index))
        {
            return false;
        }
    }
    return true;
}
static_assert(RowsInCodeOrder());

constexpr std::string_view kUnableToServe = "Unable to serve request.";

// Header names compare without case; `lowerName` is lower case.
bool IsHeader(std::string const& name, std::string_view lowerName)
{
    // The size check comes first, so std::equal never reads past lowerName. Only `name` is
    // lowered, so "Content-Length" matches "content-length" but not "Content-Length".
    return name.size() == lowerName.size() &&
           std::equal(name.begin(), name.end(), lowerName.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool IsContentLength(std::string const& name)
{
    return IsHeader(name, "content-length");
}

bool IsContentType(std::string const& name)
{
    return IsHeader(name, "content-type");
}

// A "Content-Length" value: optional blanks around plain decimal digits that
// fit 64 bits; anything else is no length at all.
std::optional<std::uint64_t> ParseContentLength(std::string_view text)
{
    // Trims only spaces and tabs at both ends, e.g. " 42\t" becomes "42".
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    {
        text.remove_suffix(1);
    }
    // Rejects signs, inner blanks and any other character, e.g. "+5" or "4 2", before from_chars
    // is tried.
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](char c) { return c >= '0' && c <= '9'; }))
    {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // A value above 2^64-1, e.g. "18446744073709551616", gives result_out_of_range and so no
    // length.
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
    {
        return std::nullopt;
    }
    return value;
}
} // namespace

HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler(
    HttpRequest request, std::shared_ptr<IHttpConnection> connection)
    : connection_(std::move(connection)), request_(std::move(request))
{
}

HttpServiceAsyncRequestHandler::~HttpServiceAsyncRequestHandler() = default;

void HttpServiceAsyncRequestHandler::Start()
{
    // Only POST and PUT have their body read; for other methods any body is left unread.
    if (request_.method == "POST" || request_.method == "PUT")
    {
        ReadBody();
    }
    else
    {
        HandleRequest();
    }
}

int HttpServiceAsyncRequestHandler::StatusFromResultCode(int code)
{
    // Negative codes and codes past the table get 500: with ten rows, code 10 has no row.
    if (code < 0 || static_cast<std::size_t>(code) >= kStatusByResultCode.size())
    {
        return kStatusOfOtherCodes;
    }
    return kStatusByResultCode[static_cast<std::size_t>(code)].status;
}

HttpHeaders const& HttpServiceAsyncRequestHandler::GetCORSHeaders()
{
    // Built once on the first call and shared by every response through the returned reference.
    static HttpHeaders const headers{
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "OPTIONS,PUT,GET,POST,DELETE"},
        {"Access-Control-Allow-Headers",
         "Origin, X-Requested-With, Content-Type, Accept, Key, X-Tolvo-Event-Connection-ID"},
        {"Access-Control-Expose-Headers", "*"},
    };
    return headers;
}

HttpHeaders HttpServiceAsyncRequestHandler::MakeContentHeaders(std::string const& contentType,
                                                               std::size_t length)
{
    return {{"Content-Type", contentType}, {"Content-Length", std::to_string(length)}};
}

HttpHeaders HttpServiceAsyncRequestHandler::MakeJSONHeaders(std::size_t length)
{
    return MakeContentHeaders("application/json", length);
}

HttpHeaders HttpServiceAsyncRequestHandler::MakeTextHeaders(std::size_t length)
{
    return MakeContentHeaders("text/plain charset=UTF-8", length);
}

HttpHeaders HttpServiceAsyncRequestHandler::MakeResultHeaders(HttpHeaders const& resultHeaders)
{
    return resultHeaders;
}

void HttpServiceAsyncRequestHandler::ReadBody()
{
    // The first Content-Length header wins; later duplicates are ignored.
    auto const header = std::find_if(request_.headers.begin(), request_.headers.end(),
                                     [](HttpHeader const& h) { return IsContentLength(h.first); });
    // Without a Content-Length the request is handled with an empty requestBody_.
    if (header == request_.headers.end())
    {
        HandleRequest();
        return;
    }
    auto const length = ParseContentLength(header->second);
    if (!length)
    {
        TOLVO_LOG(Warning) << "Refused request with Content-Length '" << header->second << "'";
        // A malformed length is refused with an empty 400 answer that closes the connection;
        // HandleRequest is not called.
        connection_->SetStatus(400);
        connection_->SetHeaders({{"Content-Length", "0"}, {"Connection", "close"}});
        return;
    }
    if (*length == 0)
    {
        HandleRequest();
        return;
    }
    auto const expected = static_cast<std::size_t>(*length);
    // The capture keeps this handler alive until the connection delivers the first read.
    connection_->Read([self = shared_from_this(), expected](std::string_view bytes,
                                                            std::error_code const& error,
                                                            std::size_t count) {
        self->OnRead(bytes, error, count, expected);
    });
}

void HttpServiceAsyncRequestHandler::OnRead(std::string_view bytes, std::error_code const& error,
                                            std::size_t count, std::size_t expected)
{
    if (error)
    {
        // On a read error the partial body is dropped, and HandleRequest is never reached.
        OnReadError(error);
        return;
    }
    // Never more than announced, whatever the connection hands over.
    auto const taken = std::min({count, bytes.size(), expected});
    requestBody_.append(bytes.data(), taken);
    if (taken >= expected)
    {
        HandleRequest();
        return;
    }
    // Example: expected 100 and taken 40 leave 60 for the next read.
    auto const remaining = expected - taken;
    connection_->Read([self = shared_from_this(), remaining](std::string_view more,
                                                             std::error_code const& moreError,
                                                             std::size_t moreCount) {
        self->OnRead(more, moreError, moreCount, remaining);
    });
}

std::string_view HttpServiceAsyncRequestHandler::Body() const
{
    // A set sharedBody_ takes precedence over responseBody_ for every piece written.
    return sharedBody_ ? std::string_view(*sharedBody_) : std::string_view(responseBody_);
}

void HttpServiceAsyncRequestHandler::WriteBody()
{
    if (Body().empty())
    {
        return;
    }
    WritePiece(0);
}

void HttpServiceAsyncRequestHandler::WritePiece(std::size_t from)
{
    // A piece is at most kWriteChunkSize bytes, starting at the cumulative offset `from`.
    auto const piece = Body().substr(from, kWriteChunkSize);
    auto const total = from + piece.size();
    IHttpConnection::WriteCallback callback;
    // The last piece carries no callback unless FollowsLastWrite is true. Example: a 10-byte body
    // shorter than one chunk is written once, and OnWritten is never called.
    if (total < Body().size() || FollowsLastWrite())
    {
        callback = [self = shared_from_this(), total](std::error_code const& error) {
            self->OnWritten(error, total);
        };
    }
    if (sharedBody_)
    {
        // WriteShared is given the shared buffer along with the piece that views into it.
        connection_->WriteShared(sharedBody_, piece, std::move(callback));
        return;
    }
    connection_->Write(piece, std::move(callback));
}

void HttpServiceAsyncRequestHandler::OnWritten(std::error_code const& error, std::size_t written)
{
    if (error)
    {
        OnWriteError(error);
        return;
    }
    // `written` is the offset reached so far, not the size of the last piece.
    if (written >= Body().size())
    {
        OnWriteComplete();
        return;
    }
    WritePiece(written);
}

void HttpServiceAsyncRequestHandler::HandleRequest()
{
    if (request_.method == "OPTIONS")
    {
        connection_->SetStatus(200);
        // Preflight answer: CORS headers, an empty body and no Content-Type.
        connection_->SetHeaderLists(GetCORSHeaders(), {{"Content-Length", "0"}});
        return;
    }
    connection_->SetStatus(405);
    connection_->SetHeaders({{"Content-Type", "text/plain charset=UTF-8"},
                             {"Content-Length", std::to_string(kUnableToServe.size())},
                             {"Connection", "close"}});
    // Written without a callback, so nothing follows the 405 answer.
    connection_->Write(kUnableToServe, {});
}

void HttpServiceAsyncRequestHandler::OnReadError(std::error_code const&) {}

void HttpServiceAsyncRequestHandler::OnWriteError(std::error_code const&) {}

void HttpServiceAsyncRequestHandler::OnWriteComplete() {}

bool HttpServiceAsyncRequestHandler::FollowsLastWrite() const
{
    return false;
}

void HttpServiceAsyncRequestHandler::WriteResult(int code, std::string body,
                                                 HttpHeaders const& resultHeaders,
                                                 ErrorBody errorBody)
{
    responseBody_ = std::move(body);
    // An empty body is never written, only its headers.
    bool writeBody = !responseBody_.empty();
    int status = 200;
    HttpHeaders content;
    if (code != ResultCode::Done)
    {
        // A failed result's body is sent only with ErrorBody::Text; otherwise Content-Length 0 is
        // announced and the body is dropped.
        writeBody = writeBody && errorBody == ErrorBody::Text;
        content = MakeTextHeaders(errorBody == ErrorBody::Text ? responseBody_.size() : 0);
        status = StatusFromResultCode(code);
    }
    else
    {
        content = MakeJSONHeaders(responseBody_.size());
    }
    // A result that names its own type (a CSV export) sends it in the face's
    // place, so the answer has one "Content-Type".
    auto extra = MakeResultHeaders(resultHeaders);
    // Only the first Content-Type in the result headers is used. It replaces the face's own
    // Content-Type and is erased from `extra`, so the answer carries just one.
    auto const type = std::find_if(extra.begin(), extra.end(), [](HttpHeader const& h) { return IsContentType(h.first); });
    if (type != extra.end())
    {
        std::replace_if(content.begin(), content.end(), [](HttpHeader const& h) { return IsContentType(h.first); },
                        *type);
        extra.erase(type);
    }
    content.reserve(content.size() + extra.size());
    // The remaining result headers follow the content headers, after the CORS list.
    std::move(extra.begin(), extra.end(), std::back_inserter(content));
    connection_->SetStatus(status);
    connection_->SetHeaderLists(GetCORSHeaders(), content);
    if (writeBody)
    {
        WriteBody();
    }
}
} // namespace Common
