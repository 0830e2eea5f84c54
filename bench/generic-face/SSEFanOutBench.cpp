// Fan-out of one event to 1, 100 and 1000 event streams of the generic face
// over real sockets on 127.0.0.1.
//
// FanOut: the time from handing the event to the streams' proxies (as the
// subscription manager does, one after the other on the publishing thread)
// until the last client has read its whole frame. The server writes every
// stream from its one I/O thread.
//
// FanOutFloor: the same clients, the same frame and the same reader, but no
// HTTP server: a plain listener's accepted sockets and one persistent writer
// thread that, woken through an eventfd, sends the prepared frame to every
// socket one after the other with blocking send. The time runs from waking
// the writer until the last client has read its frame. It is the least
// latency that one writer thread plus this reader achieve on this machine, a
// floor for FanOut at the same number of streams.
//
// Both read with the same loop: one epoll thread (the benchmark's) receiving
// from every client until each has read a frame's closing blank line. Each
// reports the mean per iteration and, as counters, p50 and p99 in
// microseconds.
//
// A benchmark and its floor are compared within one run: each runs in
// several repetitions, and the repetitions of all of them are run in a
// random interleaved order (the program turns Google Benchmark's random
// interleaving on unless told otherwise), so that a change of machine load
// during the run hits both alike; scripts/lib/bench_ratios.py compares the
// medians of the repetitions. The streams and sockets of each benchmark and
// number of streams are opened once, at its first repetition, and kept
// until the program ends. Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && build/bench/bench/generic-face/GenericFaceBench'

#include <BackendService/HttpServer.h>
#include <BackendService/HttpService.h>
#include <BackendService/TolvoEventRequestHandler.h>
#include <BackendService/TolvoHttpConnectionHandler.h>
#include <Common/DeviceID.h>
#include <Common/TolvoBackend.h>
#include <DeviceLayer/DeviceManagerEvents.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONText.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
struct Service
{
    Service()
    {
        backend = Common::TolvoBackend::Create();
        registry = std::make_shared<Common::TolvoHttpConnectionHandler>();
        router.AddConnectionHandler(registry);
        Common::HttpServerOptions options;
        // Moved in from a string: GCC 12 at -O3 warns falsely (-Wrestrict)
        // on assigning the literal.
        options.address = std::string("127.0.0.1");
        options.port = "0";
        server = std::make_unique<Common::HttpServer>(
            options, [this](Common::HttpRequest const& request, std::shared_ptr<Common::IHttpConnection> const& c) {
                router(request, c);
            });
        server->Listen();
        port = server->Port();
        thread = std::thread([this] { server->Run(); });
    }

    ~Service()
    {
        server->Stop();
        thread.join();
        server.reset();
    }

    std::shared_ptr<Common::TolvoBackend> backend;
    std::shared_ptr<Common::TolvoHttpConnectionHandler> registry;
    Common::HttpService router;
    std::unique_ptr<Common::HttpServer> server;
    std::uint16_t port = 0;
    std::thread thread;
};

// 1000 streams take 2000 descriptors in this process.
void RaiseFileLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The event both benchmarks send.
std::shared_ptr<Common::IEvent> MakeEvent()
{
    return std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(Common::DeviceID());
}

// The frame a stream writes for the event, made as the stream makes it.
std::string MakeFrame(Common::IEvent const& event)
{
    Serialization::JSONSerializer serializer;
    event.Serialize(serializer);
    return Common::TolvoEventRequestHandler::FormatEvent(event.GetName(),
                                                         Serialization::DumpJSON(serializer.GetJSON()));
}

