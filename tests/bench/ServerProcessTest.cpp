#include "ServerProcess.h"

#include "HttpClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

// The bench support around the real server program: started from its
// template in a home of its own, answering HTTP, logging there, and gone with
// its home after the destructor; and the HTTP client's own recovery from a
// connection the server closed, and its timeout.
namespace
{
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::beast::http::verb;

std::string const Program = TOLVO_BIN_DIR "/TolvoBackendService";

TEST(ServerProcessTest, StartsTheProgramAndRemovesItsHomeAfterStopping)
{
    std::string home;
    pid_t pid = -1;
    {
        Bench::ServerProcess server(Program);
        home = server.Home();
        pid = server.Pid();
        EXPECT_NE(server.Port(), 0);
        EXPECT_GT(server.ResidentBytes(), 0u);
        EXPECT_GT(server.Threads(), 1u); // the I/O thread and the pool's at least
        Bench::HttpClient client(server.Port());
        auto const version = client.Request(verb::get, "/api/version");
        EXPECT_EQ(version.status, 200u);
        EXPECT_NE(version.body.find("build_version"), std::string::npos) << version.body;
        auto const loaded = "Load Project Template: '" + home + "/template.xml'";
        EXPECT_TRUE(server.WaitForLog(
            [&loaded](std::string const& log) { return log.find(loaded) != std::string::npos; },
            std::chrono::seconds(10)))
            << server.LogText();
    }
    EXPECT_FALSE(std::filesystem::exists(home));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

struct FailingProgram
{
    char const* program;
    char const* reported; // part of the exception's text
};

FailingProgram const FailingPrograms[] = {
    {"/nonexistent/TolvoBackendService", "cannot start"},
    // Prints its arguments, not the start line, and ends.
    {"/bin/echo", "127.0.0.1 -x "},
};

TEST(ServerProcessTest, ReportsAProgramThatNeverStarted)
{
    for (auto const& row : FailingPrograms)
    {
        SCOPED_TRACE(row.program);
        try
        {
            Bench::ServerProcess server(row.program);
            ADD_FAILURE() << "started";
        }
        catch (std::runtime_error const& error)
        {
            EXPECT_NE(std::string(error.what()).find(row.reported), std::string::npos) << error.what();
        }
    }
}

// Answers one request per connection and closes it, though the answer does
// not say so: what a server does that drops an idle kept-alive connection.
class OneAnswerPerConnection
{
public:
    explicit OneAnswerPerConnection(bool answers) : answers_(answers)
    {
        thread_ = std::thread([this] { Serve(); });
    }

    // A connection of its own wakes the accepting thread to end.
    ~OneAnswerPerConnection()
    {
        stopping_ = true;
        try
        {
            tcp::socket wake(context_);
            wake.connect(acceptor_.local_endpoint());
        }
        catch (...)
        {
        }
        thread_.join();
    }

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    int Connections() const { return connections_; }

private:
    void Serve()
    {
        try
        {
            for (;;)
            {
                tcp::socket socket(context_);
                acceptor_.accept(socket);
                if (stopping_)
                {
                    return;
                }
                ++connections_;
                asio::streambuf request;
                asio::read_until(socket, request, "\r\n\r\n");
                if (!answers_)
                {
                    held_.push_back(std::move(socket));
                    continue;
                }
                asio::write(socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")));
            }
        }
        catch (...)
        {
            // A client that left early: nothing more to serve.
        }
    }

    bool const answers_;
    asio::io_context context_;
    tcp::acceptor acceptor_{context_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::vector<tcp::socket> held_;
    std::thread thread_;
};

TEST(HttpClientTest, SendsAgainOnANewConnectionWhenTheServerClosedTheKeptOne)
{
    OneAnswerPerConnection server(true);
    Bench::HttpClient kept(server.Port());
    for (int request = 0; request < 3; ++request)
    {
        SCOPED_TRACE(request);
        auto const answer = kept.Request(verb::get, "/");
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, "ok");
    }
    EXPECT_EQ(server.Connections(), 3);
}

TEST(HttpClientTest, GivesUpOnAServerThatNeverAnswers)
{
    OneAnswerPerConnection server(false);
    Bench::HttpClient client(server.Port(), std::chrono::milliseconds(200));
    EXPECT_THROW(client.Request(verb::get, "/"), std::runtime_error);
}
} // namespace
