// How long a write over HTTP takes to reach an amplifier, through the whole
// server program: 64 fake frames (four-channel JORVA 9N22) on 127.0.0.2
// upward, the real server started from a template with the device network on
// 127.0.0.1, and once every frame is Online, 64 client threads, each with a
// keep-alive connection of its own to a device of its own. Each round a
// client PUTs a new attenuation to channel 0 (a value it has not written
// before, so that each PUT is one new datagram), waits for that datagram at
// the frame (type 335 with the raw value at 32), and GETs /api/version on the
// same connection. The next PUT waits for the datagram: the server may merge
// quick successive writes of one item.
//
// Printed: p50 and p99 of the datagram's arrival at the frame less the PUT's
// answer at the client (negative when the datagram left before the answer),
// of the PUT's round trip and of GET /api/version's round trip, with the
// counts; the time from spawn to the last Online line and the server's
// resident memory. Exit status 1 when fewer than 99% of the PUTs were matched
// by their datagram, or when a client failed. Everything is on loopback: run
// only in a private network namespace (scripts/bench makes one). A plain
// program: Google Benchmark's arguments, which scripts/bench passes, are
// ignored; --clients=N writes from the first N devices only.

#include "CatalogueResponder.h"
#include "HttpClient.h"
#include "Median.h"
#include "ServerLog.h"
#include "ServedDevices.h"
#include "ServerProcess.h"

#include <boost/endian/conversion.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using boost::beast::http::verb;

constexpr std::size_t FrameCount = 64;
constexpr std::uint8_t ProductType = 20; // JORVA 9N22, four channels
constexpr int RoundsPerClient = 200;
constexpr auto OnlineWait = std::chrono::seconds(40);
constexpr auto WritePhaseLimit = std::chrono::seconds(20);
constexpr auto DatagramWait = std::chrono::seconds(2);
constexpr double RequiredMatchedShare = 0.99;
// Fewer writers than frames (all frames still run) show how the figures grow
// with concurrent writers.
constexpr std::string_view ClientsOption = "--clients=";

constexpr char const* AttenuationRole = "Dev.Channels.0.Attenuation";
constexpr std::uint16_t AttenuationWrite = 335;
constexpr std::size_t AttenuationWriteSize = 40;
constexpr std::size_t ChannelOffset = 28;
constexpr std::size_t ValueOffset = 32;
constexpr std::int32_t Channel = 0;
constexpr double StepsPerDb = 4.0; // the raw value counts 0.25 dB of attenuation
constexpr std::int32_t LargestRaw = 400; // -100 dB, the least gain a PUT may ask for

// When each attenuation write for channel 0 of one frame arrived there, by
// raw value. The responder's threads record, the frame's client waits.
class Deliveries
{
public:
    void Arrived(std::int32_t raw, Clock::time_point time)
    {
        std::lock_guard lock(lock_);
        arrivals_.try_emplace(raw, time);
        changed_.notify_all();
    }

