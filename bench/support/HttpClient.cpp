#include "HttpClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <optional>
#include <stdexcept>

namespace Bench
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace
{
// The errors that mean the server closed a kept-alive connection before
// reading the request or answering it.
bool ClosedByPeer(beast::error_code const& error)
{
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == asio::error::connection_aborted;
}
} // namespace

class HttpClient::Impl
{
public:
    Impl(std::uint16_t port, std::chrono::milliseconds timeout)
        : server_(asio::ip::make_address_v4("127.0.0.1"), port), timeout_(timeout)
    {
    }

    HttpResponse Request(http::verb verb, std::string const& target, std::string const& body,
                         HttpClient::Headers const& headers)
    {
        http::request<http::string_body> request(verb, target, 11);
        request.set(http::field::host, "127.0.0.1");
        for (auto const& [name, value] : headers)
        {
            request.set(name, value);
        }
        request.keep_alive(true);
        // An empty PUT or POST still gets a JSON content type and, through prepare_payload, a
        // Content-Length of 0.
        if (!body.empty() || verb == http::verb::put || verb == http::verb::post)
        {
            request.set(http::field::content_type, "application/json");
            request.body() = body;
            request.prepare_payload();
        }
        // Taken before Exchange, which may open a new stream; only a reused connection is retried,
        // so a fresh connection the server closes throws instead of looping.
        bool const reused = stream_.has_value();
        auto error = Exchange(request);
        if (error && reused && ClosedByPeer(error))
        {
            stream_.reset();
            // The first Exchange already reset stream_ on error, so this one connects anew.
            error = Exchange(request);
        }
        if (error)
        {
            stream_.reset();
            throw std::runtime_error(std::string(http::to_string(verb)) + " " + target + ": " + error.message());
        }
        HttpResponse answer{response_.result_int(), std::move(response_.body())};
        // The server asked to close, so the next Request must open a new connection.
        if (!response_.keep_alive())
        {
            stream_.reset();
        }
        return answer;
    }

private:
    // Connects when needed, writes the request and reads the answer into
    // response_; the first error, or a timeout, ends it.
    beast::error_code Exchange(http::request<http::string_body>& request)
    {
        beast::error_code result;
        // Cleared so a reused connection's read does not append to the previous answer.
        response_ = {};
        buffer_.clear();
        // The previous run() returned once its work ran out, and a stopped context would return
        // again at once without restart().
        context_.restart();
        // Each handler records only the first error and ends the chain, so run() returns with
        // result set.
        auto read = [&result](beast::error_code const& error, std::size_t) { result = error; };
        auto write = [this, &result, read](beast::error_code const& error, std::size_t) {
            if (error)
            {
                result = error;
                return;
            }
            stream_->expires_after(timeout_);
            http::async_read(*stream_, buffer_, response_, read);
        };
        auto send = [this, &request, write] {
            stream_->expires_after(timeout_);
            http::async_write(*stream_, request, write);
        };
        if (stream_)
        {
            send();
        }
        else
        {
            stream_.emplace(context_);
            stream_->expires_after(timeout_);
            stream_->async_connect(server_, [&result, send](beast::error_code const& error) {
                if (error)
                {
                    result = error;
                    return;
                }
                send();
            });
        }
        // Returns after the read completes or any step fails; an expired step surfaces here as an
        // error.
        context_.run();
        if (result)
        {
            // A connection that failed mid-exchange may hold partial data, so it is never reused.
            stream_.reset();
        }
        return result;
    }

    asio::io_context context_;
    tcp::endpoint const server_;
    std::chrono::milliseconds const timeout_;
    std::optional<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    http::response<http::string_body> response_;
};

HttpClient::HttpClient(std::uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>(port, timeout))
{
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::Request(boost::beast::http::verb verb, std::string const& target, std::string const& body,
                                 Headers const& headers)
{
    return impl_->Request(verb, target, body, headers);
}
} // namespace Bench
