/*
 * Keeps a number of client threads opening HTTP streams to the server: each sends a GET, waits for
 * the response head and then a marker in the body, holds the connection for a random time, closes
 * it and starts over. Every wait polls nonblocking sockets in slices of at most 20 ms and rechecks
 * stopping_, so Stop reaches threads busy in a connection quickly. The shared figures, head times
 * and counts of greeted and failed streams, are guarded by mutex_, which also backs the condition
 * variable that cuts holds short. Stop joins every thread before returning a copy of the figures.
 */
#include "StreamChurn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>
#include <utility>

namespace Bench
{
namespace
{
using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop flag.
constexpr auto StopCheck = std::chrono::milliseconds(20);

// A socket closed when it goes.
class Socket
{
public:
    // Nonblocking, so connect and recv never block beyond the poll waits; a failed socket() leaves
    // -1, which the caller checks.
    Socket() : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (descriptor_ >= 0)
        {
            ::close(descriptor_);
        }
    }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;

    int Descriptor() const { return descriptor_; }

private:
    // const, so a Socket can be neither moved nor reassigned and closes only the descriptor it
    // opened.
    int const descriptor_;
};

// Waits until `socket` is ready for `events`, the deadline passed or the
// churn stops; true when ready.
bool WaitReady(int socket, short events, Clock::time_point deadline, std::atomic<bool> const& stopping)
{
    while (!stopping)
    {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
        {
            return false;
        }
        pollfd ready{socket, events, 0};
        // With 45 ms left the polls last 20, 20 and then 5 ms.
        int const found = ::poll(&ready, 1, static_cast<int>(std::min(left, StopCheck).count()));
        if (found > 0)
        {
            return true;
        }
        // EINTR is retried. POLLERR and POLLHUP count as ready, and the caller's next call meets
        // the error.
        if (found < 0 && errno != EINTR)
        {
            return false;
        }
    }
    return false;
}

bool Connect(int socket, std::uint16_t port, Clock::time_point deadline, std::atomic<bool> const& stopping)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect may complete at once even on a nonblocking socket.
    if (::connect(socket, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0)
    {
        return true;
    }
    if (errno != EINPROGRESS || !WaitReady(socket, POLLOUT, deadline, stopping))
    {
        return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // Becoming writable only means the attempt finished; SO_ERROR says whether it succeeded.
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Reads into `received` until it holds `text` from `from` on; false when the
// connection ended or failed, the deadline passed or the churn stops first.
bool ReadUntil(int socket, std::string& received, std::string_view text, std::size_t from,
               Clock::time_point deadline, std::atomic<bool> const& stopping)
{
    char chunk[4096];
    // Searching from `from` keeps a match inside the head from counting as the body's marker.
    while (received.find(text, from) == std::string::npos)
    {
        if (!WaitReady(socket, POLLIN, deadline, stopping))
        {
            return false;
        }
        auto const count = ::recv(socket, chunk, sizeof chunk, 0);
        // EAGAIN is possible even after poll reported readiness, so it is retried like EINTR.
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
        {
            continue;
        }
        if (count <= 0)
        {
            return false;
        }
        received.append(chunk, static_cast<std::size_t>(count));
    }
    return true;
}
} // namespace

StreamChurn::StreamChurn(Settings settings) : settings_(std::move(settings))
{
    for (std::size_t index = 0; index < settings_.clients; ++index)
    {
        // Threads start in the constructor and read settings_, which the initializer list has
        // already set.
        threads_.emplace_back([this, index] { RunClient(index); });
    }
}

StreamChurn::~StreamChurn()
{
    // Stop clears threads_, so after an explicit Stop the destructor does nothing.
    if (!threads_.empty())
    {
        Stop();
    }
}

StreamChurn::Figures StreamChurn::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so that a Hold between its predicate check and its sleep cannot miss
        // the notification.
        stopping_ = true;
        stopped_.notify_all();
    }
    for (auto& thread : threads_)
    {
        thread.join();
    }
    threads_.clear();
    std::lock_guard lock(mutex_);
    return figures_;
}

void StreamChurn::RunClient(std::size_t index)
{
    // Seeded with the index, so each client draws the same holds on every run. The range is
    // inclusive: 0 to longestHold milliseconds.
    std::mt19937 generator(static_cast<std::mt19937::result_type>(index));
    std::uniform_int_distribution<long> holds(0, settings_.longestHold.count());
    try
    {
        while (!stopping_)
        {
            bool const opened = OpenAndClose(std::chrono::milliseconds(holds(generator)));
            // A failure that comes from stopping is not counted.
            if (!opened && !stopping_)
            {
                std::lock_guard lock(mutex_);
                ++figures_.failed;
            }
        }
    }
    catch (...)
    {
        // Out of memory for the figures: the stream counts as failed.
        std::lock_guard lock(mutex_);
        ++figures_.failed;
    }
}

bool StreamChurn::OpenAndClose(std::chrono::milliseconds hold)
{
    Socket socket;
    auto const start = Clock::now();
    // One deadline covers connect, send, head and body together.
    auto const deadline = start + settings_.wait;
    if (socket.Descriptor() < 0 || !Connect(socket.Descriptor(), settings_.port, deadline, stopping_))
    {
        return false;
    }
    auto const request = "GET " + settings_.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The request fits any loopback socket's send buffer.
    if (::send(socket.Descriptor(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
    {
        return false;
    }
    std::string received;
    constexpr std::string_view HeadEnd = "\r\n\r\n";
    if (!ReadUntil(socket.Descriptor(), received, HeadEnd, 0, deadline, stopping_))
    {
        return false;
    }
    // Taken from before connect, so the head time includes connecting.
    auto const headTime = Clock::now() - start;
    // ReadUntil succeeded, so HeadEnd is present and find cannot return npos.
    auto const bodyStart = received.find(HeadEnd) + HeadEnd.size();
    // rfind at position 0 tests the prefix; a response that is not a 200 fails without waiting for
    // the body.
    if (received.rfind("HTTP/1.1 200", 0) != 0 ||
        !ReadUntil(socket.Descriptor(), received, settings_.greetingEnd, bodyStart, deadline, stopping_))
    {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Only greeted streams add a head time, so headMicros has one entry per greeted stream.
        figures_.headMicros.push_back(std::chrono::duration<double, std::micro>(headTime).count());
        ++figures_.greeted;
    }
    // The socket stays open during the hold and closes when this method returns.
    Hold(hold);
    return true;
}

void StreamChurn::Hold(std::chrono::milliseconds hold)
{
    std::unique_lock lock(mutex_);
    // wait_for releases mutex_ while waiting and returns early once Stop sets stopping_ and
    // notifies.
    stopped_.wait_for(lock, hold, [this] { return stopping_.load(); });
}
} // namespace Bench
