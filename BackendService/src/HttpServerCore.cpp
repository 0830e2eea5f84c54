#include "HttpServerCore.h"

#include "HttpSession.h"

#include <boost/asio/post.hpp>

#include <chrono>

namespace Common::Detail
{
namespace asio = boost::asio;

HttpServerCore::HttpServerCore(HttpServerOptions options_, HttpServer::RequestCallback callback_)
    : options(std::move(options_)), callback(std::move(callback_)), io(1), pool(options.threads)
{
}

void HttpServerCore::PostToIo(IoJob job)
{
    {
        std::lock_guard lock(ioJobsMutex_);
        ioJobs_.push_back(std::move(job));
        if (ioJobsPosted_)
        {
            return;
        }
        ioJobsPosted_ = true;
    }
    try
    {
        asio::post(io, [this] { RunIoJobs(); });
    }
    catch (...)
    {
        std::lock_guard lock(ioJobsMutex_);
        ioJobsPosted_ = false;
        throw;
    }
}

void HttpServerCore::RunIoJobs()
{
    {
        std::lock_guard lock(ioJobsMutex_);
        ioJobsRunning_.swap(ioJobs_);
        ioJobsPosted_ = false;
    }
    // Cleared as it goes: a job's captures (the last reference to a session,
    // say) go with it.
    struct Clear
    {
        std::vector<IoJob>& jobs;
        ~Clear() { jobs.clear(); }
    } clear{ioJobsRunning_};
    for (auto& job : ioJobsRunning_)
    {
        auto run = std::move(job);
        run();
    }
}

void RunHandlers(asio::io_context& context)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kSpinTime = std::chrono::microseconds(200);
    for (;;)
    {
        if (context.run_one() == 0)
        {
            return;
        }
        auto idleSince = Clock::now();
        while (Clock::now() - idleSince < kSpinTime)
        {
            if (context.poll_one() != 0)
            {
                idleSince = Clock::now();
            }
            else if (context.stopped())
            {
                break;
            }
        }
        if (context.stopped())
        {
            return;
        }
    }
}

void StartSession(std::shared_ptr<HttpServerCore> const& core, asio::ip::tcp::socket socket)
{
    std::make_shared<HttpSession>(core, std::move(socket))->Start();
}

void CloseSessions(HttpServerCore& core)
{
    std::vector<std::shared_ptr<HttpSession>> sessions;
    {
        std::lock_guard lock(core.sessionsMutex);
        for (auto const& weak : core.sessions)
        {
            if (auto session = weak.lock())
            {
                sessions.push_back(std::move(session));
            }
        }
    }
    for (auto const& session : sessions)
    {
        session->Close();
    }
}
} // namespace Common::Detail
