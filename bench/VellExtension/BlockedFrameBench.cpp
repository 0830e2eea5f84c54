// How long frames that do not answer delay the other frames' monitor (165)
// and meter (116) broadcasts and the device list, against the same with every
// frame answering. Rows, each a run of the real server program of its own:
//   answering    every frame answers;
//   blocked      frame 0 never answers its blocking requests (805, 185, 382);
//   lossy        frame 0 answers a random 20 % of its requests;
//   10 silent    ten more frame IDs identify once and then answer nothing;
//   100 silent   a hundred such frame IDs;
//   10 silent 20, 100 silent 20
//                the same with frames of product 20, whose first update is
//                long (its blocking reads time out one after the other).
// The host makes its blocking requests inside a device's update, which holds
// the device's lock; a frame that does not answer can so tie up the update
// threads and the device list, which reads every device.
//
// Eight frames (RUNA 66:2V). Frame 0 sends a status and a top-level broadcast
// every 50 ms throughout. Each of frames 1 to 4 is probed in turn from a
// thread of its own: a top-level broadcast with a meter level never sent
// before, then the time until GET of its "Mod.A.InputMix.Meter.RMS" shows it;
// a status broadcast with the on-bit flipped, then the time until GET of
// "Dev.PowerManager" shows the new "State". The delay includes one GET's round
// trip (the answering run shows that floor). Meanwhile one more client reads
// GET /api/v1/devices in a loop: its round trips are the "list" row. The
// silent frame IDs identify once as the probes start; "gone" is the time
// from then until the device list holds none of their devices (the network
// drops them 11 s after; the list is read on after the probes until then,
// for up to GoneWait). Run only in a private network namespace.

#include "CatalogueResponder.h"
#include "Median.h"
#include "ServedDevices.h"
#include "ServerProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Product = 21;
constexpr std::size_t FrameCount = 8; // the answering frames; silent ones come after
constexpr std::size_t BlockedFrame = 0;
constexpr std::size_t ProbedFrames = 4; // frames 1 to 4
constexpr auto OnlineWait = 60s;
constexpr auto ProbeWindow = 20s;
constexpr auto ProbeTimeout = 20s;
constexpr auto NoiseInterval = 50ms;
constexpr auto PollInterval = 500us;
constexpr auto GoneWait = 60s;
constexpr double GoneAim = 25.0; // seconds
constexpr std::uint16_t StatusType = 165;
constexpr std::uint16_t TopLevelType = 116;
constexpr int Working = 1;
constexpr int Standby = 2;

struct Delays
{
    std::mutex mutex;
    std::vector<double> meter;
    std::vector<double> status;
    std::vector<double> list;
    int timedOut = 0;
    // Seconds from the silent frames' identification until their devices
    // left the list; nothing when they did not within the probe window.
    std::optional<double> silentGone;
};

struct Scenario
{
    char const* name;
    Bench::FakeFrameSetup frame0;
    std::size_t silentFrames;
    Bench::FakeFrameSetup silent;
};

Bench::FakeFrameSetup const Answering{Product, true};
Bench::FakeFrameSetup const Blocked{Product, false};
Bench::FakeFrameSetup const Lossy{Product, true, 0.2};
Bench::FakeFrameSetup const Silent{Product, true, 0.0, true};
Bench::FakeFrameSetup const Silent20{20, true, 0.0, true};

Scenario const Scenarios[] = {
    {"answering", Answering, 0, Silent},        {"blocked", Blocked, 0, Silent},
    {"lossy", Lossy, 0, Silent},                {"10 silent", Answering, 10, Silent},
    {"100 silent", Answering, 100, Silent},     {"10 silent 20", Answering, 10, Silent20},
    {"100 silent 20", Answering, 100, Silent20},
};

// Polls the object until `shows` holds for its JSON: the seconds it took, or
// nothing after the probe timeout.
template <typename Shows>
std::optional<double> WaitShown(Bench::HttpClient& client, std::string const& target, Clock::time_point sent,
                                Shows const& shows)
{
    while (Clock::now() - sent < ProbeTimeout)
    {
        auto const response = client.Request(boost::beast::http::verb::get, target);
        if (response.status == 200 && shows(nlohmann::json::parse(response.body)))
        {
            return std::chrono::duration<double>(Clock::now() - sent).count();
        }
        std::this_thread::sleep_for(PollInterval);
    }
    return std::nullopt;
}

