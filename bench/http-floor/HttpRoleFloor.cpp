// A plain Boost.Beast HTTP/1.1 server with the service's thread roles: one
// thread runs all socket I/O, each parsed request is handed to a pool of 4
// threads, which makes the answer and hands it back to the I/O thread to be
// written. It answers every request with 200, the service's four CORS headers
// and the body given on the command line (none when empty), so what it costs
// per request is what the thread roles and Beast cost, without any routing or
// JSON. Keep-alive connections, as wrk uses them.
//
//   HttpRoleFloor <port> [body] [content-type]
//
// Binds 127.0.0.1 only.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace
{
struct Answer
{
    std::string body;
    std::string contentType;
};

class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, asio::thread_pool& pool, Answer const& answer)
        : socket_(std::move(socket)), pool_(pool), answer_(answer)
    {
    }

    void Read()
    {
        request_ = {};
        http::async_read(socket_, buffer_, request_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (!error)
                             {
                                 self->HandOff();
                             }
                         });
    }

private:
    // The pool makes the answer; the I/O thread writes it.
    void HandOff()
    {
        asio::post(pool_, [self = shared_from_this()] {
            auto response = std::make_shared<http::response<http::string_body>>(http::status::ok,
                                                                                self->request_.version());
            response->set("Access-Control-Allow-Origin", "*");
            response->set("Access-Control-Allow-Methods", "OPTIONS,PUT,GET,POST,DELETE");
            response->set("Access-Control-Allow-Headers",
                          "Origin, X-Requested-With, Content-Type, Accept, Key, X-Tolvo-Event-Connection-ID");
            response->set("Access-Control-Expose-Headers", "*");
            if (!self->answer_.body.empty())
            {
                response->set(http::field::content_type, self->answer_.contentType);
                response->body() = self->answer_.body;
            }
            response->keep_alive(self->request_.keep_alive());
            response->prepare_payload();
            asio::post(self->socket_.get_executor(), [self, response] { self->Write(response); });
        });
    }

    void Write(std::shared_ptr<http::response<http::string_body>> const& response)
    {
        http::async_write(socket_, *response,
                          [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                              if (!error && response->keep_alive())
                              {
                                  self->Read();
                              }
                          });
    }

    tcp::socket socket_;
    asio::thread_pool& pool_;
    Answer const& answer_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

void Accept(tcp::acceptor& acceptor, asio::thread_pool& pool, Answer const& answer)
{
    acceptor.async_accept([&acceptor, &pool, &answer](beast::error_code error, tcp::socket socket) {
        if (!error)
        {
            socket.set_option(tcp::no_delay(true));
            std::make_shared<Session>(std::move(socket), pool, answer)->Read();
        }
        Accept(acceptor, pool, answer);
    });
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <port> [body] [content-type]\n", argv[0]);
        return 1;
    }
    try
    {
        Answer const answer{argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "application/json"};
        asio::io_context io(1);
        asio::thread_pool pool(4);
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                                 static_cast<unsigned short>(std::atoi(argv[1]))));
        Accept(acceptor, pool, answer);
        io.run();
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "HttpRoleFloor: %s\n", error.what());
        return 1;
    }
    return 0;
}
