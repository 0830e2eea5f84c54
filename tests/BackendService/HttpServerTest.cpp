/*
 * Runs HttpServer on a free loopback port against real blocking client sockets and checks what
 * arrives byte for byte: the request record, keep-alive and pipelining, bodies in pieces or
 * together with their heads, refused heads, header checks, answers to failing handlers, which
 * threads run handlers and write completions, work handed to a sleeping server, deadlines, a
 * teardown race and the connection cap. ServerFixture starts the server and runs its I/O context
 * on a thread of its own, recording that thread's ID so tests can tell where code ran; TearDown
 * stops, joins and only then destroys it. Client wraps one socket with a 5 s receive time-out and
 * keeps bytes read past one response in pending_, so pipelined answers are not lost between reads.
 */
#include <BackendService/HttpServer.h>

#include <BackendService/HttpServiceAsyncRequestHandler.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace Common
{
namespace
{
using namespace std::chrono_literals;

// A blocking client socket on 127.0.0.1 with a receive time-out.
class Client
{
public:
    // The 5 s receive time-out bounds every read; TCP_NODELAY sends each small piece at once,
    // which the tests that send bodies in pieces or byte by byte rely on.
    explicit Client(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only recorded, not asserted; Connected() reports it.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Client() { ::close(fd_); }

    bool Connected() const { return connected_; }

    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which would end the test process.
    void Send(std::string const& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Sends nothing more once the peer has closed.
    bool SendByte(char byte) { return ::send(fd_, &byte, 1, MSG_NOSIGNAL) == 1; }

    // Reads until the peer closes; false when the receive time-out comes
    // first.
    bool AwaitClose(std::string& received)
    {
        char buffer[4096];
        for (;;)
        {
            auto const n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n > 0)
            {
                received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // On the time-out recv returns -1 with EAGAIN or EWOULDBLOCK, giving false; end of
            // stream or a reset gives true.
            return n == 0 || errno == ECONNRESET;
        }
    }

    // What has arrived: left over from a response read, or one receive.
    std::string ReadSome()
    {
        if (!pending_.empty())
        {
            // Bytes left over by ReadResponse are returned first, whole, and cleared.
            return std::exchange(pending_, {});
        }
        char buffer[4096];
        auto const n = ::recv(fd_, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    // Everything until the peer closes (or the time-out).
    std::string ReadAll()
    {
        // Reads only the socket; bytes kept in pending_ by ReadResponse are not included.
        std::string all;
        char buffer[4096];
        for (;;)
        {
            auto const n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0)
            {
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // One response: its head and a body of the announced length.
    std::string ReadResponse()
    {
        for (;;)
        {
            // The head ends at the first blank line, and Content-Length is looked for only inside
            // it, so the header of a later response already in the buffer is not taken; the match
            // is case-sensitive, and a head without that exact spelling counts as having no body.
            auto const end = pending_.find("\r\n\r\n");
            if (end != std::string::npos)
            {
                std::size_t length = 0;
                auto const at = pending_.find("Content-Length: ");
                if (at != std::string::npos && at < end)
                {
                    length = std::stoul(pending_.substr(at + 16));
                }
                // Example: "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst" has end 34, so the
                // response is 34 + 4 + 5 = 43 bytes; anything past that stays in pending_ for the
                // next call.
                if (pending_.size() >= end + 4 + length)
                {
                    auto response = pending_.substr(0, end + 4 + length);
                    pending_.erase(0, end + 4 + length);
                    return response;
                }
            }
            char buffer[4096];
            auto const n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0)
            {
                // On close or time-out the partial bytes come back, and stay in pending_ as well.
                return pending_;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// A server on a free loopback port whose I/O context runs on a thread of its
// own, playing the part of the program's main thread.
class ServerFixture : public ::testing::Test
{
protected:
    void Serve(HttpServer::RequestCallback callback, std::uint64_t bodyLimit = 1024)
    {
        HttpServerOptions options;
        options.bodyLimit = bodyLimit;
        ServeWith(options, std::move(callback));
    }

    // Address and port are forced to loopback and a free port whatever the options say; Listen
    // runs before the thread starts, so port_ is valid when this returns.
    void ServeWith(HttpServerOptions options, HttpServer::RequestCallback callback)
    {
        options.address = "127.0.0.1";
        options.port = "0";
        server_ = std::make_unique<HttpServer>(options, std::move(callback));
        server_->Listen();
        port_ = server_->Port();
        io_ = std::thread([this] {
            // Recorded on the I/O thread itself, so tests can check that handlers and completions
            // run elsewhere; atomic because the test thread reads it.
            ioThread_ = std::this_thread::get_id();
            server_->Run();
        });
    }

    // Stop makes Run return, so the join ends; the server is destroyed only after its thread has
    // left it. Tests that never served skip all of this.
    void TearDown() override
    {
        if (server_)
        {
            server_->Stop();
            io_.join();
            server_.reset();
        }
    }

    std::uint16_t port_ = 0;
    std::atomic<std::thread::id> ioThread_;

private:
    std::unique_ptr<HttpServer> server_;
    std::thread io_;
};

// What the server answers for a handler that failed before its head went out.
std::string const kServerError =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Answers with the request body it read, as JSON.
class EchoHandler : public HttpServiceAsyncRequestHandler
{
public:
    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;
    // Answers with requestBody_, which the tests see holding the request's body under a matching
    // Content-Length.
    void HandleRequest() override { WriteResult(0, requestBody_, {}, ErrorBody::None); }
};

void Echo(HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection)
{
    std::make_shared<EchoHandler>(request, connection)->Start();
}

void Ok(std::shared_ptr<IHttpConnection> const& connection, HttpHeaders extra = {})
{
    connection->SetStatus(200);
    // Content-Length 0 goes last, after the caller's headers, which is why the expected answers
    // list it after X-Target or Connection.
    extra.emplace_back("Content-Length", "0");
    connection->SetHeaders(extra);
}

TEST_F(ServerFixture, RequestRecordAndThreads)
{
    std::promise<std::pair<HttpRequest, std::thread::id>> seen;
    Serve([&](HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection) {
        seen.set_value({request, std::this_thread::get_id()});
        Ok(connection);
    });
    Client client(port_);
    // An HTTP/1.0 request without keep-alive: the server closes after answering, which ends
    // ReadAll; header names reach the request with their case kept.
    client.Send("PATCH /a/b?c=d HTTP/1.0\r\nHost: x\r\nX-Upper: V\r\nx-lower: v\r\n\r\n");
    EXPECT_EQ(client.ReadAll(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto const [request, thread] = seen.get_future().get();
    EXPECT_EQ(request.method, "PATCH");
    EXPECT_EQ(request.destination, "/a/b?c=d");
    EXPECT_EQ(request.source, "127.0.0.1");
    EXPECT_NE(request.source_port, 0);
    EXPECT_EQ(request.http_version_major, 1);
    EXPECT_EQ(request.http_version_minor, 0);
    EXPECT_EQ(request.headers,
              (HttpHeaders{{"Host", "x"}, {"X-Upper", "V"}, {"x-lower", "v"}}));
    // The handler ran on a thread other than the I/O thread.
    EXPECT_NE(thread, ioThread_.load());
}

TEST_F(ServerFixture, KeepsAliveAndTakesPipelinedRequestsInOrder)
{
    Serve([](HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection) {
        Ok(connection, {{"X-Target", request.destination}});
    });
    Client client(port_);
    // Two requests in one send; the answers come in order, and ReadResponse keeps the second in
    // pending_ while returning the first.
    client.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nX-Target: /1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nX-Target: /2\r\nContent-Length: 0\r\n\r\n");
    // "Connection: close" ends the connection after this answer, so ReadAll returns.
    client.Send("GET /3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.ReadAll(), "HTTP/1.1 200 OK\r\nX-Target: /3\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ServerFixture, ReadsBodiesSentInPieces)
{
    Serve(Echo);
    Client client(port_);
    // A header name in capitals is still taken as the length; the 11 body bytes arrive as 3, 4 and
    // 4 with 50 ms between.
    client.Send("POST /x HTTP/1.1\r\nHost: x\r\nCONTENT-LENGTH: 11\r\n\r\nhel");
    std::this_thread::sleep_for(50ms);
    client.Send("lo w");
    std::this_thread::sleep_for(50ms);
    client.Send("orld");
    auto const response = client.ReadResponse();
    EXPECT_NE(response.find("Content-Length: 11\r\n\r\nhello world"), std::string::npos) << response;
    // The connection stays usable for the next request.
    client.Send("PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_NE(client.ReadResponse().find("\r\n\r\nok"), std::string::npos);
}

TEST_F(ServerFixture, BodiesThatCameWithTheirHeadsAreReadAndTheConnectionKept)
{
    Serve(Echo);
    Client client(port_);
    // Two requests with their bodies in one send, as a client of small
    // writes sends them.
    client.Send("PUT /1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nfirst"
                "PUT /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nsecond");
    auto const first = client.ReadResponse();
    EXPECT_NE(first.find("Content-Length: 5\r\n\r\nfirst"), std::string::npos) << first;
    auto const second = client.ReadResponse();
    EXPECT_NE(second.find("Content-Length: 6\r\n\r\nsecond"), std::string::npos) << second;
    client.Send("GET /3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto const third = client.ReadAll();
    EXPECT_EQ(third.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << third;
}

// A body that came whole with its head is handed over within the Read, on
// the handler's thread; a completion that throws there is answered as a
// handler that throws.
TEST_F(ServerFixture, ABodyThatCameWithItsHeadIsDeliveredWithinTheRead)
{
    Serve([](HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection) {
        // Set inside the completion, so it is true here only if Read ran the completion before
        // returning; otherwise the handler closes the connection and the expected answers never
        // come.
        auto const delivered = std::make_shared<std::atomic<bool>>(false);
        connection->Read([delivered, connection, target = request.destination](
                             std::string_view bytes, std::error_code const& error, std::size_t) {
            *delivered = true;
            if (error || target == "/throw")
            {
                throw std::runtime_error("read completion failed");
            }
            connection->SetStatus(200);
            connection->SetHeaders({{"Content-Length", std::to_string(bytes.size())}});
            connection->Write(bytes, {});
        });
        if (!*delivered)
        {
            connection->Close();
        }
    });
    {
        Client client(port_);
        client.Send("PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nfirst");
        EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
        client.Send("PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nsecond");
        EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    }
    Client client(port_);
    client.Send("PUT /throw HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
    // Sent alone on a fresh connection: the answer is the 500 and then the close.
    EXPECT_EQ(client.ReadAll(), kServerError);
}

TEST_F(ServerFixture, AnAnswerThatLeavesTheBodyUnreadIsTheConnectionsLast)
{
    Serve([](HttpRequest const&, std::shared_ptr<IHttpConnection> const& connection) { Ok(connection); });
    Client client(port_);
    // The body came with the head, but the handler never asked for it: the
    // next request cannot be told from it.
    client.Send("PUT /1 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok"
                "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
    // Only the first answer arrives before the server closes; the pipelined GET is never answered.
    EXPECT_EQ(client.ReadAll(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ServerFixture, ChunkedRequestWithoutLengthIsAnsweredAndClosed)
{
    Serve(Echo);
    Client client(port_);
    // A chunked body without Content-Length: Echo answers with Content-Length 0 and the server
    // closes the connection after that answer.
    client.Send("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    auto const response = client.ReadAll();
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("Content-Length: 0\r\n\r\n"), std::string::npos);
}

TEST_F(ServerFixture, RefusesBadHeadsItself)
{
    std::atomic<int> dispatched{0};
    Serve(
        [&](HttpRequest const&, std::shared_ptr<IHttpConnection> const& connection) {
            ++dispatched;
            Ok(connection);
        },
        1000);
    struct Case
    {
        char const* length;
        char const* status;
    };
    // A length above the limit is 413; one with trailing letters, a sign, or 23 digits, more than
    // a 64-bit count can hold, is 400; each comes with Connection: close and no handler call.
    for (auto const& c : {Case{"1001", "413 Payload Too Large"}, Case{"12abc", "400 Bad Request"},
                          Case{"-5", "400 Bad Request"},
                          Case{"99999999999999999999999", "400 Bad Request"}})
    {
        SCOPED_TRACE(c.length);
        Client client(port_);
        client.Send(std::string("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: ") + c.length +
                    "\r\n\r\n");
        EXPECT_EQ(client.ReadAll(), std::string("HTTP/1.1 ") + c.status +
                                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    EXPECT_EQ(dispatched, 0);
    Client client(port_);
    // A length of exactly the limit is taken and dispatched; no body is sent, and Ok answers
    // without reading one.
    client.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ServerFixture, HeaderListsGoOutInOrderAndAreCheckedAsOne)
{
    HttpHeaders const first{{"X-First", "1"}, {"Content-Length", "0"}};
    Serve([&first](HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection) {
        connection->SetStatus(200);
        if (request.destination == "/both")
        {
            // Both lists go out as one head, the first list and then the second, each in its own
            // order.
            connection->SetHeaderLists(first, {{"X-Then", "2"}});
        }
        else if (request.destination == "/inject")
        {
            connection->SetHeaderLists({{"X-Name", "a\r\nSet-Cookie: b"}}, {{"Content-Length", "0"}});
        }
        else if (request.destination == "/lengths")
        {
            connection->SetHeaderLists(first, {{"Content-Length", "3"}});
        }
    });
    {
        Client client(port_);
        client.Send("GET /both HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nX-First: 1\r\nContent-Length: 0\r\nX-Then: 2\r\n\r\n");
    }
    // A CRLF inside a value in the first list fails the whole head, and so does a Content-Length
    // in the second list that disagrees with the first; both end in kServerError.
    for (char const* target : {"/inject", "/lengths"})
    {
        SCOPED_TRACE(target);
        Client client(port_);
        client.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.ReadAll(), kServerError);
    }
}

TEST_F(ServerFixture, HandlerFailuresAreAnswered500AndServingGoesOn)
{
    Serve([](HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection) {
        if (request.destination == "/throw")
        {
            throw std::runtime_error("boom");
        }
        if (request.destination == "/inject")
        {
            // The header with CRLF is refused; the handler then goes on to Ok, yet the answer is
            // still kServerError.
            connection->SetHeaders({{"X-Name", "a\r\nSet-Cookie: b"}});
        }
        if (request.destination == "/drop")
        {
            // Returns having set nothing at all.
            return;
        }
        if (request.destination == "/head-only")
        {
            connection->SetStatus(200);
            connection->SetHeaders({{"Content-Length", "10"}});
            return;
        }
        if (request.destination == "/partial")
        {
            connection->SetStatus(200);
            connection->SetHeaders({{"Content-Length", "10"}});
            connection->Write("abc", {});
            // Throws after the head and 3 of the 10 announced body bytes are written.
            throw std::runtime_error("half way");
        }
        Ok(connection);
    });
    for (char const* target : {"/throw", "/inject"})
    {
        SCOPED_TRACE(target);
        Client client(port_);
        client.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.ReadAll(), kServerError);
    }
    {
        // Dropped without an answer: the connection closes.
        Client client(port_);
        client.Send("GET /drop HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.ReadAll(), "");
    }
    {
        // Part of the answer went out: the failure closes the connection.
        Client client(port_);
        client.Send("GET /partial HTTP/1.1\r\nHost: x\r\n\r\nGET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
        // The head and three of the ten promised bytes, then the close; the pipelined /ok is never
        // answered.
        EXPECT_EQ(client.ReadAll(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    }
    {
        // The head waits for the body, but goes out when none comes.
        Client client(port_);
        client.Send("GET /head-only HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.ReadAll(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    }
    Client client(port_);
    client.Send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
    // A new connection is still served after all those failures.
    EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ServerFixture, FourSlowRequestsRunInParallelAndAFifthIsNotLost)
{
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    Serve([&](HttpRequest const&, std::shared_ptr<IHttpConnection> const& connection) {
        // running counts handlers inside; most is raised to the highest count seen by a
        // compare-and-swap loop that retries while another thread changed it and this count is
        // still higher.
        int const now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now))
        {
        }
        // 400 ms holds each handler long enough that all five requests overlap.
        std::this_thread::sleep_for(400ms);
        --running;
        Ok(connection, {{"Connection", "close"}});
    });
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 5; ++i)
    {
        answers.push_back(std::async(std::launch::async, [this] {
            Client client(port_);
            client.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
            return client.ReadAll();
        }));
    }
    for (auto& answer : answers)
    {
        EXPECT_EQ(answer.get(),
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }
    // With the default options at most four handlers ran at once; the fifth waited and was still
    // answered, as the loop above checks.
    EXPECT_EQ(most, 4);
}

TEST_F(ServerFixture, WritesFromAnyThreadCompleteOnThePoolNeverInline)
{
    // The connection is handed out of the handler so that writes can come later from another
    // thread.
    std::promise<std::shared_ptr<IHttpConnection>> stream;
    Serve([&](HttpRequest const&, std::shared_ptr<IHttpConnection> const& connection) {
        connection->SetStatus(200);
        // No Content-Length, so the body stays open-ended.
        connection->SetHeaders({{"Content-Type", "text/event-stream"}});
        stream.set_value(connection);
    });
    Client client(port_);
    client.Send("GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
    auto connection = stream.get_future().get();

    std::mutex lock;
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    int done = 0;
    std::vector<std::thread::id> completionThreads;
    std::thread writer([&] {
        for (int i = 0; i < 3; ++i)
        {
            // Held across the call, as an event publisher holds its locks.
            std::lock_guard held(lock);
            connection->Write("event " + std::to_string(i) + "\n", [&](std::error_code const& ec) {
                EXPECT_FALSE(ec);
                std::lock_guard taken(lock); // would deadlock when run inline
                std::lock_guard guard(doneMutex);
                completionThreads.push_back(std::this_thread::get_id());
                ++done;
                doneChanged.notify_all();
            });
        }
    });
    auto const writerThread = writer.get_id();
    writer.join();
    {
        std::unique_lock guard(doneMutex);
        ASSERT_TRUE(doneChanged.wait_for(guard, 5s, [&] { return done == 3; }));
        for (auto const& id : completionThreads)
        {
            // Completions ran neither on the writing thread nor on the I/O thread.
            EXPECT_NE(id, writerThread);
            EXPECT_NE(id, ioThread_.load());
        }
    }
    // No length: the stream runs until its last reference is gone.
    connection.reset();
    // The head, then the three writes in the order they were made.
    EXPECT_EQ(client.ReadAll(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\nevent 0\nevent 1\nevent 2\n");
}

// Streams written from threads of their own, one event at a time as an event
// stream writes, with pauses that let the I/O thread and the pool fall
// asleep, while other clients send requests one by one: every write and every
// request must be taken up without waiting for the next one to wake the
// server.
TEST_F(ServerFixture, WorkHandedToASleepingServerIsTakenUpWithoutFurtherWork)
{
    constexpr int kStreams = 3;
    constexpr int kEvents = 200;
    constexpr int kRequesters = 2;
    constexpr int kRequests = 200;
    std::mutex streamsMutex;
    std::condition_variable streamsChanged;
    std::vector<std::shared_ptr<IHttpConnection>> streams;
    // Other paths are answered at once; "/sse" leaves an open-ended head and hands the connection
    // to the test.
    Serve([&](HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection) {
        if (request.destination != "/sse")
        {
            Ok(connection);
            return;
        }
        connection->SetStatus(200);
        connection->SetHeaders({{"Content-Type", "text/event-stream"}});
        std::lock_guard lock(streamsMutex);
        streams.push_back(connection);
        streamsChanged.notify_all();
    });
    std::vector<std::unique_ptr<Client>> streamClients;
    for (int i = 0; i < kStreams; ++i)
    {
        streamClients.push_back(std::make_unique<Client>(port_));
        streamClients.back()->Send("GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    {
        std::unique_lock lock(streamsMutex);
        // Waits up to 5 s until the handler has handed over all three streams.
        ASSERT_TRUE(streamsChanged.wait_for(lock, 5s, [&] { return streams.size() == kStreams; }));
    }

    std::atomic<int> stuckWrites{0};
    std::atomic<int> missingAnswers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreams; ++i)
    {
        // Each thread writes one event and waits up to 5 s for its completion before the next; a
        // late or failed completion counts as stuck and ends that thread.
        threads.emplace_back([&, connection = streams[static_cast<std::size_t>(i)]] {
            for (int event = 0; event < kEvents; ++event)
            {
                auto written = std::make_shared<std::promise<std::error_code>>();
                auto done = written->get_future();
                connection->Write(std::to_string(event) + "\n",
                                  [written](std::error_code const& ec) { written->set_value(ec); });
                if (done.wait_for(5s) != std::future_status::ready || done.get())
                {
                    ++stuckWrites;
                    return;
                }
                // Every fifth event waits a further 100 µs before the next write.
                if (event % 5 == 0)
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
        });
    }
    for (int i = 0; i < kRequesters; ++i)
    {
        threads.emplace_back([&] {
            // Answers arrive within the client's 5 s receive time-out.
            Client client(port_);
            for (int request = 0; request < kRequests; ++request)
            {
                client.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
                // Any answer other than the exact empty 200 counts as missing and ends that
                // requester.
                if (client.ReadResponse() != "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                {
                    ++missingAnswers;
                    return;
                }
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(stuckWrites, 0);
    EXPECT_EQ(missingAnswers, 0);

    std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    for (int event = 0; event < kEvents; ++event)
    {
        expected += std::to_string(event) + "\n";
    }
    streams.clear(); // the streams end with their last reference
    for (auto& client : streamClients)
    {
        // Each stream got its head and then 0 to 199, one per line, in order.
        EXPECT_EQ(client->ReadAll(), expected);
    }
}

TEST_F(ServerFixture, WritesAfterTheClientLeftFail)
{
    std::promise<std::shared_ptr<IHttpConnection>> stream;
    Serve([&](HttpRequest const&, std::shared_ptr<IHttpConnection> const& connection) {
        connection->SetStatus(200);
        connection->SetHeaders({{"Content-Type", "text/event-stream"}});
        stream.set_value(connection);
    });
    auto client = std::make_unique<Client>(port_);
    client->Send("GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
    auto connection = stream.get_future().get();
    // Read what was sent, so that the close is an orderly one (no reset).
    EXPECT_EQ(client->ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
    // A stream's read ends only when the server has noticed the hang-up.
    auto const hungUp = std::make_shared<std::promise<std::error_code>>();
    // The completion gets an error once the server sees the hang-up; the test waits on it before
    // writing.
    connection->Read([hungUp](std::string_view, std::error_code const& ec, std::size_t) { hungUp->set_value(ec); });
    auto noticed = hungUp->get_future();
    client.reset();
    // The server notices the hang-up by itself, so the very first write
    // fails.
    ASSERT_EQ(noticed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(noticed.get());
    std::promise<std::error_code> first;
    // The first write after the hang-up already fails.
    connection->Write("late", [&](std::error_code const& ec) { first.set_value(ec); });
    EXPECT_TRUE(first.get_future().get());

    std::promise<std::error_code> failed;
    std::atomic<bool> reported{false};
    // Each 1 KiB write starts the next from its completion until one fails; reported keeps the
    // promise from being set twice, which would throw.
    std::function<void()> writeNext = [&] {
        connection->Write(std::string(1024, 'e'), [&](std::error_code const& ec) {
            if (ec)
            {
                if (!reported.exchange(true))
                {
                    failed.set_value(ec);
                }
                return;
            }
            writeNext();
        });
    };
    writeNext();
    auto future = failed.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    writeNext = nullptr;
}

// Time-outs short enough for a test; each well apart from the others.
HttpServerOptions ShortTimeOuts()
{
    HttpServerOptions options;
    options.headTimeout = 400ms;
    options.bodyTimeout = 400ms;
    // Idle is more than twice the head and body time-outs, so the deadline test can tell which one
    // closed a connection: 850 ms earliest against 350 ms.
    options.idleTimeout = 900ms;
    return options;
}

// POSTs are echoed, so their bodies are read; every other request is answered at once without
// reading one.
void EchoBodiesAnswerTheRest(HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection)
{
    if (request.method == "POST")
    {
        Echo(request, connection);
        return;
    }
    Ok(connection);
}

// The deadline check is a timer on the I/O context. One that falls due just
// before the server stops completes with success in the teardown's last run
// of the context; armed again there, that run would never end. To make the
// race certain, the I/O thread is starved while the check falls due: it sleeps
// in the I/O loop at idle priority on the CPU of a thread that spins until the
// server is told to stop, so the check and the stop are seen together.
TEST(HttpServerTeardown, ADeadlineCheckDueAsTheServerStopsDoesNotHoldUpTheTeardown)
{
    HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = "0";
    options.headTimeout = options.bodyTimeout = options.idleTimeout = 400ms; // checked every 100 ms
    auto const checkInterval = 100ms;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        auto server = std::make_shared<HttpServer>(options, [](HttpRequest const&,
                                                              std::shared_ptr<IHttpConnection> const& connection) {
            Ok(connection);
        });
        server->Listen();
        // Taken as the time the first check falls due: one check interval from now.
        auto const due = std::chrono::steady_clock::now() + checkInterval;
        // Both the I/O thread and the spinner are pinned to the CPU this thread runs on, so while
        // the spinner runs the idle-priority I/O thread gets no time.
        int const cpu = ::sched_getcpu();
        auto pinTo = [cpu] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set);
        };
        std::thread io([&] {
            pinTo();
            // SCHED_IDLE takes priority 0, which the zeroed sched_param gives.
            sched_param idle{};
            ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
            server->Run();
        });
        // The I/O thread is asleep in the I/O loop well before the check.
        std::this_thread::sleep_for(checkInterval / 2);
        std::thread spinner([&] {
            pinTo();
            // Spins until 2 ms past the check's due time, so the check is due but not yet run when
            // Stop is called.
            while (std::chrono::steady_clock::now() < due + 2ms)
            {
            }
            server->Stop();
        });
        spinner.join();
        io.join();

        std::promise<void> tornDown;
        auto done = tornDown.get_future();
        // Destroyed on a detached thread, so a teardown that never ends fails the wait below after
        // 5 s instead of hanging the test.
        std::thread([server = std::move(server), tornDown = std::move(tornDown)]() mutable {
            server.reset();
            tornDown.set_value();
        }).detach();
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "the teardown still runs the deadline check";
    }
}

TEST_F(ServerFixture, ConnectionsThatStallAreClosedAtTheirDeadline)
{
    ServeWith(ShortTimeOuts(), EchoBodiesAnswerTheRest);
    struct Case
    {
        char const* what;
        std::string opening; // sent at once
        std::string drip;    // then one byte every 50 ms
        std::chrono::milliseconds earliest;
        std::chrono::milliseconds latest;
        std::string answer; // received before the close
    };
    // Never contains a blank line, so the head never ends; its 233 bytes at one per 50 ms would
    // take about 11.6 s, far past the 400 ms head time-out.
    std::string const neverEndingHead = "GET /x HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(200, 'a');
    std::string const ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    // Each earliest bound is 50 ms under the time-out that should apply, 850 ms for the 900 ms
    // idle one and 350 ms for the 400 ms head and body ones; 3 s is a loose latest.
    Case const cases[] = {
        {"a connection that never sends a byte is idle", "", "", 850ms, 3s, ""},
        {"a head sent byte by byte has one deadline", "", neverEndingHead, 350ms, 3s, ""},
        {"a body that stops arriving", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab", "", 350ms,
         3s, ""},
        {"a kept-alive connection between requests is idle", "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", "", 850ms, 3s,
         ok},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Client client(port_);
        auto const start = std::chrono::steady_clock::now();
        client.Send(c.opening);
        std::atomic<bool> closed{false};
        std::thread dripper([&] {
            for (char const byte : c.drip)
            {
                // Stops once the server has closed or a send fails.
                if (closed || !client.SendByte(byte))
                {
                    return;
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        std::string received;
        bool const closedByServer = client.AwaitClose(received);
        auto const elapsed = std::chrono::steady_clock::now() - start;
        // Set only after AwaitClose returns, so the dripper quits.
        closed = true;
        dripper.join();
        EXPECT_TRUE(closedByServer);
        EXPECT_GE(elapsed, c.earliest);
        EXPECT_LE(elapsed, c.latest);
        // Only the kept-alive case gets an answer before the close.
        EXPECT_EQ(received, c.answer);
    }
}

TEST_F(ServerFixture, ABodyThatKeepsComingIsReadPastTheBodyTimeOut)
{
    ServeWith(ShortTimeOuts(), EchoBodiesAnswerTheRest);
    Client client(port_);
    std::string const body = "0123456789abcdef";
    client.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // 16 pauses of 50 ms: twice the body time-out in all.
    for (char const byte : body)
    {
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(client.SendByte(byte));
    }
    auto const response = client.ReadResponse();
    // Bytes that keep arriving carry the body past the 400 ms time-out; the echo holds all 16.
    EXPECT_NE(response.find("\r\n\r\n" + body), std::string::npos) << response;
}

TEST_F(ServerFixture, AtTheCapTheConnectionIdleLongestMakesRoom)
{
    auto options = ShortTimeOuts();
    // A long idle time-out, so only the cap of two connections can close an idle one.
    options.idleTimeout = 60s;
    options.maxConnections = 2;
    ServeWith(options, EchoBodiesAnswerTheRest);
    Client oldest(port_);
    Client younger(port_);
    // A third connection at a cap of two.
    Client newcomer(port_);
    auto const start = std::chrono::steady_clock::now();
    newcomer.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomer.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The newcomer is served within a second, and the oldest idle connection is the one closed,
    // with nothing sent to it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    std::string received;
    EXPECT_TRUE(oldest.AwaitClose(received));
    EXPECT_EQ(received, "");
    // The younger connection is still open and served.
    younger.Send("GET /y HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(younger.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ServerFixture, AtTheCapWithEveryConnectionBusyANewOneIsClosedAtOnce)
{
    auto options = ShortTimeOuts();
    options.idleTimeout = 60s;
    options.maxConnections = 2;
    std::promise<std::shared_ptr<IHttpConnection>> stream;
    std::promise<void> slowStarted;
    std::promise<void> release;
    // Shared so the handler, running on a pool thread, can wait on it while the test sets it.
    auto released = release.get_future().share();
    ServeWith(options, [&](HttpRequest const& request, std::shared_ptr<IHttpConnection> const& connection) {
        if (request.destination == "/stream")
        {
            connection->SetStatus(200);
            connection->SetHeaders({{"Content-Type", "text/event-stream"}});
            stream.set_value(connection);
            return;
        }
        slowStarted.set_value();
        // Holds this request in progress until the test releases it.
        released.wait();
        Ok(connection);
    });
    // An event stream is never idle, nor is a request in progress.
    Client streamClient(port_);
    streamClient.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    auto const streamConnection = stream.get_future().get();
    EXPECT_EQ(streamClient.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
    Client slowClient(port_);
    slowClient.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    slowStarted.get_future().get();

    // Both connections are busy, so this third one is closed at once without an answer.
    Client refused(port_);
    auto const start = std::chrono::steady_clock::now();
    std::string received;
    EXPECT_TRUE(refused.AwaitClose(received));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(received, "");

    // Releasing lets the slow request finish; the stream survived the refusal and still writes.
    release.set_value();
    EXPECT_EQ(slowClient.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    std::promise<std::error_code> written;
    streamConnection->Write("still here\n", [&](std::error_code const& ec) { written.set_value(ec); });
    EXPECT_FALSE(written.get_future().get());
    EXPECT_EQ(streamClient.ReadSome(), "still here\n");
}
} // namespace
} // namespace Common
