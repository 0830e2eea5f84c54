// How a write over HTTP reaches an amplifier, through the whole server
// program: 64 fake frames (four-channel JORVA 9N22) on 127.0.0.2 upward, the
// real server started from a template with the device network on 127.0.0.1,
// and once every frame is Online, 64 client threads, each with a keep-alive
// connection of its own to a device of its own, kept through every phase:
//
//   single   client 0 alone, rounds of: PUT a new attenuation to channel 0 (a
//            value it has not written before in the phase, so that each PUT
//            is one new datagram), wait for that datagram at the frame (type
//            335 with the raw value at 32), GET /api/version. The next PUT
//            waits for the datagram: the server may merge quick successive
//            writes of one item.
//   loaded   every client at once, the same rounds.
//   rates    windows of PUTs alone (each client PUTs new values back to back,
//            not waiting for datagrams) and of GET /api/version alone, in
//            turn, on the same connections: requests answered per second.
//   mixed    windows of both loads at once (the first half of the clients
//            PUT as above, the other half GET /api/version back to back), of
//            the GET half beside a first half that GETs /api/version too, and
//            of that GET half alone, in turn, on the same connections: the
//            GET's round trip in each. The window with GETs on both halves is
//            the floor of "GET with a second load against GET alone": the
//            same number of clients asking for the cheapest request there is.
//            Then each frame must end with the value of its client's last PUT,
//            and the attenuation writes it received must come in the order
//            of their PUTs (quick writes may be merged, never reordered).
//
// Beside both round phases runs the hand-off floor: a chain of three threads,
// each asleep on a condition variable until the one before it wakes it, as
// many hand-offs as a datagram takes after its PUT's update is asked for (the
// update thread, the device network's sending thread, the fake frame's
// receiving thread). A new chain starts every HandOffPause; its time from the
// first wake-up to the last thread running is what the scheduler alone costs
// that path with the machine as loaded as it is then.
//
// Printed: for both round phases p50 and p99 of the datagram's arrival at the
// frame less the PUT's answer at the client (negative when the datagram left
// before the answer), of the arrival less the PUT's start, of the PUT's round
// trip, of GET /api/version's round trip and of the hand-off floor, with
// counts; the rates; the GET round trips of the mixed windows; each target
// beside its figure (loaded datagram p99 against twice the single client's,
// the PUT rate against half the GET rate, the GET p50 with PUTs against
// twice the GET p50 alone, nothing lost or reordered), and the loaded
// datagram p99 against the floor's; the time from spawn to the last Online
// line and the server's resident memory. Exit status 1 when fewer than 99% of
// the round PUTs were matched by their datagram, when a frame did not end
// with its last PUT or got writes out of order, or when a client failed; a
// target missed is printed, not failed (the figures depend on the machine's
// load). Everything is on loopback: run only in a private network namespace
// (scripts/bench makes one). A plain program: Google Benchmark's arguments,
// which scripts/bench passes, are ignored; --clients=N writes from the first
// N devices only.

#include "CatalogueResponder.h"
#include "HttpClient.h"
#include "Median.h"
#include "ServerLog.h"
#include "ServedDevices.h"
#include "ServerProcess.h"

#include <boost/endian/conversion.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using boost::beast::http::verb;

constexpr std::size_t FrameCount = 64;
constexpr std::uint8_t ProductType = 20; // JORVA 9N22, four channels
constexpr int SingleRounds = 300;
constexpr int LoadedRounds = 200;
constexpr int RateWindows = 3; // of each kind, in turn
constexpr auto RateWindow = std::chrono::milliseconds(1500);
constexpr auto OnlineWait = std::chrono::seconds(40);
constexpr auto RoundPhaseLimit = std::chrono::seconds(20);
constexpr auto DatagramWait = std::chrono::seconds(2);
constexpr auto SettleWait = std::chrono::seconds(5);
constexpr double RequiredMatchedShare = 0.99;
// The targets.
constexpr double LoadedDatagramP99Limit = 2.0; // times the single client's
constexpr double PutRateFloor = 0.5;           // times the GET /api/version rate
constexpr double MixedVersionP50Limit = 2.0;   // times the GET half's p50 alone
constexpr int MixedWindows = 3;                // of each kind, in turn
// The hand-off floor's chain and the pause between two chains.
constexpr std::size_t HandOffs = 3;
constexpr auto HandOffPause = std::chrono::microseconds(500);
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

double Microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The attenuation writes for channel 0 that one frame received, in order,
// with the first arrival time of each raw value since the last Clear. The
// responder's threads record (one datagram of a frame at a time), the frame's
// client waits.
class Deliveries
{
public:
    struct Write
    {
        std::int32_t raw;
        Clock::time_point time;
    };

    void Arrived(std::int32_t raw, Clock::time_point time)
    {
        std::lock_guard lock(lock_);
        firstArrivals_.try_emplace(raw, time);
        writes_.push_back({raw, time});
        changed_.notify_all();
    }

    std::optional<Clock::time_point> WaitFor(std::int32_t raw, Clock::time_point deadline)
    {
        std::unique_lock lock(lock_);
        if (!changed_.wait_until(lock, deadline, [&] { return firstArrivals_.count(raw) != 0; }))
        {
            return std::nullopt;
        }
        return firstArrivals_.at(raw);
    }

    // Waits until the last write received holds `raw`; false at the deadline.
    bool WaitForLast(std::int32_t raw, Clock::time_point deadline)
    {
        std::unique_lock lock(lock_);
        return changed_.wait_until(lock, deadline, [&] { return !writes_.empty() && writes_.back().raw == raw; });
    }

    std::vector<Write> Writes() const
    {
        std::lock_guard lock(lock_);
        return writes_;
    }

    void Clear()
    {
        std::lock_guard lock(lock_);
        firstArrivals_.clear();
        writes_.clear();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::unordered_map<std::int32_t, Clock::time_point> firstArrivals_;
    std::vector<Write> writes_;
};

// The hand-off floor: HandOffs threads in a chain, each asleep until the one
// before it (the first: the timing thread) wakes it through its condition
// variable; the last one notes the time since the first wake-up. Runs from
// construction to destruction.
class HandOffFloor
{
public:
    HandOffFloor()
    {
        for (std::size_t i = 0; i < HandOffs; ++i)
        {
            stages_.push_back(std::make_unique<Stage>());
        }
        for (std::size_t i = 0; i < HandOffs; ++i)
        {
            threads_.emplace_back([this, i](std::stop_token stop) { RunStage(i, stop); });
        }
        threads_.emplace_back([this](std::stop_token stop) { Drive(stop); });
    }

    ~HandOffFloor()
    {
        for (auto& thread : threads_)
        {
            thread.request_stop();
        }
    }

    HandOffFloor(HandOffFloor const&) = delete;
    HandOffFloor& operator=(HandOffFloor const&) = delete;

    // Microseconds from the first wake-up to the last stage running, one per
    // chain so far.
    std::vector<double> Chains() const
    {
        std::lock_guard lock(resultsLock_);
        return chains_;
    }

private:
    struct Stage
    {
        std::mutex lock;
        std::condition_variable_any woken;
        bool go = false;
    };

    static void Wake(Stage& stage)
    {
        {
            std::lock_guard lock(stage.lock);
            stage.go = true;
        }
        stage.woken.notify_one();
    }

    static bool Sleep(Stage& stage, std::stop_token const& stop)
    {
        std::unique_lock lock(stage.lock);
        if (!stage.woken.wait(lock, stop, [&stage] { return stage.go; }))
        {
            return false;
        }
        stage.go = false;
        return true;
    }

    void RunStage(std::size_t index, std::stop_token const& stop)
    {
        while (Sleep(*stages_[index], stop))
        {
            if (index + 1 < HandOffs)
            {
                Wake(*stages_[index + 1]);
                continue;
            }
            auto const ended = Clock::now();
            std::lock_guard lock(resultsLock_);
            chains_.push_back(std::chrono::duration<double, std::micro>(ended - started_).count());
            done_ = true;
            chainEnded_.notify_one();
        }
    }

    void Drive(std::stop_token const& stop)
    {
        while (!stop.stop_requested())
        {
            {
                std::lock_guard lock(resultsLock_);
                started_ = Clock::now();
                done_ = false;
            }
            Wake(*stages_.front());
            std::unique_lock lock(resultsLock_);
            if (!chainEnded_.wait(lock, stop, [this] { return done_; }))
            {
                return;
            }
            lock.unlock();
            std::this_thread::sleep_for(HandOffPause);
        }
    }

    std::vector<std::unique_ptr<Stage>> stages_;
    mutable std::mutex resultsLock_;
    std::condition_variable_any chainEnded_;
    Clock::time_point started_;
    bool done_ = false;
    std::vector<double> chains_;
    // Last: the threads stop and join before anything they use goes.
    std::vector<std::jthread> threads_;
};

// One client: its connection, its device's attenuation and the value it
// wrote last.
struct Client
{
    std::unique_ptr<Bench::HttpClient> http;
    std::string target;
    std::int32_t raw = 0;
    Deliveries* deliveries = nullptr;