void Probe(Bench::CatalogueResponder& responder, std::uint16_t port, std::size_t frame, Delays& delays)
{
    Bench::HttpClient client(port);
    auto const frameId = responder.FrameId(frame);
    auto const meter = Bench::ObjectTarget(frameId, Bench::ObjectNumber(client, frameId, "Mod.A.InputMix.Meter.RMS"));
    auto const power = Bench::ObjectTarget(frameId, Bench::ObjectNumber(client, frameId, "Dev.PowerManager"));
    std::minstd_rand random(static_cast<unsigned>(frame));
    // The power state follows changes of the on-bit only: start from Working.
    bool on = true;
    auto const shows = [&on](nlohmann::json const& value) { return value.value("State", 0) == (on ? Working : Standby); };
    responder.SendBroadcast(frame, StatusType, 0, {{"device_status", {1.0}}});
    WaitShown(client, power, Clock::now(), shows);
    int level = 0;
    auto const end = Clock::now() + ProbeWindow;
    while (Clock::now() < end)
    {
        // A level unlike the last one, so that only this broadcast can show it.
        level = (level + 1) % 4000;
        double const rms = 0.05 + 0.0002 * level;
        double const decibels = 10.0 * std::log10(static_cast<float>(rms));
        auto sent = Clock::now();
        responder.SendBroadcast(frame, TopLevelType, 0, {{"rms", {rms}}});
        auto const meterDelay = WaitShown(client, meter, sent, [&](nlohmann::json const& value) {
            return value.contains("Reading") && value["Reading"].is_number() &&
                   std::abs(value["Reading"].get<double>() - decibels) < 1e-3;
        });
        on = !on;
        sent = Clock::now();
        responder.SendBroadcast(frame, StatusType, 0, {{"device_status", {on ? 1.0 : 0.0}}});
        auto const statusDelay = WaitShown(client, power, sent, shows);
        {
            std::lock_guard lock(delays.mutex);
            if (meterDelay)
            {
                delays.meter.push_back(*meterDelay);
            }
            if (statusDelay)
            {
                delays.status.push_back(*statusDelay);
            }
            delays.timedOut += (meterDelay ? 0 : 1) + (statusDelay ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
    }
}

// Reads the device list until told to stop and, with silent frames, until
// their devices are gone (or GoneWait has passed since `introduced`): its
// round trips while the probes run, and when the list first holds no more
// than the answering frames' devices after the silent ones were introduced.
void ReadDeviceList(std::uint16_t port, std::atomic<bool> const& running, std::size_t silentFrames,
                    Clock::time_point introduced, Delays& delays)
{
    Bench::HttpClient client(port, 30s);
    bool silentSeen = false;
    auto const waitingForGone = [&] {
        std::lock_guard lock(delays.mutex);
        return silentFrames != 0 && !delays.silentGone && Clock::now() - introduced < GoneWait;
    };
    while (running || waitingForGone())
    {
        auto const sent = Clock::now();
        auto const response = client.Request(boost::beast::http::verb::get, "/api/v1/devices");
        auto const now = Clock::now();
        std::size_t const listed = response.status == 200 ? nlohmann::json::parse(response.body).size() : 0;
        std::lock_guard lock(delays.mutex);
        if (running)
        {
            delays.list.push_back(std::chrono::duration<double>(now - sent).count());
        }
        silentSeen = silentSeen || listed > FrameCount;
        if (silentFrames != 0 && silentSeen && !delays.silentGone && listed <= FrameCount)
        {
            delays.silentGone = std::chrono::duration<double>(now - introduced).count();
        }
        std::this_thread::sleep_for(5ms);
    }
}

bool Run(Scenario const& scenario, Delays& delays)
{
    std::vector<Bench::FakeFrameSetup> setups(FrameCount, Answering);
    setups[BlockedFrame] = scenario.frame0;
    setups.resize(FrameCount + scenario.silentFrames, scenario.silent);
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE, setups, 2);
    std::vector<std::uint64_t> probed;
    for (std::size_t i = 1; i <= ProbedFrames; ++i)
    {
        probed.push_back(responder.FrameId(i));
    }
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM);
    if (!Bench::WaitUntilAllLogged(server, probed, Bench::OnlineLogText, OnlineWait))
    {
        std::fprintf(stderr, "%s: the probed frames did not come Online\n", scenario.name);
        return false;
    }
    // Frame 0's own broadcasts, which wait for its device's lock while it is held.
    std::atomic<bool> running{true};
    std::thread noise([&] {
        bool on = true;
        while (running)
        {
            responder.SendBroadcast(BlockedFrame, StatusType, 0, {{"device_status", {on ? 1.0 : 0.0}}});
            responder.SendBroadcast(BlockedFrame, TopLevelType, 0, {{"rms", {on ? 0.5 : 0.25}}});
            on = !on;
            std::this_thread::sleep_for(NoiseInterval);
        }
    });
    auto const introduced = Clock::now();
    for (std::size_t i = FrameCount; i < setups.size(); ++i)
    {
        responder.Introduce(i);
    }
    std::atomic<int> failed{0};
    std::thread lister([&] {
        try
        {
            ReadDeviceList(server.Port(), running, scenario.silentFrames, introduced, delays);
        }
        catch (std::exception const& error)
        {
            std::fprintf(stderr, "%s: device list: %s\n", scenario.name, error.what());
            ++failed;
        }
    });
    std::vector<std::thread> probes;
    for (std::size_t i = 1; i <= ProbedFrames; ++i)
    {
        probes.emplace_back([&, i] {
            try
            {
                Probe(responder, server.Port(), i, delays);
            }
            catch (std::exception const& error)
            {
                std::fprintf(stderr, "%s: probe of frame %zu: %s\n", scenario.name, i, error.what());
                ++failed;
            }
        });
    }
    for (auto& probe : probes)
    {
        probe.join();
    }
    running = false;
    noise.join();
    // Reads on until the silent frames' devices are gone.
    lister.join();
    return failed == 0;
}

