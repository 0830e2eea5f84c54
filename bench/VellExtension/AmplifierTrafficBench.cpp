// The requests the server sends one amplifier, through the whole server
// program: one fake frame (RUNA 66:2V) played by the catalogue responder on
// 127.0.0.2, the server started from a template with the device network on
// 127.0.0.1, every request the frame receives noted with its time, type and
// channel (the word at 28). A read asked for while the item's read is out is
// kept and made once more when that read is done, so that a change notice
// between the amplifier's answer and the server taking it is not lost; these
// rows show what that costs in traffic.
//
// Quiet: once the frame is Online and its first update is over, it sends a
// status broadcast (165) and a top-level broadcast (116) every 250 ms and
// changes nothing (no change notice), for QuietWindow after a lead-in of
// the same: "records the same" repeats one status and one meter record;
// "monitor changing" flips a channel flag of the status record and moves
// the meter level each time, which has the server read the frame's status,
// temperatures and load monitoring every time; "monitor, reads late" does
// the same with those reads answered MonitorReadLate late, so that a
// broadcast may come while they are out. Printed: the requests per second
// the frame received in each.
//
// Knob turns: the amplifier changes its first channel's attenuation (a
// quarter decibel a change, up in one turn and down in the next) and mute
// (drawn, the last change turning it over) by itself TurnChanges times,
// 5 to 50 ms apart (seeded), each change with its change notice (the
// identification with its change time raised), which has the server read
// the whole tree. A turn is over once KnobQuiet has passed without a read of
// the knob's records (334 and 336 of channel 0). Turns first with every
// answer at once, then with the knob's reads (334 and 336, every channel)
// answered LateAnswer late, made when they arrived, as a slow amplifier's
// answers are. Printed: per turn the requests the frame received from the
// turn's first change to its end and the reads of the knob's records among
// them (mean, least, most), and the turns after which GET of the generic
// face showed the final attenuation and mute within ShownWithin.
//
// The figures are those of one program: this build's, or the one that
// TOLVO_BENCH_SERVER_PROGRAM names (another tree's build, such as one from
// before a change); a run with each compares them. The quiet rows aim at no
// more than 1.1x the requests per second of the program before the change.
// Exit status 1 when the frame did not come Online or a request failed;
// figures are printed, not judged. Every wait is bounded; the run takes about a minute. Everything is
// on loopback: run only in a private network namespace (scripts/bench makes
// one). A plain program: Google Benchmark's arguments, which scripts/bench
// passes, are ignored.

#include "CatalogueResponder.h"
#include "HttpClient.h"
#include "ServedDevices.h"
#include "ServerProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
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
using boost::beast::http::verb;

constexpr std::uint8_t Product = 21; // RUNA 66:2V
constexpr std::size_t Frame = 0;
constexpr auto OnlineWait = 60s;
// The first update reads the whole tree; the quiet rows begin after it.
constexpr auto FirstUpdateSettle = 3s;
constexpr auto BroadcastInterval = 250ms;
constexpr auto QuietLeadIn = 1s;
constexpr auto QuietWindow = 10s;
constexpr std::uint16_t StatusType = 165;
constexpr std::uint16_t TopLevelType = 116;
// What a changed status record has the server read.
constexpr std::uint16_t MonitorReads[] = {805, 330, 372};
constexpr auto MonitorReadLate = 100ms;

constexpr int Turns = 5; // of each answer delay
constexpr int TurnChanges = 30;
constexpr double ShortestGap = 0.005; // seconds between two changes of a turn
constexpr double LongestGap = 0.05;
constexpr unsigned Seed = 87;
constexpr auto KnobQuiet = 1s;
constexpr auto TurnLimit = 15s;
constexpr auto ShownWithin = 2s;
constexpr auto PollInterval = 50ms;
constexpr auto LateAnswer = 30ms;
constexpr std::int32_t KnobChannel = 0;
constexpr std::uint16_t AttenuationRead = 334;
constexpr std::uint16_t AttenuationRecord = 335;
constexpr std::uint16_t MuteRead = 336;
constexpr std::uint16_t MuteRecord = 337;
constexpr double StepsPerDb = 4.0; // the attenuation record counts 0.25 dB down from 0 dB
constexpr int Muted = 1;
constexpr int NotMuted = 0;
constexpr double QuietRatioAim = 1.1;

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Every request the frame received: the responder's threads note, the
// benchmark's thread counts.
class Requests
{
public:
    struct Seen
    {
        Clock::time_point time;
        std::uint16_t command;
        std::optional<std::int32_t> channel;
    };