    // 1 to LargestRaw in turn: no value comes twice within LargestRaw PUTs.
    std::int32_t NextRaw()
    {
        raw = raw % LargestRaw + 1;
        return raw;
    }

    Bench::HttpResponse Put(std::int32_t value)
    {
        return http->Request(verb::put, target, nlohmann::json{{"Gain", -value / StepsPerDb}}.dump());
    }
};

struct RoundFigures
{
    std::vector<double> arrivalAfterAnswer; // microseconds, each one below
    std::vector<double> arrivalAfterStart;
    std::vector<double> putRoundTrip;
    std::vector<double> versionRoundTrip;
    std::vector<double> handOffFloor;
    int puts = 0;
    int matched = 0;
    int refused = 0;
    int versionFailed = 0;
    std::string error;

    void Add(RoundFigures const& other)
    {
        auto const append = [](std::vector<double>& to, std::vector<double> const& from) {
            to.insert(to.end(), from.begin(), from.end());
        };
        append(arrivalAfterAnswer, other.arrivalAfterAnswer);
        append(arrivalAfterStart, other.arrivalAfterStart);
        append(putRoundTrip, other.putRoundTrip);
        append(versionRoundTrip, other.versionRoundTrip);
        append(handOffFloor, other.handOffFloor);
        puts += other.puts;
        matched += other.matched;
        refused += other.refused;
        versionFailed += other.versionFailed;
    }
};

// What a client did in the rate windows.
struct RateFigures
{
    int putsAnswered = 0;
    int versionsAnswered = 0;
    int refused = 0;
    // GET /api/version round trips (microseconds) where the window asks for them.
    std::vector<double>* versionRoundTrips = nullptr;
    // Each PUT's value and start, in order.
    std::vector<std::pair<std::int32_t, Clock::time_point>> sent;
    std::string error;
};

nlohmann::json GetJson(Bench::HttpClient& client, std::string const& target)
{
    auto const answer = client.Request(verb::get, target);
    if (answer.status != 200)
    {
        throw std::runtime_error("GET " + target + ": " + std::to_string(answer.status) + " " + answer.body);
    }
    return nlohmann::json::parse(answer.body);
}

// Runs `body` and keeps what it throws as the error text; never throws.
void Guarded(std::string& error, std::function<void()> const& body) noexcept
{
    try
    {
        body();
    }
    catch (std::exception const& failure)
    {
        error = failure.what();
    }
    catch (...)
    {
        error = "unknown failure";
    }
}

// One client's rounds; a failure ends them and is kept.
void RunRounds(Client& client, int rounds, Clock::time_point end, RoundFigures& figures) noexcept
{
    Guarded(figures.error, [&] {
        for (int round = 0; round < rounds && Clock::now() < end; ++round)
        {
            auto const raw = client.NextRaw();
            auto const sent = Clock::now();
            auto const answer = client.Put(raw);
            auto const answered = Clock::now();
            ++figures.puts;
            if (answer.status != 200)
            {
                ++figures.refused;
                if (figures.error.empty())
                {
                    figures.error = "PUT " + client.target + ": " + std::to_string(answer.status) + " " + answer.body;
                }
                continue;
            }
            figures.putRoundTrip.push_back(Microseconds(answered - sent));
            if (auto const arrival = client.deliveries->WaitFor(raw, answered + DatagramWait))
            {
                ++figures.matched;
                figures.arrivalAfterAnswer.push_back(Microseconds(*arrival - answered));
                figures.arrivalAfterStart.push_back(Microseconds(*arrival - sent));
            }
            auto const asked = Clock::now();
            auto const version = client.http->Request(verb::get, "/api/version");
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
    });
}

// One client's share of a rate window: PUTs of new values, or GET
// /api/version, back to back until `end`.
void RunWindow(Client& client, bool puts, Clock::time_point end, RateFigures& figures) noexcept
{
    Guarded(figures.error, [&] {
        while (Clock::now() < end)
        {
            if (!puts)
            {
                auto const asked = Clock::now();
                if (client.http->Request(verb::get, "/api/version").status == 200)
                {
                    ++figures.versionsAnswered;
                    if (figures.versionRoundTrips != nullptr)
                    {
                        figures.versionRoundTrips->push_back(Microseconds(Clock::now() - asked));
                    }
                }
                continue;
            }
            auto const raw = client.NextRaw();
            figures.sent.emplace_back(raw, Clock::now());
            auto const answer = client.Put(raw);
            if (answer.status == 200)
            {
                ++figures.putsAnswered;
            }
            else
            {
                ++figures.refused;
            }
        }
    });
}

// Runs `work(i)` for each of `count` clients on a thread of its own and
// waits for all.
void OnEachClient(std::size_t count, std::function<void(std::size_t)> const& work)
{
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        threads.emplace_back(work, i);
    }
}

// Whether the writes a frame received follow its PUTs' order: each write is
// matched to the latest PUT of its value started before it arrived (values
// come again only every LargestRaw PUTs), and the matched PUTs never go
// back. Repeats of one write (a datagram sent again) match the same PUT.
bool InPutOrder(std::vector<Deliveries::Write> const& writes,
                std::vector<std::pair<std::int32_t, Clock::time_point>> const& sent)
{
    std::size_t previous = 0;
    for (auto const& write : writes)
    {
        // The PUTs started before the write arrived; of those, the value's
        // latest is among the last LargestRaw.
        auto const before = static_cast<std::size_t>(
            std::upper_bound(sent.begin(), sent.end(), write.time,
                             [](Clock::time_point time, auto const& put) { return time < put.second; }) -
            sent.begin());
        std::optional<std::size_t> match;
        for (std::size_t i = before; i-- > 0 && before - i <= static_cast<std::size_t>(LargestRaw);)
        {
            if (sent[i].first == write.raw)
            {
                match = i;
                break;
            }
        }
        if (!match || *match < previous)
        {
            return false;
        }
        previous = *match;
    }
    return true;
}

void PrintRow(char const* name, std::vector<double> const& values)
{
    std::printf("  %-34s %8zu %12.1f %12.1f\n", name, values.size(), Bench::Percentile(values, 0.50),
                Bench::Percentile(values, 0.99));
}

void PrintRounds(char const* title, RoundFigures const& figures)
{
    std::printf("%s\n  %-34s %8s %12s %12s\n", title, "microseconds", "count", "p50", "p99");
    PrintRow("datagram arrival - PUT answer", figures.arrivalAfterAnswer);
    PrintRow("datagram arrival - PUT start", figures.arrivalAfterStart);
    PrintRow("PUT round trip", figures.putRoundTrip);
    PrintRow("GET /api/version round trip", figures.versionRoundTrip);
    PrintRow("hand-off floor (3 wake-ups)", figures.handOffFloor);
    std::printf("  PUTs %d, datagrams matched %d, lost %d, refused %d; versions not 200 %d\n", figures.puts,
                figures.matched, figures.puts - figures.refused - figures.matched, figures.refused,
                figures.versionFailed);
}

void PrintTarget(char const* name, double figure, char const* relation, double target, bool met)
{
    std::printf("target %-52s %10.2f %s %-8.2f %s\n", name, figure, relation, target, met ? "met" : "MISSED");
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

// `count` of the frames, the first ones, take part in the writes.
int Run(std::size_t count)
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
    if (!Bench::WaitUntilAllLogged(server, frames, Bench::OnlineLogText, OnlineWait))
    {
        std::printf("not every frame was Online after %lld s\n", static_cast<long long>(OnlineWait.count()));
        return 1;
    }
    std::printf("%zu frames of product type %u Online %.2f s after the spawn; server resident %.1f MiB\n",
                frames.size(), static_cast<unsigned>(ProductType), SecondsToAllOnline(server, frames),
                static_cast<double>(server.ResidentBytes()) / (1024.0 * 1024.0));

    std::vector<Client> clients(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        auto& client = clients[i];
        client.http = std::make_unique<Bench::HttpClient>(server.Port());
        client.target = Bench::ObjectTarget(frames[i], Bench::ObjectNumber(*client.http, frames[i], AttenuationRole));
        auto const gain = GetJson(*client.http, client.target).at("Gain").get<double>();
        client.raw = static_cast<std::int32_t>(std::lround(-gain * StepsPerDb));
        client.deliveries = deliveries[i].get();
    }
    auto const clearDeliveries = [&] {
        for (auto& frame : deliveries)
        {
            frame->Clear();
        }
    };
    std::vector<std::string> errors;
    auto const keepError = [&errors](std::string const& error) {
        if (!error.empty())
        {
            errors.push_back(error);
        }
    };

    // Client 0 alone.
    RoundFigures single;
    clearDeliveries();
    {
        HandOffFloor floor;
        RunRounds(clients[0], SingleRounds, Clock::now() + RoundPhaseLimit, single);
        single.handOffFloor = floor.Chains();
    }
    keepError(single.error);

    // Every client at once.
    std::vector<RoundFigures> perClient(count);
    clearDeliveries();
    auto const loadedStart = Clock::now();
    RoundFigures loaded;
    {
        HandOffFloor floor;
        OnEachClient(count, [&](std::size_t i) {
            RunRounds(clients[i], LoadedRounds, loadedStart + RoundPhaseLimit, perClient[i]);
        });
        loaded.handOffFloor = floor.Chains();
    }
    auto const loadedSeconds = Seconds(Clock::now() - loadedStart);
    for (auto const& figures : perClient)
    {
        loaded.Add(figures);
        keepError(figures.error);
    }

    // PUT and GET windows in turn, then what each frame ended with.
    std::vector<RateFigures> rates(count);
    clearDeliveries();
    double putSeconds = 0;
    double versionSeconds = 0;
    for (int window = 0; window < 2 * RateWindows; ++window)
    {
        bool const puts = window % 2 == 0;
        auto const start = Clock::now();
        OnEachClient(count, [&](std::size_t i) { RunWindow(clients[i], puts, start + RateWindow, rates[i]); });
        (puts ? putSeconds : versionSeconds) += Seconds(Clock::now() - start);
    }
    // The rates count the windows above only.
    int putsAnswered = 0;
    int versionsAnswered = 0;
    int refused = 0;
    for (auto const& figures : rates)
    {
        putsAnswered += figures.putsAnswered;
        versionsAnswered += figures.versionsAnswered;
        refused += figures.refused;
    }
    // Both loads at once, the GET half beside GETs, and the GET half alone,
    // in turn: the first half of the clients PUT (or GET), the rest GET (with
    // --clients=1 there is no first half).
    enum class FirstHalf
    {
        Puts,
        Versions,
        Idle
    };
    constexpr std::array MixedKinds{FirstHalf::Puts, FirstHalf::Versions, FirstHalf::Idle};
    std::size_t const putters = count / 2;
    std::array<std::vector<double>, MixedKinds.size()> versionBeside;
    auto& versionWithPuts = versionBeside[0];
    auto& versionWithVersions = versionBeside[1];
    auto& versionAlone = versionBeside[2];
    for (int window = 0; window < static_cast<int>(MixedKinds.size()) * MixedWindows; ++window)
    {
        std::size_t const kind = static_cast<std::size_t>(window) % MixedKinds.size();
        std::vector<std::vector<double>> roundTrips(count);
        auto const start = Clock::now();
        OnEachClient(count, [&](std::size_t i) {
            if (i < putters)
            {
                if (MixedKinds[kind] == FirstHalf::Puts)
                {
                    RunWindow(clients[i], true, start + RateWindow, rates[i]);
                }
                else if (MixedKinds[kind] == FirstHalf::Versions)
                {
                    RateFigures versions;
                    RunWindow(clients[i], false, start + RateWindow, versions);
                    rates[i].error = rates[i].error.empty() ? versions.error : rates[i].error;
                }
                return;
            }
            RateFigures versions;
            versions.versionRoundTrips = &roundTrips[i];
            RunWindow(clients[i], false, start + RateWindow, versions);
            rates[i].error = rates[i].error.empty() ? versions.error : rates[i].error;
        });
        for (auto const& trips : roundTrips)
        {
            versionBeside[kind].insert(versionBeside[kind].end(), trips.begin(), trips.end());
        }
    }
    // The PUTs the mixed windows answered: all answered so far, less the
    // rate windows' count.
    int mixedPutsAnswered = -putsAnswered;
    for (auto const& figures : rates)
    {
        mixedPutsAnswered += figures.putsAnswered;
    }
    int allRefused = 0;
    std::size_t endedRight = 0;
    std::size_t inOrder = 0;
    auto const settleEnd = Clock::now() + SettleWait;
    for (std::size_t i = 0; i < count; ++i)
    {
        auto const& figures = rates[i];
        allRefused += figures.refused;
        keepError(figures.error);
        if (figures.sent.empty() || deliveries[i]->WaitForLast(figures.sent.back().first, settleEnd))
        {
            ++endedRight;
        }
        if (InPutOrder(deliveries[i]->Writes(), figures.sent))
        {
            ++inOrder;
        }
    }

    std::printf("%zu clients; server resident %.1f MiB after\n", count,
                static_cast<double>(server.ResidentBytes()) / (1024.0 * 1024.0));
    PrintRounds("single client, PUT - datagram - GET /api/version rounds:", single);
    std::printf("%zu clients at once, the same rounds, up to %d each, %.2f s:\n", count, LoadedRounds, loadedSeconds);
    PrintRounds("", loaded);
    double const putRate = putSeconds > 0 ? putsAnswered / putSeconds : 0;
    double const versionRate = versionSeconds > 0 ? versionsAnswered / versionSeconds : 0;
    std::printf("%zu clients, %d windows of %lld ms each: PUT alone %.0f/s (%d refused), GET /api/version alone "
                "%.0f/s\n",
                count, RateWindows, static_cast<long long>(RateWindow.count()), putRate, refused, versionRate);
    double const mixedSeconds = static_cast<double>(MixedWindows) *
                                std::chrono::duration<double>(RateWindow).count();
    std::printf("%zu PUTting (%.0f PUTs/s, %d refused) and %zu GETting clients, %d windows of %lld ms each, "
                "GET /api/version round trip:\n",
                putters, mixedPutsAnswered / mixedSeconds, allRefused - refused, count - putters, MixedWindows,
                static_cast<long long>(RateWindow.count()));
    std::printf("  %-34s %8s %12s %12s\n", "microseconds", "count", "p50", "p99");
    PrintRow("with the PUTs (mixed)", versionWithPuts);
    PrintRow("with as many GETs (floor)", versionWithVersions);
    PrintRow("the GET half alone", versionAlone);
    std::printf("frames ending with their last PUT %zu of %zu, writes in PUT order %zu of %zu\n", endedRight, count,
                inOrder, count);
    for (std::size_t i = 0; i < std::min<std::size_t>(errors.size(), 5); ++i)
    {
        std::printf("  client failed: %s\n", errors[i].c_str());
    }

    double const singleP99 = Bench::Percentile(single.arrivalAfterAnswer, 0.99);
    double const loadedP99 = Bench::Percentile(loaded.arrivalAfterAnswer, 0.99);
    double const limit = LoadedDatagramP99Limit * std::max(singleP99, 0.0);
    PrintTarget("loaded datagram - answer p99, us (<= 2x single)", loadedP99, "<=", limit, loadedP99 <= limit);
    double const putShare = versionRate > 0 ? putRate / versionRate : 0;
    PrintTarget("PUT rate / GET /api/version rate", putShare, ">=", PutRateFloor, putShare >= PutRateFloor);
    double const mixedP50 = Bench::Percentile(versionWithPuts, 0.50);
    double const mixedLimit = MixedVersionP50Limit * Bench::Percentile(versionAlone, 0.50);
    PrintTarget("GET p50 with PUTs, us (<= 2x GET alone)", mixedP50, "<=", mixedLimit, mixedP50 <= mixedLimit);
    PrintTarget("frames not ending with their last PUT", static_cast<double>(count - endedRight), "==", 0,
                endedRight == count);
    PrintTarget("frames with writes out of PUT order", static_cast<double>(count - inOrder), "==", 0,
                inOrder == count);

    // Not a target: how far the loaded datagram is from what the scheduler
    // alone costs its hand-offs under the same load.
    double const floorP99 = Bench::Percentile(loaded.handOffFloor, 0.99);
    std::printf("loaded datagram - answer p99 / hand-off floor p99 under the same load: %.2f (single client: %.2f)\n",
                loadedP99 / floorP99, singleP99 / Bench::Percentile(single.handOffFloor, 0.99));

    // Not a target either: the same ratio with the cheapest second load, and
    // how far the PUTs are from it.
    double const besideVersionsP50 = Bench::Percentile(versionWithVersions, 0.50);
    std::printf("GET p50 with as many GETs / GET alone: %.2f; GET p50 with PUTs / with as many GETs: %.2f\n",
                besideVersionsP50 / Bench::Percentile(versionAlone, 0.50), mixedP50 / besideVersionsP50);

    bool const matchedEnough = single.matched >= RequiredMatchedShare * single.puts &&
                               loaded.matched >= RequiredMatchedShare * loaded.puts && loaded.puts > 0;
    if (!matchedEnough)
    {
        std::printf("fewer than %.0f%% of the round PUTs matched by their datagram\n", RequiredMatchedShare * 100);
    }
    return matchedEnough && errors.empty() && endedRight == count && inOrder == count ? 0 : 1;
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