    std::optional<Clock::time_point> WaitFor(std::int32_t raw, Clock::time_point deadline)
    {
        std::unique_lock lock(lock_);
        if (!changed_.wait_until(lock, deadline, [&] { return arrivals_.count(raw) != 0; }))
        {
            return std::nullopt;
        }
        return arrivals_.at(raw);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::unordered_map<std::int32_t, Clock::time_point> arrivals_;
};

struct ClientPlan
{
    std::string target; // the attenuation object's
    std::int32_t currentRaw = 0;
};

struct ClientFigures
{
    std::vector<double> arrivalAfterAnswer; // microseconds, each one below
    std::vector<double> putRoundTrip;
    std::vector<double> versionRoundTrip;
    int puts = 0;
    int matched = 0;
    int refused = 0;
    int versionFailed = 0;
    std::string error;
};

double Microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

nlohmann::json GetJson(Bench::HttpClient& client, std::string const& target)
{
    auto const answer = client.Request(verb::get, target);
    if (answer.status != 200)
    {
        throw std::runtime_error("GET " + target + ": " + std::to_string(answer.status) + " " + answer.body);
    }
    return nlohmann::json::parse(answer.body);
}

ClientPlan Plan(Bench::HttpClient& client, std::uint64_t frameId)
{
    ClientPlan plan;
    plan.target = Bench::ObjectTarget(frameId, Bench::ObjectNumber(client, frameId, AttenuationRole));
    auto const gain = GetJson(client, plan.target).at("Gain").get<double>();
    plan.currentRaw = static_cast<std::int32_t>(std::lround(-gain * StepsPerDb));
    return plan;
}

// One client's rounds; never throws (a failure ends the rounds and is kept).
void RunClient(std::uint16_t port, ClientPlan const& plan, Deliveries& deliveries, Clock::time_point end,
               ClientFigures& figures) noexcept
{
    try
    {
        figures.arrivalAfterAnswer.reserve(RoundsPerClient);
        figures.putRoundTrip.reserve(RoundsPerClient);
        figures.versionRoundTrip.reserve(RoundsPerClient);
        Bench::HttpClient client(port);
        auto raw = plan.currentRaw;
        for (int round = 0; round < RoundsPerClient && Clock::now() < end; ++round)
        {
            // 1 to LargestRaw in turn: no value comes twice within the rounds.
            raw = raw % LargestRaw + 1;
            auto const body = nlohmann::json{{"Gain", -raw / StepsPerDb}}.dump();
            auto const sent = Clock::now();
            auto const answer = client.Request(verb::put, plan.target, body);
            auto const answered = Clock::now();
            ++figures.puts;
            if (answer.status != 200)
            {
                ++figures.refused;
                if (figures.error.empty())
                {
                    figures.error = "PUT " + plan.target + " " + body + ": " + std::to_string(answer.status) + " " +
                                    answer.body;
                }
                continue;
            }
            figures.putRoundTrip.push_back(Microseconds(answered - sent));
            if (auto const arrival = deliveries.WaitFor(raw, answered + DatagramWait))
            {
                ++figures.matched;
                figures.arrivalAfterAnswer.push_back(Microseconds(*arrival - answered));
            }
            auto const asked = Clock::now();
            auto const version = client.Request(verb::get, "/api/version");
            auto const got = Clock::now();
            if (version.status == 200)
            {
                figures.versionRoundTrip.push_back(Microseconds(got - asked));
            }
            else
            {
                ++figures.versionFailed;
            }
        }
    }
    catch (std::exception const& error)
    {
        figures.error = error.what();
    }
    catch (...)
    {
        figures.error = "unknown failure";
    }
}

void PrintRow(char const* name, std::vector<double> const& values)
{
    std::printf("%-34s %8zu %12.1f %12.1f\n", name, values.size(), Bench::Percentile(values, 0.50),
                Bench::Percentile(values, 0.99));
}

// Seconds from the spawn to the last frame's Online line; negative when a
// line is missing.
double SecondsToAllOnline(Bench::ServerProcess const& server, std::vector<std::uint64_t> const& frames)
{
    auto const online = Bench::FirstLoggedTimes(server.LogText(), frames, Bench::OnlineLogText);
    if (online.size() != frames.size())
    {
        return -1;
    }
    auto const spawned = Bench::LocalSecondsOfDay(server.SpawnedSystem());
    double latest = 0;
    for (auto const& [frame, secondsOfDay] : online)
    {
        latest = std::max(latest, Bench::SecondsOfDayBetween(spawned, secondsOfDay));
    }
    return latest;
}

// `clients` of the frames, the first ones, take part in the writes.
int Run(std::size_t clients)
{
    // Outlives the responder, whose threads record into it.
    std::vector<std::unique_ptr<Deliveries>> deliveries;
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE,
                                        std::vector<Bench::FakeFrameSetup>(FrameCount, {ProductType, true}));
    std::vector<std::uint64_t> frames;
    for (std::size_t frame = 0; frame < responder.Count(); ++frame)
    {
        deliveries.push_back(std::make_unique<Deliveries>());
        frames.push_back(responder.FrameId(frame));
    }
    responder.OnArrival([&deliveries](Bench::Arrival const& arrival) {
        if (arrival.command != AttenuationWrite || arrival.bytes.size() != AttenuationWriteSize ||
            arrival.frame >= deliveries.size() ||
            boost::endian::load_little_s32(arrival.bytes.data() + ChannelOffset) != Channel)
        {
            return;
        }
        deliveries[arrival.frame]->Arrived(boost::endian::load_little_s32(arrival.bytes.data() + ValueOffset),
                                           arrival.time);
    });

    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM);
    bool const online = Bench::WaitUntilAllLogged(server, frames, Bench::OnlineLogText, OnlineWait);
    if (!online)
    {
        std::printf("not every frame was Online after %lld s\n", static_cast<long long>(OnlineWait.count()));
        return 1;
    }
    std::printf("%zu frames of product type %u Online %.2f s after the spawn; server resident %.1f MiB\n",
                frames.size(), static_cast<unsigned>(ProductType), SecondsToAllOnline(server, frames),
                static_cast<double>(server.ResidentBytes()) / (1024.0 * 1024.0));

    std::vector<ClientPlan> plans;
    {
        Bench::HttpClient client(server.Port());
        for (auto const frameId : frames)
        {
            plans.push_back(Plan(client, frameId));
        }
    }

    std::vector<ClientFigures> figures(clients);
    auto const started = Clock::now();
    auto const end = started + WritePhaseLimit;
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < figures.size(); ++i)
        {
            threads.emplace_back(RunClient, server.Port(), std::cref(plans[i]), std::ref(*deliveries[i]), end,
                                 std::ref(figures[i]));
        }
    }
    auto const seconds = std::chrono::duration<double>(Clock::now() - started).count();
    auto const residentAfter = server.ResidentBytes();

    ClientFigures all;
    std::vector<std::string> errors;
    for (auto& client : figures)
    {
        all.arrivalAfterAnswer.insert(all.arrivalAfterAnswer.end(), client.arrivalAfterAnswer.begin(),
                                      client.arrivalAfterAnswer.end());
        all.putRoundTrip.insert(all.putRoundTrip.end(), client.putRoundTrip.begin(), client.putRoundTrip.end());
        all.versionRoundTrip.insert(all.versionRoundTrip.end(), client.versionRoundTrip.begin(),
                                    client.versionRoundTrip.end());
        all.puts += client.puts;
        all.matched += client.matched;
        all.refused += client.refused;
        all.versionFailed += client.versionFailed;
        if (!client.error.empty())
        {
            errors.push_back(client.error);
        }
    }

    std::printf("%zu clients, up to %d rounds each, %.2f s; server resident %.1f MiB after\n", clients,
                RoundsPerClient, seconds, static_cast<double>(residentAfter) / (1024.0 * 1024.0));
    std::printf("%-34s %8s %12s %12s\n", "microseconds", "count", "p50", "p99");
    PrintRow("datagram arrival - PUT answer", all.arrivalAfterAnswer);
    PrintRow("PUT round trip", all.putRoundTrip);
    PrintRow("GET /api/version round trip", all.versionRoundTrip);
    int const lost = all.puts - all.refused - all.matched;
    std::printf("PUTs %d, datagrams matched %d, lost %d, refused %d; versions not 200 %d; clients failed %zu\n",
                all.puts, all.matched, lost, all.refused, all.versionFailed, errors.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(errors.size(), 5); ++i)
    {
        std::printf("  %s\n", errors[i].c_str());
    }
    bool const enough = all.puts > 0 && all.matched >= RequiredMatchedShare * all.puts;
    if (!enough)
    {
        std::printf("fewer than %.0f%% of the PUTs matched by their datagram\n", RequiredMatchedShare * 100);
    }
    return enough && errors.empty() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::size_t clients = FrameCount;
    for (int i = 1; i < argc; ++i)
    {
        std::string_view const argument(argv[i]);
        if (argument.rfind("--benchmark_", 0) == 0)
        {
            continue;
        }
        unsigned long count = 0;
        if (argument.rfind(ClientsOption, 0) == 0 &&
            (count = std::strtoul(argv[i] + ClientsOption.size(), nullptr, 10)) >= 1 && count <= FrameCount)
        {
            clients = count;
            continue;
        }
        std::fprintf(stderr,
                     "usage: %s [--clients=1..%zu] (Google Benchmark's --benchmark_* arguments are ignored)\n",
                     argv[0], FrameCount);
        return 2;
    }
    try
    {
        return Run(clients);
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "PutLatencyBench: %s\n", error.what());
        return 1;
    }
}
