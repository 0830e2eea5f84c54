// Event streams over the real HTTP server and real sockets on 127.0.0.1.

#include <BackendService/HttpServer.h>
#include <BackendService/HttpService.h>
#include <BackendService/TolvoEventRequestHandler.h>
#include <BackendService/TolvoHttpConnectionHandler.h>
#include <Common/BackendInstance.h>
#include <Common/TolvoBackend.h>
#include <Common/TolvoSubscriptionManager.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace
{
// Runs a real HttpServer on a free loopback port whose requests all go through an HttpService
// holding one TolvoHttpConnectionHandler, so tests can find the streams it registers by ID and
// count them.
struct StreamServer
{
    // The limits go only to the connection handler; tests pass {} for its defaults or a bound they
    // mean to reach.
    explicit StreamServer(Common::EventStreamLimits limits)
        : registry(std::make_shared<Common::TolvoHttpConnectionHandler>(limits))
    {
        router.AddConnectionHandler(registry);
        Common::HttpServerOptions options;
        options.address = "127.0.0.1";
        // Port "0" lets the system pick a free port; Open and the tests read the chosen one back
        // through Port().
        options.port = "0";
        options.threads = 2;
        server = std::make_unique<Common::HttpServer>(
            options, [this](Common::HttpRequest const& request, std::shared_ptr<Common::IHttpConnection> const& c) {
                router(request, c);
            });
        // Listen binds before the serving thread starts, so Port() is valid as soon as the
        // constructor returns.
        server->Listen();
        thread = std::thread([this] { server->Run(); });
    }

    ~StreamServer()
    {
        // Stop makes Run return, so the join cannot block; the server is destroyed only after its
        // thread has left Run.
        server->Stop();
        thread.join();
        server.reset();
    }

    // Connects with a small receive buffer, opens a stream and reads its
    // greeting; returns the socket and the stream's ID.
    int Open(std::string& id)
    {
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A 4096-byte receive buffer keeps the client side's kernel buffering small, so a client
        // that stops reading backs the server up after little data.
        int const small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The 10 s receive time-out turns a missing greeting or a server that never closes into a
        // failed recv instead of a hung test.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server->Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::string const request = "GET /api/v1/sse HTTP/1.1\r\nHost: x\r\n\r\n";
        EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        std::string data;
        char buffer[4096];
        // The response head ends at the first blank line and the greeting's frame ends with
        // "}\n\n"; both may arrive in several pieces, so reading goes on until the buffer holds
        // the one and ends with the other.
        while (data.find("\r\n\r\n") == std::string::npos || data.size() < 3 ||
               data.compare(data.size() - 3, 3, "}\n\n") != 0)
        {
            auto const n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
            {
                ADD_FAILURE() << "no greeting";
                break;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
        auto const at = data.find("X-Tolvo-Event-Connection-ID: ");
        // 29 is the length of "X-Tolvo-Event-Connection-ID: " and 36 that of a hyphenated ID, 32
        // hex digits and 4 hyphens; without the header the ID stays empty.
        id = at == std::string::npos ? std::string() : data.substr(at + 29, 36);
        return fd;
    }

    // Shared with the router, which keeps the handler alive; tests use this pointer to find
    // streams by ID and count them.
    std::shared_ptr<Common::TolvoHttpConnectionHandler> registry;
    Common::HttpService router;
    std::unique_ptr<Common::HttpServer> server;
    std::thread thread;
};

TEST(EventStreamOverHttp, AClientThatStopsReadingIsDroppedAndItsConnectionClosed)
{
    // 16 KiB events against limits of 256 KiB in the first field and 10000 in the second; the loop
    // expects the drop long before 2000 events are offered.
    StreamServer server({256 * 1024, 10000});
    std::string id;
    int const fd = server.Open(id);
    auto stream = server.registry->FindEventConnection(*Common::ParseEventConnectionID(id)).lock();
    ASSERT_TRUE(stream);
    std::weak_ptr<Common::TolvoEventRequestHandler> weakStream = stream;

    // The client reads nothing: the socket buffers fill, then the queue, and
    // the stream is dropped at its bound, well before all is queued.
    std::string const data(16 * 1024, 'x');
    int queued = 0;
    // The loop ends as soon as the registry forgets the stream, so queued counts every event
    // offered, including the one that crossed the bound.
    for (; queued < 2000 && server.registry->EventConnectionCount() == 1; ++queued)
    {
        stream->QueueEvent("Bulk", data);
        // A short pause between events gives the server's threads time to write and to act on the
        // bound.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_LT(queued, 2000);
    EXPECT_EQ(server.registry->EventConnectionCount(), 0u);

    // The connection is closed: reading on finds its end (or a reset).
    char buffer[65536];
    ssize_t n = 1;
    std::size_t total = 0;
    // Reads until end of stream or an error; the 10 s receive time-out set in Open bounds each
    // wait.
    while (n > 0)
    {
        n = ::recv(fd, buffer, sizeof buffer, 0);
        total += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "errno " << errno;
    // Fewer bytes arrive than were queued, since the rest of the queue went with the dropped
    // stream.
    EXPECT_LT(total, queued * data.size());
    ::close(fd);

    // Once its completions have run, nothing keeps the stream.
    auto const proxy = std::weak_ptr<Common::IEventHandler>(stream->GetProxy());
    stream.reset();
    // Up to 500 waits of 10 ms, 5 s in all, for the server's pending completions to run and let go
    // of the stream.
    for (int i = 0; i < 500 && !weakStream.expired(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(weakStream.expired());
    EXPECT_TRUE(proxy.expired());
}

TEST(EventStreamOverHttp, EventsQueuedFasterThanWrittenGoOutInOrder)
{
    // Default limits; the test expects all 200 frames, so they must fit under them.
    StreamServer server({});
    std::string id;
    int const fd = server.Open(id);
    auto stream = server.registry->FindEventConnection(*Common::ParseEventConnectionID(id)).lock();
    ASSERT_TRUE(stream);
    std::string expected;
    // Events are queued back to back on this thread while the server writes on its own, so frames
    // pile up behind the one being written and must still leave in order.
    for (int i = 0; i < 200; ++i)
    {
        auto const data = std::to_string(i);
        stream->QueueEvent("N", data);
        expected += "event:N\ndata:" + data + "\n\n";
    }
    // From here only the registry and the server's pending completions hold the stream.
    stream.reset();
    std::string received;
    char buffer[65536];
    // Stops once as many bytes as expected have come, or on end of stream or time-out; the
    // comparison below then shows which.
    while (received.size() < expected.size())
    {
        auto const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, expected);
    ::close(fd);
    // The hang-up is noticed by the stream's pending read.
    for (int i = 0; i < 500 && server.registry->EventConnectionCount() != 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.registry->EventConnectionCount(), 0u);
}

// How soon a hung-up stream is released.
constexpr std::chrono::milliseconds kReleaseTime = std::chrono::seconds(1);

// Counts this process's open descriptors by listing /proc/self/fd, which Linux provides.
std::size_t OpenDescriptors()
{
    auto const entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Sends a request with an empty body on a connection of its own; returns the
// status line.
std::string Post(std::uint16_t port, std::string const& target, std::string const& streamID)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string const request = "POST " + target + " HTTP/1.1\r\nHost: x\r\nX-Tolvo-Event-Connection-ID: " +
                                streamID + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string response;
    char buffer[4096];
    // "Connection: close" makes the server close after its answer, which ends this read-to-end
    // loop; the 10 s time-out bounds it otherwise.
    for (ssize_t n = 1; n > 0;)
    {
        n = ::recv(fd, buffer, sizeof buffer, 0);
        response.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    ::close(fd);
    // Text up to the first CRLF is the status line; a response without one comes back whole.
    return response.substr(0, response.find("\r\n"));
}

TEST(EventStreamOverHttp, AClientThatSendsAByteAndHangsUpIsReleasedAtOnce)
{
    StreamServer server({});
    // Counted before the stream opens, so releasing the stream's socket brings the count back to
    // this value.
    auto const before = OpenDescriptors();
    std::string id;
    int const fd = server.Open(id);
    ASSERT_EQ(server.registry->EventConnectionCount(), 1u);
    // Unread input on the connection must not hide the hang-up that follows.
    ASSERT_EQ(::send(fd, "x", 1, 0), 1);
    // Gives the byte time to reach the server before the close, so the hang-up arrives behind
    // unread input.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fd);
    EXPECT_TRUE(
        Testing::LogCapture::WaitFor([&] { return server.registry->EventConnectionCount() == 0; }, kReleaseTime));
    // The descriptor count must fall back too, so the socket is closed and not only unregistered.
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return OpenDescriptors() == before; }, kReleaseTime))
        << OpenDescriptors() << " descriptors open, " << before << " before the stream";
}

TEST(EventStreamOverHttp, AClosedStreamsSubscriptionsAreWithdrawn)
{
    // The backend is created before the subscription manager is looked up; the cast checks that
    // the manager is a TolvoSubscriptionManager, whose count the test reads.
    auto const backend = Common::TolvoBackend::Create();
    auto* const subscriptions = dynamic_cast<Common::TolvoSubscriptionManager*>(Common::GetSubscriptionManager());
    ASSERT_NE(subscriptions, nullptr);
    StreamServer server({});
    std::string id;
    int const fd = server.Open(id);
    std::string kept;
    // A second stream whose single subscription must outlive the first stream's close.
    int const other = server.Open(kept);
    auto const port = server.server->Port();
    // Three subscriptions for the first stream, one to all devices and two to single ones; with
    // the second stream's one there are four.
    for (auto const& target : {"/api/v1/devices/subscriptions",
                               "/api/v1/devices/0f8fad5b-d9cb-469f-a165-70867728950e/subscriptions",
                               "/api/v1/devices/7c9e6679-7425-40de-944b-e07fc1f90ae7/subscriptions"})
    {
        SCOPED_TRACE(target);
        EXPECT_EQ(Post(port, target, id), "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(Post(port, "/api/v1/devices/subscriptions", kept), "HTTP/1.1 200 OK");
    ASSERT_EQ(subscriptions->SubscriptionCount(), 4u);

    ::close(fd);
    // Closing the first stream's socket must withdraw its three and leave the second stream's one.
    EXPECT_TRUE(
        Testing::LogCapture::WaitFor([&] { return subscriptions->SubscriptionCount() == 1; }, kReleaseTime))
        << subscriptions->SubscriptionCount() << " subscriptions left";
    ::close(other);
    EXPECT_TRUE(
        Testing::LogCapture::WaitFor([&] { return subscriptions->SubscriptionCount() == 0; }, kReleaseTime));
}
} // namespace