constexpr double Stalled = 0.1; // seconds
constexpr double Late = 1.0;     // seconds

void PrintRow(char const* scenario, char const* what, std::vector<double> const& delays)
{
    auto const count = [&delays](double limit) {
        return static_cast<std::size_t>(
            std::count_if(delays.begin(), delays.end(), [limit](double delay) { return delay > limit; }));
    };
    std::printf("  %-13s %-7s %6zu %9.2f %9.2f %9.1f %7zu %6zu\n", scenario, what, delays.size(),
                1e3 * Bench::Percentile(delays, 0.5), 1e3 * Bench::Percentile(delays, 0.99),
                1e3 * Bench::Percentile(delays, 1.0), count(Stalled), count(Late));
}
} // namespace

int main()
{
    try
    {
        bool complete = true;
        std::vector<std::unique_ptr<Delays>> results;
        for (auto const& scenario : Scenarios)
        {
            results.push_back(std::make_unique<Delays>());
            complete = Run(scenario, *results.back()) && complete;
        }
        std::printf("\ndelay from a broadcast to GET showing it (frames 1-%zu), and GET /api/v1/devices round trips, "
                    "ms; aim: p99 at most twice the answering row's, none over 1 s:\n",
                    ProbedFrames);
        std::printf("  %-13s %-7s %6s %9s %9s %9s %7s %6s\n", "run", "", "n", "p50", "p99", "max", ">100ms", ">1s");
        for (std::size_t i = 0; i < results.size(); ++i)
        {
            auto const& delays = *results[i];
            PrintRow(Scenarios[i].name, "meter", delays.meter);
            PrintRow(Scenarios[i].name, "status", delays.status);
            PrintRow(Scenarios[i].name, "list", delays.list);
            std::printf("  %-13s not shown within %lld s: %d", Scenarios[i].name,
                        static_cast<long long>(ProbeTimeout.count()), delays.timedOut);
            if (Scenarios[i].silentFrames != 0)
            {
                if (delays.silentGone)
                {
                    std::printf("; silent devices gone %.1f s after their identification (aim: %.0f s)",
                                *delays.silentGone, GoneAim);
                }
                else
                {
                    std::printf("; silent devices NOT gone within %lld s", static_cast<long long>(GoneWait.count()));
                }
            }
            std::printf("\n");
        }
        return complete ? 0 : 1;
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "BlockedFrameBench: %s\n", error.what());
        return 1;
    }
}