// A client socket connected to 127.0.0.1:port, with TCP_NODELAY.
int Connect(std::uint16_t port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        throw std::runtime_error("connect");
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int OpenStream(std::uint16_t port, std::string& id)
{
    int const fd = Connect(port);
    std::string const request = "GET /api/v1/sse HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos || data.size() < 4 || data.substr(data.size() - 3) != "}\n\n")
    {
        auto const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            throw std::runtime_error("greeting");
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    auto const at = data.find("X-Tolvo-Event-Connection-ID: ") + 29;
    id = data.substr(at, 36);
    return fd;
}

// The clients' side: one epoll set over every client, read on the calling
// thread. Owns the client sockets.
class Clients
{
public:
    Clients() : poller_(::epoll_create1(0)), buffer_(65536) {}
    Clients(Clients const&) = delete;
    Clients& operator=(Clients const&) = delete;

    ~Clients()
    {
        for (auto const client : clients_)
        {
            ::close(client);
        }
        ::close(poller_);
    }

    void Add(int fd)
    {
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.u64 = clients_.size();
        ::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &interest);
        clients_.push_back(fd);
        received_.emplace_back();
        ready_.resize(clients_.size());
    }

    // Forgets what the clients have read so far.
    void Clear()
    {
        for (auto& text : received_)
        {
            text.clear();
        }
    }

    // Returns once every client has read a frame's closing blank line.
    void ReadFrames()
    {
        std::size_t done = 0;
        while (done < clients_.size())
        {
            auto const count = ::epoll_wait(poller_, ready_.data(), static_cast<int>(ready_.size()), 1000);
            for (int k = 0; k < count; ++k)
            {
                auto const i = static_cast<std::size_t>(ready_[static_cast<std::size_t>(k)].data.u64);
                auto const n = ::recv(clients_[i], buffer_.data(), buffer_.size(), MSG_DONTWAIT);
                if (n > 0)
                {
                    received_[i].append(buffer_.data(), static_cast<std::size_t>(n));
                    if (received_[i].size() >= 2 && received_[i].compare(received_[i].size() - 2, 2, "\n\n") == 0)
                    {
                        ++done;
                    }
                }
            }
        }
    }

    std::string const& Received(std::size_t i) const { return received_[i]; }

private:
    int const poller_;
    std::vector<int> clients_;
    std::vector<std::string> received_;
    std::vector<epoll_event> ready_;
    std::vector<char> buffer_;
};

// Sets the counters p50_us and p99_us from the iterations' latencies in
// microseconds.
void ReportLatencies(benchmark::State& state, std::vector<double> latencies)
{
    std::sort(latencies.begin(), latencies.end());
    auto const at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}

// The server's side of FanOut at one number of streams: the streams' clients
// and the proxies that the event is handed to.
struct StreamsRig
{
    StreamsRig(Service& service, std::size_t streams)
    {
        for (std::size_t i = 0; i < streams; ++i)
        {
            std::string id;
            clients.Add(OpenStream(service.port, id));
            auto const stream = service.registry->FindEventConnection(*Common::ParseEventConnectionID(id)).lock();
            proxies.push_back(stream->GetProxy());
        }
    }

    Clients clients;
    std::vector<std::shared_ptr<Common::IEventHandler>> proxies;
};

// One thread that, each time it is woken, sends the frame to every socket one
// after the other with blocking send. Owns the sockets.
class Writer
{
public:
    Writer(std::vector<int> sockets, std::string frame)
        : sockets_(std::move(sockets)), frame_(std::move(frame)), wake_(::eventfd(0, EFD_CLOEXEC)),
          thread_([this] { Run(); })
    {
    }
    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;

    ~Writer()
    {
        stop_ = true;
        Wake();
        thread_.join();
        for (auto const socket : sockets_)
        {
            ::close(socket);
        }
        ::close(wake_);
    }

    void Wake()
    {
        std::uint64_t const one = 1;
        if (::write(wake_, &one, sizeof one) != sizeof one)
        {
            throw std::runtime_error("eventfd write");
        }
    }

private:
    void Run()
    {
        for (;;)
        {
            std::uint64_t count = 0;
            if (::read(wake_, &count, sizeof count) != sizeof count || stop_)
            {
                return;
            }
            for (auto const socket : sockets_)
            {
                std::size_t sent = 0;
                while (sent < frame_.size())
                {
                    auto const n = ::send(socket, frame_.data() + sent, frame_.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                    {
                        return;
                    }
                    sent += static_cast<std::size_t>(n);
                }
            }
        }
    }

    std::vector<int> const sockets_;
    std::string const frame_;
    int const wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The floor's side at one number of streams: the clients and the writer
// thread that owns the accepted sockets.
struct FloorRig
{
    explicit FloorRig(std::size_t streams)
    {
        int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, SOMAXCONN) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            throw std::runtime_error("listen");
        }
        std::vector<int> sockets;
        for (std::size_t i = 0; i < streams; ++i)
        {
            clients.Add(Connect(ntohs(address.sin_port)));
            int const socket = ::accept(listener, nullptr, nullptr);
            if (socket < 0)
            {
                throw std::runtime_error("accept");
            }
            // As the server sets on its connections.
            int one = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockets.push_back(socket);
        }
        ::close(listener);
        writer = std::make_unique<Writer>(std::move(sockets), MakeFrame(*MakeEvent()));
    }

