#pragma once

// Internal to the HTTP server layer: what the server, its sessions and the
// connections handed to handlers share. Shared ownership, so that a
// connection that outlives the server never touches a destroyed I/O context
// or pool. Kept free of Beast so that the acceptor side builds quickly.
//
// Open connections are capped (HttpServerOptions::maxConnections). At the
// cap a new connection takes the place of the one idle longest (no request
// in progress: it never sent a byte, or it sits between requests); only when
// none is idle is the new one closed at once. Event streams and requests in
// progress are never closed to make room.
//
// Locks: the I/O job mutex and the session registry mutex; neither is held
// while the other is taken, nor while anything else is called.

#include <BackendService/HttpConnection.h>
#include <BackendService/HttpServer.h>

#include "HttpWorkerPool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace Common::Detail
{
class HttpExchange;
class HttpSession;

// Bytes queued for a session's socket, with what runs once they are out
// (none for the server's own heads and answers). The bytes are owned, or else
// lie within a string shared with other writes, which `shared` keeps.
struct PendingWrite
{
    PendingWrite() = default;
    PendingWrite(std::string bytes_, IHttpConnection::WriteCallback callback_ = {},
                 std::shared_ptr<HttpExchange> owner_ = {})
        : bytes(std::move(bytes_)), callback(std::move(callback_)), owner(std::move(owner_))
    {
    }
    PendingWrite(std::shared_ptr<std::string const> shared_, std::string_view sharedBytes_,
                 IHttpConnection::WriteCallback callback_, std::shared_ptr<HttpExchange> owner_)
        : callback(std::move(callback_)), owner(std::move(owner_)), shared(std::move(shared_)),
          sharedBytes(sharedBytes_)
    {
    }

    std::string bytes;
    IHttpConnection::WriteCallback callback;
    std::shared_ptr<HttpExchange> owner;
    std::shared_ptr<std::string const> shared;
    std::string_view sharedBytes;

    std::string_view Bytes() const { return shared ? sharedBytes : std::string_view(bytes); }
};

struct HttpServerCore
{
    HttpServerCore(HttpServerOptions options, HttpServer::RequestCallback callback);

    HttpServerOptions const options;
    HttpServer::RequestCallback const callback;
    std::size_t const maxConnections;
    // The I/O context is declared before the pool so that the pool, and any
    // work still queued in it, goes first.
    boost::asio::io_context io;
    HttpWorkerPool pool;
    // Set when the server is torn down; nothing is posted afterwards.
    std::atomic<bool> stopped{false};

    // Hands `job` to the I/O thread (any thread). Jobs handed over while
    // earlier ones still wait run together, in order, after one wake-up of
    // the I/O thread: an event fanned out to many streams costs one hand-off,
    // not one per stream.
    using IoJob = std::function<void()>;
    void PostToIo(IoJob job);

    // Hands a body write of the exchange `write.owner` (numbered `exchange`
    // on `session`, which the exchange keeps) to the I/O thread (any
    // thread), as PostToIo would hand over a job that calls the session's
    // SendBody, in order with the jobs. Without a job of its own, and
    // without counting a reference to the session, which the I/O thread
    // keeps busy, it costs the caller little beyond the bytes: an event
    // fanned out to many streams makes one write each.
    void PostWriteToIo(HttpSession* session, std::uint64_t exchange, PendingWrite write);

    // Hands `job` to the pool (I/O thread only; dropped once the server is
    // torn down). What the I/O thread hands over while it works through the
    // sockets found ready goes to the pool together, in order, after that
    // pass: with many connections a pass brings many requests, and they cost
    // the I/O thread one lock of the queue and at most one wake-up, the pool
    // passing further wake-ups on among its threads.
    void PostFromIo(HttpWorkerPool::Job job);

    // Hands the completion of a read or write to the pool (I/O thread only;
    // as PostFromIo). Completions that arise while the I/O thread runs a
    // batch of handed-over jobs go to the pool together, in order, as one job
    // after the batch: the writes of an event fanned out to many streams cost
    // one hand-off to the pool, not one each. Completions must not wait for
    // one another.
    void PostCompletion(HttpWorkerPool::Job completion);

    // Hands the completions of written (or failed) writes to the pool, as
    // PostCompletion does, and their bytes along to be freed there. Within a
    // batch they join the batch's completions, in order, without a job of
    // their own each. Leaves `writes` empty (its capacity kept).
    void PostWriteCompletions(std::vector<PendingWrite>& writes, std::error_code const& ec);

    // Hands what PostFromIo holds to the pool now (I/O thread, or after the
    // run).
    void FlushToPool();

    // Live sessions, for closing them at teardown.
    std::mutex sessionsMutex;
    std::list<std::weak_ptr<HttpSession>> sessions;

    // Connections whose socket is open (counted by the sessions).
    std::atomic<std::size_t> openConnections{0};
    // Idle sessions, idle longest first (I/O thread only). A session is
    // listed while Idle and takes itself off when it leaves that state.
    using IdleList = std::list<HttpSession*>;
    IdleList idle;

    // Whether a newly accepted connection may be served (I/O thread): below
    // the cap, or after closing the connection idle longest. When it may
    // not, says so at Warning, at most once a second.
    bool AdmitConnection();

private:
    void RunIoJobs();

    // What the I/O thread is handed: a job, or else a body write.
    struct IoWork
    {
        IoJob job;
        // Kept alive by write.owner until the work runs.
        HttpSession* session = nullptr;
        std::uint64_t exchange = 0;
        PendingWrite write;
    };
    void PostIoWork(IoWork work);

    std::mutex ioJobsMutex_;
    std::vector<IoWork> ioJobs_;
    std::vector<IoWork> ioJobsRunning_; // I/O thread only
    bool ioJobsPosted_ = false;
    // A completion collected while a batch runs: a job, or else a write.
    struct Completion
    {
        HttpWorkerPool::Job job;
        PendingWrite write;
        std::error_code ec;
    };
    // Runs the collected completions in order (on the pool).
    static void RunCompletions(std::vector<Completion> const& completions);

    // I/O thread only: collecting completions while a batch runs.
    bool collectingCompletions_ = false;
    std::vector<Completion> completions_;
    // I/O thread only: jobs for the pool, until the flush posted after them.
    std::vector<HttpWorkerPool::Job> toPool_;
    bool poolFlushPosted_ = false;
    std::chrono::steady_clock::time_point lastRefusalWarning_{}; // I/O thread only
};

// The default cap on open connections: 4096, or the process's descriptor
// limit less a reserve for everything else the program opens, whichever is
// lower.
std::size_t DefaultMaxConnections();

// Starts serving an accepted connection (I/O thread).
void StartSession(std::shared_ptr<HttpServerCore> const& core, boost::asio::ip::tcp::socket socket);

// Closes every live connection at once (I/O thread, or after the run).
void CloseSessions(HttpServerCore& core);

// How often the read deadlines are checked: a quarter of the shortest
// time-out, within 10 ms and 1 s. A connection is closed at most that late.
std::chrono::milliseconds DeadlineCheckInterval(HttpServerOptions const& options);

// Closes the connections whose read deadline has passed (I/O thread).
void CloseOverdueSessions(HttpServerCore& core);
} // namespace Common::Detail
