// How long one frame that never answers its blocking requests (805, 185,
// 382) delays the other frames' monitor (165) and meter (116) broadcasts,
// against the same broadcasts with every frame answering. The host makes
// those requests under the device's lock, and the one thread that handles
// every frame's events waits for that lock when the silent frame's own
// broadcasts arrive.
//
// Eight frames (RUNA 66:2V) and the real server program. Frame 0 sends a
// status and a top-level broadcast every 50 ms throughout. Each of frames 1
// to 4 is probed in turn from a thread of its own: a top-level broadcast
// with a meter level never sent before, then the time until GET of its
// "Mod.A.InputMix.Meter.RMS" shows it; a status broadcast with the on-bit
// flipped, then the time until GET of "Dev.PowerManager" shows the new
// "State". The delay includes one GET's round trip (the answering run shows
// that floor). Run only in a private network namespace.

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
constexpr std::size_t FrameCount = 8;
constexpr std::size_t BlockedFrame = 0;
constexpr std::size_t ProbedFrames = 4; // frames 1 to 4
constexpr auto OnlineWait = 60s;
constexpr auto ProbeWindow = 20s;
constexpr auto ProbeTimeout = 20s;
constexpr auto NoiseInterval = 50ms;
constexpr auto PollInterval = 500us;
constexpr std::uint16_t StatusType = 165;
constexpr std::uint16_t TopLevelType = 116;
constexpr int Working = 1;
constexpr int Standby = 2;

struct Delays
{
    std::mutex mutex;
    std::vector<double> meter;
    std::vector<double> status;
    int timedOut = 0;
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

bool Run(bool blocked, Delays& delays)
{
    std::vector<Bench::FakeFrameSetup> setups(FrameCount, Bench::FakeFrameSetup{Product, true});
    setups[BlockedFrame].answersBlockingReads = !blocked;
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE, setups, 2);
    std::vector<std::uint64_t> probed;
    for (std::size_t i = 1; i <= ProbedFrames; ++i)
    {
        probed.push_back(responder.FrameId(i));
    }
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM);
    if (!Bench::WaitUntilAllLogged(server, probed, Bench::OnlineLogText, OnlineWait))
    {
        std::fprintf(stderr, "the probed frames did not come Online\n");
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
    std::vector<std::thread> probes;
    std::atomic<int> failed{0};
    for (std::size_t i = 1; i <= ProbedFrames; ++i)
    {
        probes.emplace_back([&, i] {
            try
            {
                Probe(responder, server.Port(), i, delays);
            }
            catch (std::exception const& error)
            {
                std::fprintf(stderr, "probe of frame %zu: %s\n", i, error.what());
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
    return failed == 0;
}

constexpr double Stalled = 0.1; // seconds

void PrintColumns(std::vector<double> const& delays)
{
    auto const stalled = std::count_if(delays.begin(), delays.end(), [](double delay) { return delay > Stalled; });
    std::printf("   %5zu %8.2f %8.2f %8.1f %6zu", delays.size(), 1e3 * Bench::Percentile(delays, 0.5),
                1e3 * Bench::Percentile(delays, 0.99), 1e3 * Bench::Percentile(delays, 1.0),
                static_cast<std::size_t>(stalled));
}

void Print(char const* name, std::vector<double> const& answering, std::vector<double> const& blocked)
{
    std::printf("  %-7s", name);
    PrintColumns(answering);
    PrintColumns(blocked);
    std::printf("\n");
}
} // namespace

int main()
{
    try
    {
        Delays answering;
        Delays blocked;
        bool const complete = Run(false, answering) && Run(true, blocked);
        std::printf("\ndelay from a broadcast to GET showing it, ms (frames 1-%zu; frame 0 answering | never "
                    "answering 805, 185, 382):\n",
                    ProbedFrames);
        for (int side = 0; side < 2; ++side)
        {
            std::printf(side == 0 ? "  %-7s" : "", "");
            std::printf("   %5s %8s %8s %8s %6s", "n", "p50", "p99", "max", ">100ms");
        }
        std::printf("\n");
        Print("meter", answering.meter, blocked.meter);
        Print("status", answering.status, blocked.status);
        std::printf("  not shown within %lld s: %d | %d\n", static_cast<long long>(ProbeTimeout.count()),
                    answering.timedOut, blocked.timedOut);
        return complete ? 0 : 1;
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "BlockedFrameBench: %s\n", error.what());
        return 1;
    }
}