    Clients clients;
    std::unique_ptr<Writer> writer;
};

// What the repetitions share, kept until the end of the program (ReleaseRigs):
// one server for all of FanOut's streams, and the rigs by number of streams.
struct Rigs
{
    std::unique_ptr<Service> service;
    std::map<std::size_t, std::unique_ptr<StreamsRig>> streams;
    std::map<std::size_t, std::unique_ptr<FloorRig>> floors;
};

Rigs& SharedRigs()
{
    static Rigs rigs;
    return rigs;
}

StreamsRig& StreamsFor(std::size_t streams)
{
    auto& rigs = SharedRigs();
    if (!rigs.service)
    {
        rigs.service = std::make_unique<Service>();
    }
    auto& rig = rigs.streams[streams];
    if (!rig)
    {
        rig = std::make_unique<StreamsRig>(*rigs.service, streams);
    }
    return *rig;
}

FloorRig& FloorFor(std::size_t streams)
{
    auto& rig = SharedRigs().floors[streams];
    if (!rig)
    {
        rig = std::make_unique<FloorRig>(streams);
    }
    return *rig;
}

void FanOut(benchmark::State& state)
{
    RaiseFileLimit();
    auto& rig = StreamsFor(static_cast<std::size_t>(state.range(0)));
    auto& clients = rig.clients;

    std::vector<double> latencies;
    double publishing = 0;
    for (auto _ : state)
    {
        std::shared_ptr<Common::IEvent> event = MakeEvent();
        clients.Clear();
        auto const start = std::chrono::steady_clock::now();
        for (auto const& proxy : rig.proxies)
        {
            proxy->OnEvent(event);
        }
        publishing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        clients.ReadFrames();
        auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1e6);
    }
    // The floor sends this same frame; make sure it still is the one the
    // streams write.
    if (clients.Received(0) != MakeFrame(*MakeEvent()))
    {
        state.SkipWithError("the streams' frame differs from the floor's");
        return;
    }
    // Time spent handing the event to the streams, on the publishing thread.
    state.counters["publish_us"] = publishing * 1e6 / static_cast<double>(latencies.size());
    ReportLatencies(state, std::move(latencies));
}

void FanOutFloor(benchmark::State& state)
{
    RaiseFileLimit();
    auto& rig = FloorFor(static_cast<std::size_t>(state.range(0)));
    auto& clients = rig.clients;

    std::vector<double> latencies;
    for (auto _ : state)
    {
        clients.Clear();
        auto const start = std::chrono::steady_clock::now();
        rig.writer->Wake();
        clients.ReadFrames();
        auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1e6);
    }
    ReportLatencies(state, std::move(latencies));
}

// Closes every stream and socket: the clients first, then the floors'
// writers and the server.
void ReleaseRigs()
{
    auto& rigs = SharedRigs();
    rigs.streams.clear();
    rigs.floors.clear();
    rigs.service.reset();
}
} // namespace

// Repetitions of 200 iterations: short enough that the interleaving follows
// the machine's drift, long enough for a p99 in each.
BENCHMARK(FanOut)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(200)->Repetitions(15)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(FanOutFloor)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(200)->Repetitions(15)->Unit(
    benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Interleaved unless the command line says otherwise (a later flag
    // overrides this one).
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    ReleaseRigs();
    benchmark::Shutdown();
    return 0;
}
