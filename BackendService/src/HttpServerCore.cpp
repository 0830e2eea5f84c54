#include "HttpServerCore.h"

#include "HttpExchange.h"
#include "HttpSession.h"

#include <Logger/SeverityLogger.h>

#include <boost/asio/post.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace Common::Detail
{
namespace asio = boost::asio;

namespace
{
constexpr std::size_t kMaxConnections = 4096;
// Descriptors kept for everything but HTTP connections: logs, project files,
// the device network's sockets, the extension's files.
constexpr std::size_t kDescriptorReserve = 128;
constexpr auto kRefusalWarningInterval = std::chrono::seconds(1);
constexpr auto kShortestCheckInterval = std::chrono::milliseconds(10);
constexpr auto kLongestCheckInterval = std::chrono::milliseconds(1000);

// Runs a finished write's callback, if it has one, guarded by its exchange.
void CompleteWrite(PendingWrite const& write, std::error_code const& ec)
{
    if (write.callback)
    {
        write.owner->Guard("write completion", [&] { write.callback(ec); });
    }
}
} // namespace

std::size_t DefaultMaxConnections()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    {
        return kMaxConnections;
    }
    auto const descriptors = static_cast<std::size_t>(limit.rlim_cur);
    // A limit too low for the reserve still leaves half for connections.
    auto const available =
        descriptors > 2 * kDescriptorReserve ? descriptors - kDescriptorReserve : std::max<std::size_t>(descriptors / 2, 1);
    return std::min(kMaxConnections, available);
}

HttpServerCore::HttpServerCore(HttpServerOptions options_, HttpServer::RequestCallback callback_)
    : options(std::move(options_)), callback(std::move(callback_)),
      maxConnections(std::max<std::size_t>(options.maxConnections.value_or(DefaultMaxConnections()), 1)), io(1),
      pool(options.threads)
{
}

bool HttpServerCore::AdmitConnection()
{
    if (openConnections.load(std::memory_order_relaxed) < maxConnections)
    {
        return true;
    }
    if (!idle.empty())
    {
        // Takes itself off the list.
        idle.front()->Close();
        return true;
    }
    auto const now = std::chrono::steady_clock::now();
    if (now - lastRefusalWarning_ >= kRefusalWarningInterval)
    {
        lastRefusalWarning_ = now;
        TOLVO_LOG(Warning) << "HTTP connection refused: all " << maxConnections << " connections are busy.";
    }
    return false;
}

void HttpServerCore::PostToIo(IoJob job)
{
    PostIoWork({std::move(job), nullptr, 0, {}});
}

void HttpServerCore::PostWriteToIo(HttpSession* session, std::uint64_t exchange, PendingWrite write)
{
    PostIoWork({{}, session, exchange, std::move(write)});
}