    void Note(Bench::Arrival const& arrival)
    {
        std::optional<std::int32_t> channel;
        if (arrival.bytes.size() >= 32)
        {
            channel = static_cast<std::int32_t>(arrival.bytes[28] | (arrival.bytes[29] << 8) |
                                                (arrival.bytes[30] << 16) | (std::uint32_t{arrival.bytes[31]} << 24));
        }
        std::lock_guard lock(mutex_);
        seen_.push_back({arrival.time, arrival.command, channel});
    }

    template <typename Holds>
    int Count(Clock::time_point from, Clock::time_point to, Holds const& holds) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](Seen const& each) {
            return each.time >= from && each.time < to && holds(each);
        }));
    }

    int Count(Clock::time_point from, Clock::time_point to) const
    {
        return Count(from, to, [](Seen const&) { return true; });
    }

    // The time of the last request since `from` for which `holds` is true;
    // `from` without one.
    template <typename Holds>
    Clock::time_point Last(Clock::time_point from, Holds const& holds) const
    {
        std::lock_guard lock(mutex_);
        auto last = from;
        for (auto const& each : seen_)
        {
            if (each.time >= from && holds(each))
            {
                last = std::max(last, each.time);
            }
        }
        return last;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

bool IsKnobRead(Requests::Seen const& seen)
{
    return (seen.command == AttenuationRead || seen.command == MuteRead) && seen.channel == KnobChannel;
}

struct QuietRow
{
    char const* name;
    bool changing;
    std::chrono::milliseconds delay;
    double perSecond = 0;
};

// Broadcasts every BroadcastInterval through the lead-in and the window;
// the requests per second the frame received in the window. `changing`
// flips a channel flag of the status record and moves the meter each time.
double QuietRate(Bench::CatalogueResponder& responder, Requests const& requests, bool changing)
{
    auto const start = Clock::now();
    auto const windowStart = start + QuietLeadIn;
    auto const end = windowStart + QuietWindow;
    auto next = start;
    for (int count = 0; Clock::now() < end; ++count)
    {
        double const flag = changing ? count % 2 : 0;
        double const level = changing ? 0.05 + 0.01 * (count % 40) : 0.1;
        responder.SendBroadcast(Frame, StatusType, 0, {{"device_status", {1.0}}, {"channel_flags", {0, 0, 0, flag}}});
        responder.SendBroadcast(Frame, TopLevelType, 0, {{"rms", {level}}});
        next += BroadcastInterval;
        std::this_thread::sleep_until(next);
    }
    return requests.Count(windowStart, end) / Seconds(QuietWindow);
}

struct TurnRow
{
    char const* name;
    std::chrono::milliseconds delay;
    std::vector<double> requests{};
    std::vector<double> knobReads{};
    int shown = 0;
};

// The knob's objects on the generic face and what GET shows of them.
class Knob
{
public:
    Knob(std::uint16_t port, std::uint64_t frameId) : client_(port)
    {
        attenuation_ =
            Bench::ObjectTarget(frameId, Bench::ObjectNumber(client_, frameId, "Dev.Channels.0.Attenuation"));
        mute_ = Bench::ObjectTarget(frameId, Bench::ObjectNumber(client_, frameId, "Dev.Channels.0.Mute"));
    }

    // Polls until GET shows both values; false when ShownWithin passed first.
    bool WaitShown(int steps, bool muted)
    {
        auto const gain = -steps / StepsPerDb;
        auto const deadline = Clock::now() + ShownWithin;
        for (;;)
        {
            auto const attenuation = Get(attenuation_);
            auto const mute = Get(mute_);
            if (attenuation.value("Gain", 1.0) == gain && mute.value("Setting", !muted) == muted)
            {
                return true;
            }
            if (Clock::now() >= deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(PollInterval);
        }
    }

private:
    nlohmann::json Get(std::string const& target)
    {
        auto const response = client_.Request(verb::get, target);
        if (response.status != 200)
        {
            throw std::runtime_error("GET " + target + ": " + std::to_string(response.status));
        }
        return nlohmann::json::parse(response.body);
    }

    Bench::HttpClient client_;
    std::string attenuation_;
    std::string mute_;
};

// The knob's state on the amplifier, kept across turns.
struct Panel
{
    int steps = 0;
    bool muted = false;
    std::mt19937 random{Seed};
};

// One turn: TurnChanges changes, each with its notice; then waits until the
// knob's records have not been read for KnobQuiet. Adds the turn's figures
// to the row.
void Turn(Bench::CatalogueResponder& responder, Requests const& requests, Knob& knob, Panel& panel, int number,
          TurnRow& row)
{
    std::uniform_real_distribution<double> gap(ShortestGap, LongestGap);
    std::bernoulli_distribution drawMute;
    int const direction = number % 2 == 0 ? 1 : -1;
    auto const start = Clock::now();
    for (int change = 1; change <= TurnChanges; ++change)
    {
        panel.steps += direction;
        panel.muted = change == TurnChanges ? !panel.muted : drawMute(panel.random);
        responder.SetValues(Frame, AttenuationRecord, KnobChannel, {{"value", {static_cast<double>(panel.steps)}}});
        double const mute = panel.muted ? Muted : NotMuted;
        responder.SetValues(Frame, MuteRecord, KnobChannel, {{"value", {mute}}});
        responder.ReportChange(Frame);
        std::this_thread::sleep_for(std::chrono::duration<double>(gap(panel.random)));
    }
    auto const lastChange = Clock::now();
    auto end = lastChange;
    while (Clock::now() - lastChange < TurnLimit)
    {
        end = std::max(lastChange, requests.Last(start, IsKnobRead)) + KnobQuiet;
        if (Clock::now() >= end)
        {
            break;
        }
        std::this_thread::sleep_until(std::min(end, Clock::now() + PollInterval));
    }
    row.requests.push_back(requests.Count(start, end));
    row.knobReads.push_back(requests.Count(start, end, IsKnobRead));
    row.shown += knob.WaitShown(panel.steps, panel.muted) ? 1 : 0;
}

void PrintSpread(std::vector<double> const& values)
{
    double sum = 0;
    for (auto const value : values)
    {
        sum += value;
    }
    auto const [least, most] = std::minmax_element(values.begin(), values.end());
    std::printf(" %8.1f %6.0f %6.0f", values.empty() ? 0.0 : sum / values.size(), values.empty() ? 0.0 : *least,
                values.empty() ? 0.0 : *most);
}

int Run()
{
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE, {{Product, true}}, 2);
    Requests requests;
    responder.OnArrival([&requests](Bench::Arrival const& arrival) { requests.Note(arrival); });
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM);
    auto const frameId = responder.FrameId(Frame);
    if (!Bench::WaitUntilAllLogged(server, {frameId}, Bench::OnlineLogText, OnlineWait))
    {
        std::fprintf(stderr, "AmplifierTrafficBench: the frame did not come Online\n");
        return 1;
    }
    std::this_thread::sleep_for(FirstUpdateSettle);

    QuietRow quiet[] = {{"records the same", false, 0ms},
                        {"monitor changing", true, 0ms},
                        {"monitor, reads late", true, MonitorReadLate}};
    for (auto& row : quiet)
    {
        for (auto const read : MonitorReads)
        {
            responder.SetAnswerDelay(Frame, read, row.delay);
        }
        row.perSecond = QuietRate(responder, requests, row.changing);
    }
    for (auto const read : MonitorReads)
    {
        responder.SetAnswerDelay(Frame, read, 0ms);
    }

    Knob knob(server.Port(), frameId);
    Panel panel;
    TurnRow turns[] = {{"at once", 0ms}, {"30 ms late", LateAnswer}};
    int number = 0;
    for (auto& row : turns)
    {
        responder.SetAnswerDelay(Frame, AttenuationRead, row.delay);
        responder.SetAnswerDelay(Frame, MuteRead, row.delay);
        for (int turn = 0; turn < Turns; ++turn)
        {
            Turn(responder, requests, knob, panel, number++, row);
        }
    }

    std::printf("\nrequests per second to a quiet amplifier (a status and a top-level broadcast every %lld ms, "
                "no change notice), over %lld s; aim: at most %.1fx the program's before the change:\n",
                static_cast<long long>(BroadcastInterval.count()), static_cast<long long>(QuietWindow.count()),
                QuietRatioAim);
    for (auto const& row : quiet)
    {
        std::printf("  %-19s %8.1f\n", row.name, row.perSecond);
    }
    std::printf("\none knob turn of %d changes on the amplifier (the first channel's attenuation and mute, each "
                "change with its notice, %.0f-%.0f ms apart), per turn over %d turns: the requests the amplifier "
                "received, the reads of the knob's records among them, and the turns whose final values GET showed "
                "within %lld s:\n",
                TurnChanges, ShortestGap * 1e3, LongestGap * 1e3, Turns,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(ShownWithin).count()));
    std::printf("  %-19s %8s %6s %6s %8s %6s %6s %6s\n", "knob reads answered", "requests", "least", "most",
                "knob", "least", "most", "shown");
    for (auto const& row : turns)
    {
        std::printf("  %-19s", row.name);
        PrintSpread(row.requests);
        PrintSpread(row.knobReads);
        std::printf(" %3d/%d\n", row.shown, Turns);
    }
    return 0;
}
} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        return Run();
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "AmplifierTrafficBench: %s\n", error.what());
        return 1;
    }
}
