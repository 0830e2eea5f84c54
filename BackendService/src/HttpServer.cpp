/*
 * Runs the listening side of the HTTP server on the core's I/O context. Listen resolves the
 * configured address, opens and binds the acceptor, then starts the accept loop and the periodic
 * deadline check. Run drives the context on the calling thread. Each accepted socket is admitted
 * against the connection cap and handed to a new session, or else closed at once. Teardown stops
 * the context, lets the pool finish its queued work, marks the core stopped, closes every session
 * and runs the context once more.
 */
#include <BackendService/HttpServer.h>

#include "HttpServerCore.h"

#include <Logger/SeverityLogger.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <system_error>
#include <vector>

namespace Common
{
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace
{
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
}

struct HttpServer::Impl
{
    Impl(HttpServerOptions options, RequestCallback callback)
        : core(std::make_shared<Detail::HttpServerCore>(std::move(options), std::move(callback))),
          acceptor(core->io), retry(core->io), deadlines(core->io),
          deadlineCheckInterval(Detail::DeadlineCheckInterval(core->options))
    {
    }

    // Re-arms itself after each check, so the one call from Listen keeps checks going until a
    // cancelled timer or a closed acceptor ends the chain.
    void CheckDeadlines()
    {
        deadlines.expires_after(deadlineCheckInterval);
        deadlines.async_wait([this](boost::system::error_code ec) {
            // A check that fell due just before a stop completes with success
            // in the destructor's last run of the context, after the acceptor
            // is closed: armed again there, that run would never end.
            if (ec || !acceptor.is_open())
            {
                return;
            }
            Detail::CloseOverdueSessions(*core);
            CheckDeadlines();
        });
    }

    void Accept()
    {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            // Once the acceptor is closed, accepting again would keep the destructor's last run of
            // the context from ending.
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
            {
                return;
            }
            if (ec)
            {
                // Out of descriptors, for example: try again shortly instead
                // of spinning.
                TOLVO_LOG(Warning) << "HTTP accept failed: " << ec.message();
                retry.expires_after(kAcceptRetryDelay);
                retry.async_wait([this](boost::system::error_code waitError) {
                    if (!waitError)
                    {
                        Accept();
                    }
                });
                return;
            }
            // At the cap this may close the session idle longest to make room; when it refuses,
            // the socket is closed without a session, and the loop accepts again either way.
            if (core->AdmitConnection())
            {
                Detail::StartSession(core, std::move(socket));
            }
            else
            {
                boost::system::error_code closeError;
                socket.close(closeError);
            }
            Accept();
        });
    }

    std::shared_ptr<Detail::HttpServerCore> core;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    asio::steady_timer deadlines;
    std::chrono::milliseconds const deadlineCheckInterval;
};

HttpServer::HttpServer(HttpServerOptions options, RequestCallback callback)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(callback)))
{
}

HttpServer::~HttpServer()
{
    auto& core = *impl_->core;
    core.io.stop();
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    impl_->retry.cancel();
    impl_->deadlines.cancel();
    // Handlers still running finish, and so does work queued for the pool
    // (requests read before the stop included); what they post to the I/O
    // context waits.
    core.FlushToPool();
    core.pool.Join();
    // Set only after the pool has joined, so the flush above still reaches it; from here
    // PostFromIo, PostCompletion and PoolExecutor drop what they are given.
    core.stopped = true;

    Detail::CloseSessions(core);
    // Let every aborted operation finish so nothing queued keeps a session.
    core.io.restart();
    core.io.run();
}

void HttpServer::Listen()
{
    auto& core = *impl_->core;
    boost::system::error_code ec;
    tcp::resolver resolver(core.io);
    auto const endpoints = resolver.resolve(core.options.address, core.options.port,
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec)
    {
        throw std::system_error(ec, "resolve '" + core.options.address + ":" + core.options.port + "'");
    }
    if (endpoints.empty())
    {
        throw std::runtime_error("No address for '" + core.options.address + "'");
    }
    // Only the first resolved endpoint is used.
    tcp::endpoint const endpoint = *endpoints.begin();
    auto& acceptor = impl_->acceptor;
    // Closes the acceptor before throwing, so a failed Listen leaves no half-set-up acceptor
    // behind.
    auto check = [&](char const* what) {
        if (ec)
        {
            boost::system::error_code closeError;
            acceptor.close(closeError);
            throw std::system_error(ec, what);
        }
    };
    acceptor.open(endpoint.protocol(), ec);
    check("open");
    // Lets a restarted server bind while connections from an earlier one linger in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    check("set_option");
    acceptor.bind(endpoint, ec);
    check("bind");
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    check("listen");
    impl_->Accept();
    impl_->CheckDeadlines();
}

std::uint16_t HttpServer::Port() const
{
    boost::system::error_code ec;
    // On error, such as before Listen, local_endpoint yields a default endpoint, so this reads 0;
    // after Listen it is the bound port, which differs from the option when that was 0.
    return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::Run()
{
    impl_->core->io.run();
}

void HttpServer::Stop()
{
    // Only makes Run return; the acceptor, timers and sessions stay open until the destructor.
    impl_->core->io.stop();
}

std::function<void(HttpServer::PoolJob)> HttpServer::PoolExecutor() const
{
    // Holds the core weakly, so a copy kept past the server drops jobs instead of posting to a
    // destroyed pool.
    return [core = std::weak_ptr<Detail::HttpServerCore>(impl_->core)](PoolJob job) {
        if (auto const live = core.lock(); live && !live->stopped)
        {
            live->pool.Post(std::move(job));
        }
    };
}
} // namespace Common