void HttpServerCore::PostIoWork(IoWork work)
{
    {
        std::lock_guard lock(ioJobsMutex_);
        ioJobs_.push_back(std::move(work));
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
    // say) go with it. The completions collected meanwhile go to the pool
    // even when a job throws.
    struct Finish
    {
        HttpServerCore& core;
        ~Finish()
        {
            core.ioJobsRunning_.clear();
            core.collectingCompletions_ = false;
            if (core.completions_.empty())
            {
                return;
            }
            auto completions = std::move(core.completions_);
            core.completions_.clear();
            try
            {
                core.PostFromIo([completions = std::move(completions)] { RunCompletions(completions); });
            }
            catch (std::exception const& error)
            {
                TOLVO_LOG(Error) << "HTTP completions dropped: " << error.what();
            }
        }
    } finish{*this};
    collectingCompletions_ = true;
    // Most work completes one write: room for them all at once.
    completions_.reserve(ioJobsRunning_.size());
    for (auto& work : ioJobsRunning_)
    {
        if (work.job)
        {
            auto run = std::move(work.job);
            run();
            continue;
        }
        // Held through the call: the exchange passed along may go within
        // it (a write without a completion), and with it the last other
        // reference to the session.
        auto const session = work.session->shared_from_this();
        session->SendBody(work.exchange, std::move(work.write));
    }
}

void HttpServerCore::PostCompletion(HttpWorkerPool::Job completion)
{
    if (stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    if (collectingCompletions_)
    {
        completions_.push_back({std::move(completion), {}, {}});
        return;
    }
    PostFromIo(std::move(completion));
}

void HttpServerCore::PostWriteCompletions(std::vector<PendingWrite>& writes, std::error_code const& ec)
{
    bool const noCallback =
        std::none_of(writes.begin(), writes.end(), [](PendingWrite const& w) { return bool(w.callback); });
    if (noCallback || stopped.load(std::memory_order_relaxed))
    {
        writes.clear();
        return;
    }
    // The bytes go along and are freed on the pool: they were allocated on
    // the thread that wrote them, and freeing them here would take that
    // thread's heap lock on the I/O thread, which is on every write's path.
    if (collectingCompletions_)
    {
        for (auto& write : writes)
        {
            completions_.push_back({{}, std::move(write), ec});
        }
        writes.clear();
        return;
    }
    // Taken out first, so that `writes` is empty even when posting fails.
    auto done = std::move(writes);
    writes.clear();
    PostFromIo([done = std::move(done), ec]() {
        for (auto const& write : done)
        {
            CompleteWrite(write, ec);
        }
    });
}

void HttpServerCore::RunCompletions(std::vector<Completion> const& completions)
{
    for (auto const& completion : completions)
    {
        if (completion.job)
        {
            completion.job();
        }
        else
        {
            CompleteWrite(completion.write, completion.ec);
        }
    }
}

void HttpServerCore::PostFromIo(HttpWorkerPool::Job job)
{
    if (stopped.load(std::memory_order_relaxed))
    {
        return;
    }
    toPool_.push_back(std::move(job));
    if (poolFlushPosted_)
    {
        return;
    }
    // Runs after the completions the I/O thread has already found ready.
    poolFlushPosted_ = true;
    try
    {
        asio::post(io, [this] { FlushToPool(); });
    }
    catch (...)
    {
        poolFlushPosted_ = false;
        toPool_.pop_back();
        throw;
    }
}

void HttpServerCore::FlushToPool()
{
    poolFlushPosted_ = false;
    auto jobs = std::move(toPool_);
    toPool_.clear();
    pool.Post(jobs);
}

void StartSession(std::shared_ptr<HttpServerCore> const& core, asio::ip::tcp::socket socket)
{
    std::make_shared<HttpSession>(core, std::move(socket))->Start();
}

namespace
{
// Every live session; released by the caller outside the registry's mutex,
// since releasing the last reference to a session takes that mutex.
std::vector<std::shared_ptr<HttpSession>> LiveSessions(HttpServerCore& core)
{
    std::vector<std::shared_ptr<HttpSession>> sessions;
    std::lock_guard lock(core.sessionsMutex);
    sessions.reserve(core.sessions.size());
    for (auto const& weak : core.sessions)
    {
        if (auto session = weak.lock())
        {
            sessions.push_back(std::move(session));
        }
    }
    return sessions;
}
} // namespace

void CloseSessions(HttpServerCore& core)
{
    for (auto const& session : LiveSessions(core))
    {
        session->Close();
    }
}

std::chrono::milliseconds DeadlineCheckInterval(HttpServerOptions const& options)
{
    auto const shortest = std::min({options.headTimeout, options.bodyTimeout, options.idleTimeout});
    return std::clamp<std::chrono::milliseconds>(shortest / 4, kShortestCheckInterval, kLongestCheckInterval);
}

void CloseOverdueSessions(HttpServerCore& core)
{
    auto const now = std::chrono::steady_clock::now();
    for (auto const& session : LiveSessions(core))
    {
        session->CloseIfOverdue(now);
    }
}
} // namespace Common::Detail
