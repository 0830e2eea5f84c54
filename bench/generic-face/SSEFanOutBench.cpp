// Fan-out of one event to 1, 100 and 1000 event streams of the generic face
// over real sockets on 127.0.0.1: the time from handing the event to the
// streams' proxies (as the subscription manager does, one after the other on
// the publishing thread) until the last client has read its whole frame.
// Reports the mean per iteration and, as counters, p50 and p99 in
// microseconds. Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && build/bench/bench/generic-face/GenericFaceBench'

#include <BackendService/HttpServer.h>
#include <BackendService/HttpService.h>
#include <BackendService/TolvoEventRequestHandler.h>
#include <BackendService/TolvoHttpConnectionHandler.h>
#include <Common/DeviceID.h>
#include <Common/DeviceManagerEvents.h>
#include <Common/TolvoBackend.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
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
        options.address = "127.0.0.1";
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

int OpenStream(std::uint16_t port, std::string& id)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        throw std::runtime_error("connect");
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

void FanOut(benchmark::State& state)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    auto const streams = static_cast<std::size_t>(state.range(0));
    Service service;
    std::vector<int> clients;
    std::vector<std::shared_ptr<Common::IEventHandler>> proxies;
    int const poller = ::epoll_create1(0);
    for (std::size_t i = 0; i < streams; ++i)
    {
        std::string id;
        clients.push_back(OpenStream(service.port, id));
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.u64 = i;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, clients.back(), &interest);
        auto const stream = service.registry->FindEventConnection(*Common::ParseEventConnectionID(id)).lock();
        proxies.push_back(stream->GetProxy());
    }

    std::vector<double> latencies;
    double publishing = 0;
    std::vector<std::string> received(streams);
    std::vector<epoll_event> ready(streams);
    char buffer[65536];
    for (auto _ : state)
    {
        std::shared_ptr<Common::IEvent> event =
            std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(Common::DeviceID());
        for (auto& text : received)
        {
            text.clear();
        }
        auto const start = std::chrono::steady_clock::now();
        for (auto const& proxy : proxies)
        {
            proxy->OnEvent(event);
        }
        publishing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Each client is done once it has read a frame's closing blank line.
        std::size_t done = 0;
        while (done < streams)
        {
            auto const count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 1000);
            for (int k = 0; k < count; ++k)
            {
                auto const i = static_cast<std::size_t>(ready[static_cast<std::size_t>(k)].data.u64);
                auto const n = ::recv(clients[i], buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                {
                    received[i].append(buffer, static_cast<std::size_t>(n));
                    if (received[i].size() >= 2 && received[i].compare(received[i].size() - 2, 2, "\n\n") == 0)
                    {
                        ++done;
                    }
                }
            }
        }
        auto const end = std::chrono::steady_clock::now();
        auto const seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    auto const at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    // Time spent handing the event to the streams, on the publishing thread.
    state.counters["publish_us"] = publishing * 1e6 / static_cast<double>(latencies.size());
    for (auto const client : clients)
    {
        ::close(client);
    }
    ::close(poller);
}
} // namespace

BENCHMARK(FanOut)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
