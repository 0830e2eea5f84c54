// The adaptation layer's "ntal" face against the generic face, through the
// whole server program, in one run. The server starts from a template with
// the device network on 127.0.0.1, the adaptation layer as a fresh one stores
// its settings and one stored four-channel JORVA 9N22 (a virtual frame: no
// amplifier answers for it).
//
// Reads: 64 client threads, each with a keep-alive connection of its own,
// GET /ntal/frames/<id>/channels of the frame, then GET
// /api/v1/devices/<uuid>/objects of its device, each for a fixed number of
// rounds. Printed: p50 and p99 of each round trip and the ratios ntal/generic
// (the aim: p99 within 2x).
//
// Events: an "ntal" event stream and a generic event stream subscribed to the
// property changes of channel 0's attenuation; each round PUTs an attenuation
// not written before through the generic face and notes when each stream
// receives the frame carrying that value (other frames, such as the project
// state's on the first change, are passed over). After warm-up rounds,
// printed: p50 and p99 of each arrival less the PUT's start and the ratios
// ntal/generic (the aim: p99 within 1.5x).
//
// Held: a second run of the server, with the layer and two four-channel
// amplifiers played by the catalogue responder (JORVA 9N22 on 127.0.0.2 and
// .3), both made frames by a refresh job. HeldClients keep-alive clients
// read, HeldRounds each, GET /ntal/channels/<id> of the first frame's first
// channel, then GET /ntal/frames: first while both amplifiers answer
// ("free"), then while the second answers each blocking read only after
// three of its sends went unanswered (the host's retries) and sends a
// status broadcast every 50 ms, each of which has the server read its status
// inside an update that holds its device ("held"): a slow amplifier that
// stays alive, so its updates keep coming, each holding its device about
// 0.9 s. (One that left its reads unanswered would be given up on after the
// first one: it would be held once, then hardly at all.) Printed: p50
// and p99 of each, the ratios held/free (the aim: p99 within 2x), and the
// held frame's own document's round trips (GET /ntal/frames/<id>, which waits
// for its device). Beside both, a hold watch probes the held frame's device
// through the generic face (GET .../objects/1, which waits for the device's
// lock) and prints, for the free runs and each held run, the part of the
// run's time through which its probes found the device held: the held runs
// start once a probe has found it held, a held run during which the device
// was held for less than 90 % of its time is measured again (5 runs at
// most), and the program fails when the last run still falls short, or a
// probe failed, since those rows would then measure no hold. A held run that passes its
// deadline prints what it measured.
//
// Stream churn: still with the second amplifier held, HeldClients clients
// read GET /api/version (the generic face), then GET /ntal/channels/<id> of
// the first frame's first channel, each for ChurnRunSpan, first with no
// event stream open ("no streams"), then while ChurnClients clients open the
// "ntal" stream (/ntal/sse), read its head and greeting, keep it 0-200 ms
// and close it, over and over ("churn"). Opening and closing a stream must
// not wait for the held device, nor take the pool threads the reads need.
// Printed: p50 and p99 of each, the ratios churn/no streams (the aim: p99
// within 2x), each churned stream's time from its connect to its head (p99
// well under a second), the streams greeted and failed, and the hold watch's
// share for each of these runs, which must reach 90 % as above. These runs
// are measured again when held for less, none starting after
// ChurnRowDeadline; a failed stream or a failed request makes the exit
// status 1. Each run's samples are the reads it completed in its span: a
// stall of every client at once (the pool's threads all taken) adds one slow
// sample a client while free stretches add thousands, so it can stay under
// the p99 and show as far fewer samples instead.
//
// Requests that wait: a third run, described above RunWaiting: probes of
// the version, a healthy amplifier and both faces' stream heads with nothing
// waiting, while changes of the discovery settings queued back to back hold
// the project and the "ntal" look-ups with twenty changes of the project
// queued behind them, and beside four readers of a slow amplifier; and the
// server's memory and threads with a thousand requests waiting.
//
// A storm: a fourth run, described above RunStorm: the same probes, the
// healthy amplifier's channel on the "ntal" face and the frame list among
// them, with nothing waiting and beside eight lossy amplifiers with two
// clients each: with a job about the healthy amplifier every 3 s, with no
// jobs, and with a mute of a lossy amplifier's channel every 3 s (against no
// jobs: the job waits for its lossy amplifier alone); the server's threads
// and memory in the calm and the storms.
//
// The runs are "reads", "held", "waiting" and "storm", made in that order;
// arguments naming some of them make only those (NTALFaceBench storm).
//
// Every wait is bounded: a request by the client's timeout, a frame by
// FrameWait, each run of reads and the event rounds by a deadline of their
// own. Rows are printed as they are measured (stdout is line-buffered), so a
// run stopped from outside still shows what it measured. Exit status 1 when a
// request failed, a frame did not arrive or a deadline passed. Everything is
// on loopback: run only in a private network namespace (scripts/bench makes
// one). A plain program: Google Benchmark's arguments, which scripts/bench
// passes, are ignored.

#include "CatalogueResponder.h"
#include "HttpClient.h"
#include "Median.h"
#include "NTALBench.h"
#include "ServedDevices.h"
#include "ServerProcess.h"
#include "StreamChurn.h"

#include <Logger/Base64.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using boost::beast::http::verb;

constexpr std::uint64_t FrameId = 11;
constexpr char const* Model = "JORVA 9N22";
constexpr std::size_t Clients = 64;
constexpr int ReadRounds = 200;
constexpr int EventWarmUpRounds = 20;
constexpr int EventRounds = 300;
constexpr auto FrameWait = std::chrono::seconds(5);
constexpr std::size_t HeldClients = 16;
constexpr int HeldRounds = 25;
constexpr std::uint8_t HeldProduct = 20; // JORVA 9N22
constexpr std::size_t HealthyFrame = 0;
constexpr std::size_t HeldFrame = 1;
constexpr auto HeldNoise = std::chrono::milliseconds(50);
// Sends of each blocking read the held frame leaves unanswered: its reads
// succeed (the frame stays alive and is asked again) after three reply
// time-outs, 125, 250 and 500 ms, holding its device that long each.
constexpr unsigned HeldTimeouts = 3;
constexpr auto OnlineWait = std::chrono::seconds(60);
constexpr std::uint16_t StatusBroadcast = 165;
// Bounds against a server that answers ever more slowly, far above what a
// quiet machine takes.
constexpr auto ReadRunDeadline = std::chrono::seconds(240);
// Stream churn beside the held device: the churning clients, the longest a
// stream stays open, and the text that ends the "ntal" stream's greeting.
constexpr std::size_t ChurnClients = 4;
constexpr auto ChurnLongestHold = std::chrono::milliseconds(200);
constexpr char const* NtalGreetingEnd = "data: Bienvenue!\n\n";
// Each run of the churn rows reads for a fixed time, long enough for many
// streams and several of the held device's updates; with their repeats, no
// run starts after the row's deadline.
constexpr auto ChurnRunSpan = std::chrono::seconds(3);
constexpr auto ChurnRowDeadline = std::chrono::seconds(120);
constexpr auto EventRoundsDeadline = std::chrono::seconds(120);
constexpr char const* AttenuationRole = "Dev.Channels.0.Attenuation";
// The generic subscription's body: the property-changed event.
constexpr char const* PropertyChangedEvent = R"({"DefLevel":1,"EventIndex":1})";
// Round n writes -0.25 dB * n: a new value each round, well above the least
// gain of -100 dB that a PUT may ask for.
constexpr double AttenuationStep = -0.25;
static_assert(AttenuationStep * (EventWarmUpRounds + EventRounds) > -100.0);

// The extension's stored device: a header naming the model and the frame, and
// an empty item list.
std::string DeviceElement()
{
    std::string const data = "[]";
    auto const header = nlohmann::json{{"data_size", std::to_string(data.size())},
                                       {"format", "DEFAULT_JSON"},
                                       {"frame_id", FrameId},
                                       {"type_id", Model},
                                       {"unique_id", std::to_string(FrameId)},
                                       {"version", "0"}}
                            .dump();
    auto const end = static_cast<std::uint32_t>(header.size() + 4);
    std::vector<unsigned char> blob{static_cast<unsigned char>(end), static_cast<unsigned char>(end >> 8),
                                    static_cast<unsigned char>(end >> 16), static_cast<unsigned char>(end >> 24)};
    blob.insert(blob.end(), header.begin(), header.end());
    blob.insert(blob.end(), data.begin(), data.end());
    return std::string("<Device deviceTypeID=\"") + Model + "\" deviceUUID=\"" + Bench::DeviceId(FrameId) +
           "\"><Settings encoding=\"base64\">" + Serialization::Base64Encode(blob) + "</Settings></Device>";
}

double Micros(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

nlohmann::json GetJson(Bench::HttpClient& client, std::string const& target)
{
    auto const answer = client.Request(verb::get, target);
    if (answer.status != 200)
    {
        throw std::runtime_error("GET " + target + " answered " + std::to_string(answer.status));
    }
    return nlohmann::json::parse(answer.body);
}

// Round trips of `target` from `clients` connections at once, `rounds` each.
struct Reads
{
    std::vector<double> samples;
    bool failed = false;
    bool late = false; // the run passed its deadline
    // When the run began and ended.
    Clock::time_point from;
    Clock::time_point to;
};

Reads MeasureReads(std::uint16_t port, std::string const& target, std::size_t clients, int rounds,
                   Clock::duration runDeadline = ReadRunDeadline)
{
    std::vector<std::vector<double>> perClient(clients);
    std::atomic<bool> failed{false};
    std::atomic<bool> late{false};
    auto const from = Clock::now();
    auto const deadline = from + runDeadline;
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < clients; ++index)
    {
        threads.emplace_back([&, index] {
            try
            {
                Bench::HttpClient client(port);
                for (int round = 0; round < rounds && !failed && !late; ++round)
                {
                    auto const start = Clock::now();
                    if (start > deadline)
                    {
                        late = true;
                        return;
                    }
                    if (client.Request(verb::get, target).status != 200)
                    {
                        failed = true;
                        return;
                    }
                    perClient[index].push_back(Micros(Clock::now() - start));
                }
            }
            catch (std::exception const&)
            {
                failed = true;
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    Reads reads;
    reads.failed = failed;
    reads.late = late;
    reads.from = from;
    reads.to = Clock::now();
    for (auto const& samples : perClient)
    {
        reads.samples.insert(reads.samples.end(), samples.begin(), samples.end());
    }
    return reads;
}

// Round trips of `target` from `clients` connections at once, as many as
// fit in `span`: the span ends the run, it does not make it late.
Reads MeasureReadsFor(std::uint16_t port, std::string const& target, std::size_t clients, Clock::duration span)
{
    auto reads = MeasureReads(port, target, clients, std::numeric_limits<int>::max(), span);
    reads.late = false;
    return reads;
}

std::vector<double> ReadLatencies(std::uint16_t port, std::string const& target)
{
    auto reads = MeasureReads(port, target, Clients, ReadRounds);
    if (reads.failed || reads.late)
    {
        throw std::runtime_error("a GET of " + target + " failed, or the run passed its deadline");
    }
    return std::move(reads.samples);
}

// A socket connected to the server with "GET <target>" sent on it;
// std::runtime_error `failure` when that cannot be done.
int SendGet(std::uint16_t port, std::string const& target, char const* failure)
{
    int const socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto const request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (socket < 0 || ::connect(socket, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
        ::send(socket, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
    {
        if (socket >= 0)
        {
            ::close(socket);
        }
        throw std::runtime_error(failure);
    }
    return socket;
}

// One event stream read on a thread of its own: every frame ("event:...\n\n"
// after the greeting) with its arrival time.
class StreamReader
{
public:
    StreamReader(std::uint16_t port, std::string const& target)
        : socket_(SendGet(port, target, "cannot ask for the event stream"))
    {
        reader_ = std::thread([this] { Read(); });
    }

    ~StreamReader()
    {
        ::shutdown(socket_, SHUT_RDWR);
        reader_.join();
        ::close(socket_);
    }

    StreamReader(StreamReader const&) = delete;
    StreamReader& operator=(StreamReader const&) = delete;

    // The response head, once it has arrived.
    std::string Head()
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, FrameWait, [&] { return headEnd_ != std::string::npos || closed_; });
        return headEnd_ == std::string::npos ? std::string() : buffer_.substr(0, headEnd_);
    }

    // The arrival of the first frame not taken yet that holds `text`; the
    // frames before it are dropped. nullopt when none came within FrameWait
    // or the stream ended.
    std::optional<Clock::time_point> Arrival(std::string const& text)
    {
        std::unique_lock lock(mutex_);
        auto const found = [&] {
            while (!frames_.empty() && frames_.front().text.find(text) == std::string::npos)
            {
                frames_.pop_front();
            }
            return !frames_.empty() || closed_;
        };
        if (!changed_.wait_for(lock, FrameWait, found) || frames_.empty())
        {
            return std::nullopt;
        }
        auto const arrival = frames_.front().arrival;
        frames_.pop_front();
        return arrival;
    }

private:
    void Read()
    {
        char chunk[65536];
        while (true)
        {
            auto const count = ::recv(socket_, chunk, sizeof chunk, 0);
            auto const now = Clock::now();
            std::lock_guard lock(mutex_);
            if (count <= 0)
            {
                closed_ = true;
                changed_.notify_all();
                return;
            }
            buffer_.append(chunk, static_cast<std::size_t>(count));
            if (headEnd_ == std::string::npos)
            {
                headEnd_ = buffer_.find("\r\n\r\n");
                scanned_ = headEnd_ == std::string::npos ? 0 : headEnd_ + 4;
            }
            for (auto frame = buffer_.find("event:", scanned_); headEnd_ != std::string::npos &&
                                                                 frame != std::string::npos;
                 frame = buffer_.find("event:", scanned_))
            {
                auto const end = buffer_.find("\n\n", frame);
                if (end == std::string::npos)
                {
                    break;
                }
                frames_.push_back({now, buffer_.substr(frame, end - frame)});
                scanned_ = end + 2;
            }
            changed_.notify_all();
        }
    }

    int socket_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::size_t headEnd_ = std::string::npos;
    std::size_t scanned_ = 0;
    struct Frame
    {
        Clock::time_point arrival;
        std::string text;
    };
    std::deque<Frame> frames_;
    bool closed_ = false;
};

std::string ConnectionID(std::string const& head)
{
    constexpr std::string_view name = "X-Tolvo-Event-Connection-ID: ";
    auto const at = head.find(name);
    if (at == std::string::npos)
    {
        throw std::runtime_error("the generic stream has no connection ID");
    }
    auto const start = at + name.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

// How a row is printed: the width of its name, and whether the slowest
// sample (the 100th percentile) follows the p99: where samples are few, as
// jobs are, or one stall matters, the p99 can hide it.
struct RowFormat
{
    int nameWidth = 32;
    bool withMax = false;
};

void Print(char const* name, std::vector<double> const& samples, RowFormat format = {})
{
    std::printf("%-*s %8zu %10.1f %10.1f", format.nameWidth, name, samples.size(), Bench::Percentile(samples, 0.5),
                Bench::Percentile(samples, 0.99));
    if (format.withMax)
    {
        std::printf(" %10.1f", Bench::Percentile(samples, 1.0));
    }
    std::printf("\n");
}

void PrintRatio(char const* name, std::vector<double> const& ours, std::vector<double> const& reference,
                RowFormat format = {})
{
    auto const ratio = [&](double share) {
        return Bench::Percentile(ours, share) / Bench::Percentile(reference, share);
    };
    std::printf("%-*s %8s %10.2f %10.2f", format.nameWidth, name, "", ratio(0.5), ratio(0.99));
    if (format.withMax)
    {
        std::printf(" %10.2f", ratio(1.0));
    }
    std::printf("\n");
}

void PrintHeader(RowFormat format)
{
    std::printf("%-*s %8s %10s %10s%s\n", format.nameWidth, "situation: probe", "samples", "p50 us", "p99 us",
                format.withMax ? "     max us" : "");
}

// Watches, from the generic face, whether a device is held: GET
// /api/v1/devices/<uuid>/objects/1 (the device manager) takes the device's
// lock, so a probe that took HeldSign or more waited for another holder
// through all its round trip, and one that came back sooner found the device
// free. One probe at a time, on a connection of its own: it takes the pool
// thread that the "ntal" requests leave to the generic face, none of theirs.
class HoldWatch
{
public:
    HoldWatch(std::uint16_t port, std::uint64_t frameId)
        : target_("/api/v1/devices/" + Bench::DeviceId(frameId) + "/objects/1"), thread_([this, port] { Run(port); })
    {
    }
    ~HoldWatch()
    {
        running_ = false;
        thread_.join();
    }
    HoldWatch(HoldWatch const&) = delete;
    HoldWatch& operator=(HoldWatch const&) = delete;

    // Until a probe found the device held; false after `wait`.
    bool WaitHeld(std::chrono::seconds wait)
    {
        std::unique_lock lock(mutex_);
        return probed_.wait_for(lock, wait, [&] {
            return failed_ || std::any_of(probes_.begin(), probes_.end(), [](Probe const& probe) { return probe.held; });
        }) && !failed_;
    }

    struct Share
    {
        // The part of the window covered by probes that found the device
        // held, 0 to 1.
        double held = 0;
        // Probes that began in the window, and those of them that found the
        // device free.
        std::size_t probes = 0;
        std::size_t free = 0;
        bool failed = false;
        // The runs measured until one was held throughout.
        int attempts = 1;
    };
    Share Over(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard lock(mutex_);
        Share share;
        share.failed = failed_;
        Clock::duration held{};
        for (auto const& probe : probes_)
        {
            if (probe.start >= from && probe.start < to)
            {
                ++share.probes;
                share.free += probe.held ? 0 : 1;
            }
            if (probe.held)
            {
                held += std::max(Clock::duration{}, std::min(probe.end, to) - std::max(probe.start, from));
            }
        }
        // A probe still waiting when the window closed covers its start on.
        if (pendingStart_ && *pendingStart_ < to)
        {
            held += to - std::max(*pendingStart_, from);
        }
        share.held = std::chrono::duration<double>(held) / std::chrono::duration<double>(to - from);
        return share;
    }

    static constexpr auto HeldSign = std::chrono::milliseconds(100);

private:
    struct Probe
    {
        Clock::time_point start;
        Clock::time_point end;
        bool held;
    };

    void Run(std::uint16_t port)
    {
        try
        {
            Bench::HttpClient client(port);
            while (running_)
            {
                auto const start = Clock::now();
                {
                    std::lock_guard lock(mutex_);
                    pendingStart_ = start;
                }
                auto const status = client.Request(verb::get, target_).status;
                auto const end = Clock::now();
                std::lock_guard lock(mutex_);
                pendingStart_.reset();
                if (status != 200)
                {
                    failed_ = true;
                    probed_.notify_all();
                    return;
                }
                probes_.push_back({start, end, end - start >= HeldSign});
                probed_.notify_all();
            }
        }
        catch (std::exception const&)
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
            probed_.notify_all();
        }
    }

    std::string const target_;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::condition_variable probed_;
    std::vector<Probe> probes_;
    std::optional<Clock::time_point> pendingStart_;
    bool failed_ = false;
    std::thread thread_;
};

// The least part of a held run's time through which the held frame's device
// must have been held, or the run measured something else; a run that falls
// short is measured again, at most HeldAttempts times in all.
constexpr double MinHeldShare = 0.9;
constexpr int HeldAttempts = 5;

void PrintShare(char const* name, HoldWatch::Share const& share)
{
    std::printf("%-32s %8zu %10.1f %10zu %8d   (probes, %% of the run's time held, probes that found it free, runs)\n",
                name, share.probes, share.held * 100, share.free, share.attempts);
}

// GET /ntal/frames until the refresh made a frame of every amplifier.
nlohmann::json RefreshUntilFramed(Bench::HttpClient& client, std::size_t count)
{
    auto const deadline = Clock::now() + OnlineWait;
    for (int job = 1; Clock::now() < deadline; ++job)
    {
        auto const started = client.Request(verb::post, "/ntal/api/job/start",
                                            R"({"id":)" + std::to_string(job) + R"(,"method":"refresh"})");
        if (started.status != 200)
        {
            throw std::runtime_error("the refresh answered " + std::to_string(started.status));
        }
        auto frames = GetJson(client, "/ntal/frames");
        if (frames.size() == count)
        {
            return frames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    throw std::runtime_error("the refresh made no frame of every amplifier");
}

std::string FrameIDOf(nlohmann::json const& frames, std::uint64_t frameId)
{
    for (auto const& frame : frames)
    {
        if (frame.at("device_id") == Bench::FrameText(frameId))
        {
            return frame.at("id").get<std::string>();
        }
    }
    throw std::runtime_error("no frame of " + Bench::FrameText(frameId));
}

void PrintReads(char const* name, Reads const& reads)
{
    Print(name, reads.samples);
    if (reads.failed || reads.late)
    {
        std::printf("%-32s %s\n", "", reads.failed ? "(a request failed)" : "(the run passed its deadline)");
    }
}

// A reference run, the run compared with it, and their ratio.
void PrintComparison(char const* referenceName, Reads const& reference, char const* name, Reads const& reads,
                     char const* ratioName)
{
    PrintReads(referenceName, reference);
    PrintReads(name, reads);
    PrintRatio(ratioName, reads.samples, reference.samples);
}

// What a frame reports: a status broadcast, which has the server read its
// status inside an update that holds its device; or that and a change of its
// items (ReportChange), which has the server read what changed as well.
enum class Reports
{
    Status,
    StatusAndItems,
};

// Has each of the frames report every `gap` until the thread is stopped.
std::jthread ReportChanges(Bench::CatalogueResponder& responder, std::vector<std::size_t> frames,
                           Clock::duration gap, Reports reports)
{
    return std::jthread([&responder, frames = std::move(frames), gap, reports](std::stop_token const& stop) {
        int flags = 0;
        while (!stop.stop_requested())
        {
            flags ^= 1;
            for (auto const frame : frames)
            {
                if (reports == Reports::StatusAndItems)
                {
                    responder.ReportChange(frame);
                }
                responder.SendBroadcast(frame, StatusBroadcast, 0,
                                        {{"device_status", {1.0}}, {"channel_flags", {0.0, 0.0, 0.0, double(flags)}}});
            }
            std::this_thread::sleep_for(gap);
        }
    });
}

// Makes the frame slow (HeldTimeouts) and has it send a status broadcast
// every HeldNoise until the thread is stopped.
std::jthread HoldFrame(Bench::CatalogueResponder& responder, std::size_t frame)
{
    responder.SetBlockingReadsLeftUnanswered(frame, HeldTimeouts);
    return ReportChanges(responder, {frame}, HeldNoise, Reports::Status);
}

void RunHeld()
{
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE, {{HeldProduct, true}, {HeldProduct, true}});
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM, {Bench::FreshLayerComponent(), {}});
    std::vector<std::uint64_t> const amplifiers{responder.FrameId(HealthyFrame), responder.FrameId(HeldFrame)};
    if (!Bench::WaitUntilAllLogged(server, amplifiers, Bench::OnlineLogText, OnlineWait))
    {
        throw std::runtime_error("the amplifiers did not come Online");
    }
    Bench::HttpClient client(server.Port());
    auto const frames = RefreshUntilFramed(client, amplifiers.size());
    auto const healthyID = FrameIDOf(frames, amplifiers[HealthyFrame]);
    auto const heldID = FrameIDOf(frames, amplifiers[HeldFrame]);
    auto const channelID = GetJson(client, "/ntal/frames/" + healthyID + "/channels").at(0).at("id").get<std::string>();
    auto const channelTarget = "/ntal/channels/" + channelID;
    auto const listTarget = std::string("/ntal/frames");
    auto const ownTarget = "/ntal/frames/" + heldID;

    // The watch probes in both runs, so that each measures beside the same
    // traffic of the generic face.
    HoldWatch watch(server.Port(), amplifiers[HeldFrame]);

    // Warm up, then free.
    MeasureReads(server.Port(), channelTarget, HeldClients, HeldRounds);
    MeasureReads(server.Port(), listTarget, HeldClients, HeldRounds);
    auto const freeChannel = MeasureReads(server.Port(), channelTarget, HeldClients, HeldRounds);
    auto const freeList = MeasureReads(server.Port(), listTarget, HeldClients, HeldRounds);
    auto const freeOwn = MeasureReads(server.Port(), ownTarget, 1, HeldRounds);
    auto const freeShare = watch.Over(freeChannel.from, freeList.to);

    // Stopped and joined on every way out, the throws below included.
    auto const noise = HoldFrame(responder, HeldFrame);
    // The held frame's updates are under way once a probe waits for them.
    bool const wasHeld = watch.WaitHeld(OnlineWait);
    // A run of HeldRounds from each client, or a timed run of `span`; one
    // that met a gap between two holds is measured again, unless the row's
    // time is up.
    auto const measureHeld = [&](std::string const& target, HoldWatch::Share& share, Clock::duration span = {},
                                 Clock::time_point rowDeadline = Clock::time_point::max()) {
        Reads reads;
        for (int attempt = 0; attempt < HeldAttempts; ++attempt)
        {
            reads = span == Clock::duration{} ? MeasureReads(server.Port(), target, HeldClients, HeldRounds)
                                              : MeasureReadsFor(server.Port(), target, HeldClients, span);
            share = watch.Over(reads.from, reads.to);
            share.attempts = attempt + 1;
            if (share.held >= MinHeldShare || Clock::now() >= rowDeadline)
            {
                break;
            }
        }
        return reads;
    };
    HoldWatch::Share channelShare;
    HoldWatch::Share listShare;
    auto const heldChannel = measureHeld(channelTarget, channelShare);
    auto const heldList = measureHeld(listTarget, listShare);
    auto const heldOwn = MeasureReads(server.Port(), ownTarget, 1, HeldRounds);

    PrintComparison("free GET ntal channel, 16 conn", freeChannel, "held GET ntal channel, 16 conn", heldChannel,
                    "ratio held/free");
    PrintComparison("free GET ntal frames, 16 conn", freeList, "held GET ntal frames, 16 conn", heldList,
                    "ratio held/free");
    PrintReads("free GET the held frame, 1 conn", freeOwn);
    PrintReads("held GET the held frame, 1 conn", heldOwn);
    PrintShare("hold watch, free runs", freeShare);
    PrintShare("hold watch, held channel run", channelShare);
    PrintShare("hold watch, held frames run", listShare);
    // The held rows are worth nothing unless the device was held throughout.
    if (!wasHeld || channelShare.failed || listShare.failed)
    {
        throw std::runtime_error("the hold watch saw no hold of the held frame's device, or its probe failed");
    }
    if (channelShare.held < MinHeldShare || listShare.held < MinHeldShare)
    {
        throw std::runtime_error("the held frame's device was free for part of every held run: its rows measured "
                                 "no hold");
    }

    // Stream churn beside the same hold: each read first with no stream open,
    // then while streams open and close.
    auto const churnRowDeadline = Clock::now() + ChurnRowDeadline;
    auto const versionTarget = std::string("/api/version");
    HoldWatch::Share calmVersionShare;
    HoldWatch::Share calmChannelShare;
    HoldWatch::Share churnVersionShare;
    HoldWatch::Share churnChannelShare;
    auto const calmVersion = measureHeld(versionTarget, calmVersionShare, ChurnRunSpan, churnRowDeadline);
    auto const calmChannel = measureHeld(channelTarget, calmChannelShare, ChurnRunSpan, churnRowDeadline);
    Bench::StreamChurn churn({server.Port(), "/ntal/sse", NtalGreetingEnd, ChurnClients, ChurnLongestHold});
    auto const churnVersion = measureHeld(versionTarget, churnVersionShare, ChurnRunSpan, churnRowDeadline);
    auto const churnChannel = measureHeld(channelTarget, churnChannelShare, ChurnRunSpan, churnRowDeadline);
    auto const streams = churn.Stop();

    PrintComparison("held, no streams: GET version", calmVersion, "held, churn: GET version", churnVersion,
                    "ratio churn/no streams");
    PrintComparison("held, no streams: GET channel", calmChannel, "held, churn: GET channel", churnChannel,
                    "ratio churn/no streams");
    Print("held, churn: ntal stream heads", streams.headMicros);
    std::printf("%-32s %8zu %10zu   (streams greeted, failed; %zu clients, each held 0-%lld ms)\n",
                "held, churn: ntal streams", streams.greeted, streams.failed, ChurnClients,
                static_cast<long long>(ChurnLongestHold.count()));
    PrintShare("hold watch, no streams: version", calmVersionShare);
    PrintShare("hold watch, no streams: channel", calmChannelShare);
    PrintShare("hold watch, churn: version", churnVersionShare);
    PrintShare("hold watch, churn: channel", churnChannelShare);
    auto const churnRuns = {&calmVersion, &calmChannel, &churnVersion, &churnChannel};
    if (std::any_of(churnRuns.begin(), churnRuns.end(), [](Reads const* reads) { return reads->failed; }))
    {
        throw std::runtime_error("a read of the stream churn rows failed");
    }
    if (streams.failed > 0 || streams.greeted == 0)
    {
        throw std::runtime_error("a churned ntal stream was not greeted within its wait, or none was");
    }
    auto const churnShares = {calmVersionShare, calmChannelShare, churnVersionShare, churnChannelShare};
    if (std::any_of(churnShares.begin(), churnShares.end(),
                    [](HoldWatch::Share const& share) { return share.failed || share.held < MinHeldShare; }))
    {
        throw std::runtime_error("the held frame's device was free for part of a stream churn run, or a probe "
                                 "failed: its rows measured no hold");
    }
}

int Run()
{
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM,
                                {Bench::FreshLayerComponent(),
                                 DeviceElement()});
    Bench::HttpClient client(server.Port());
    auto const frames = GetJson(client, "/ntal/frames");
    if (frames.size() != 1)
    {
        throw std::runtime_error("expected one frame, got " + frames.dump());
    }
    auto const frameID = frames.at(0).at("id").get<std::string>();
    auto const ntalTarget = "/ntal/frames/" + frameID + "/channels";
    auto const genericTarget = "/api/v1/devices/" + Bench::DeviceId(FrameId) + "/objects";

    std::printf("%-32s %8s %10s %10s\n", "run", "samples", "p50 us", "p99 us");
    // Warm both paths up.
    ReadLatencies(server.Port(), ntalTarget);
    ReadLatencies(server.Port(), genericTarget);
    auto const ntalReads = ReadLatencies(server.Port(), ntalTarget);
    auto const genericReads = ReadLatencies(server.Port(), genericTarget);
    Print("GET ntal channels, 64 conn", ntalReads);
    Print("GET generic objects, 64 conn", genericReads);
    PrintRatio("ratio ntal/generic", ntalReads, genericReads);

    StreamReader ntal(server.Port(), "/ntal/sse");
    StreamReader generic(server.Port(), "/api/v1/sse");
    if (ntal.Head().empty())
    {
        throw std::runtime_error("the ntal stream did not open");
    }
    auto const number = Bench::ObjectNumber(client, FrameId, AttenuationRole);
    auto const objectTarget = Bench::ObjectTarget(FrameId, number);
    auto const subscribed = client.Request(verb::post, objectTarget + "/subscriptions", PropertyChangedEvent,
                                           {{"X-Tolvo-Event-Connection-ID", ConnectionID(generic.Head())}});
    if (subscribed.status != 200)
    {
        throw std::runtime_error("subscribing answered " + std::to_string(subscribed.status) + " " +
                                 subscribed.body);
    }
    std::vector<double> ntalEvents;
    std::vector<double> genericEvents;
    auto const deadline = Clock::now() + EventRoundsDeadline;
    for (int round = 1; round <= EventWarmUpRounds + EventRounds; ++round)
    {
        if (Clock::now() > deadline)
        {
            throw std::runtime_error("the event rounds passed their deadline at round " + std::to_string(round));
        }
        // Both faces write the value as the JSON library does.
        auto const value = nlohmann::json(AttenuationStep * round).dump();
        auto const start = Clock::now();
        auto const written = client.Request(verb::put, objectTarget, R"({"Gain":)" + value + "}");
        if (written.status != 200)
        {
            throw std::runtime_error("PUT " + objectTarget + " answered " + std::to_string(written.status) + " " +
                                     written.body);
        }
        auto const ntalArrival = ntal.Arrival(R"("attenuation":)" + value + ",");
        auto const genericArrival = generic.Arrival(R"("PropertyValue":)" + value + "}");
        if (!ntalArrival || !genericArrival)
        {
            throw std::runtime_error(std::string("the change of round ") + std::to_string(round) + " did not reach " +
                                     (ntalArrival ? "the generic stream" : "the ntal stream"));
        }
        if (round > EventWarmUpRounds)
        {
            ntalEvents.push_back(Micros(*ntalArrival - start));
            genericEvents.push_back(Micros(*genericArrival - start));
        }
    }
    Print("channel change to ntal stream", ntalEvents);
    Print("channel change to generic stream", genericEvents);
    PrintRatio("ratio ntal/generic", ntalEvents, genericEvents);
    return 0;
}

// --- requests that wait -------------------------------------------------------
//
// A third run of the server, with the two amplifiers of the catalogue
// responder, both made frames by a refresh job. Probes, one client each, for
// ProbeSpan: GET /api/version, GET of the healthy amplifier's attenuation
// (generic), and the head of each face's event stream (a stream opened, its
// head and greeting read, held 0-20 ms, closed, over and over). First with
// nothing waiting; then while a holder (ProjectHolder: changes of the
// discovery settings queued back to back) keeps the project and the "/ntal"
// look-ups, with twenty changes of the project queued behind it; then while
// four clients read the slow amplifier (held as above) through the generic
// face. Printed: p50 and p99 of each probe and the ratios to nothing waiting
// (the aim: p99 within 2x), and how long the holder held (from its changes'
// sending to the last one's answer, past the probes' end). Last, behind
// another holder, a thousand lists of the front end queue on connections of
// their own: the server's resident memory and threads before and with them
// waiting, and how many were refused (503) and answered afterwards (200).
constexpr auto ProbeSpan = std::chrono::seconds(6);
// A probe's stream is held 0 to this long: short, for hundreds of heads a run.
constexpr auto ProbeStreamHold = std::chrono::milliseconds(20);
constexpr std::size_t QueuedChanges = 20;
constexpr std::size_t SlowReaders = 4;
constexpr std::size_t WaitingLists = 1000;
constexpr auto JobStartWait = std::chrono::milliseconds(500);
constexpr auto JobAnswerWait = std::chrono::seconds(60);

// What a run probes besides the version and the streams' heads, each by a
// client of its own: the healthy amplifier's attenuation on the generic face,
// and, where given, its first channel on the "ntal" face and the frame list.
struct ProbeTargets
{
    std::string healthy;
    std::string channel;
    std::string frameList;
};

struct Probes
{
    Reads version;
    Reads healthy;
    // The healthy amplifier's channel on the "ntal" face, where probed.
    Reads healthyChannel;
    // GET /ntal/frames, where probed.
    Reads frameList;
    // The jobs run beside the probes, where they were, and what they were.
    Reads jobs;
    std::string jobsName;
    Bench::StreamChurn::Figures genericHeads;
    Bench::StreamChurn::Figures ntalHeads;

    // A request that failed or timed out, or a stream that was not greeted
    // within its wait: the rows then show only what came in time.
    bool Failed() const
    {
        return version.failed || healthy.failed || healthyChannel.failed || frameList.failed || jobs.failed ||
               genericHeads.failed > 0 || ntalHeads.failed > 0;
    }
};

// Jobs of the "ntal" face about one amplifier, one every JobGap from one
// client, each registered first: a mute of its first channel (muted, then
// not, in turn), and, for MuteAndRefresh, a refresh after each mute. The
// first comes half a gap into a run, so that every job falls inside the run
// rather than at its edges. A refresh is a change of the project: it holds
// the project and the "ntal" key exclusively for its whole run, waiting for
// the "/ntal" requests that hold the key before it while those after it wait
// for it. A mute holds the key only to look its frame up, then waits for its
// amplifier's device alone: about a lossy amplifier (Mute), it waits for
// that device's updates and ought to keep no other request waiting
// meanwhile. A job that waits past a gap delays the next; none starts after
// the run's span.
constexpr auto JobGap = std::chrono::milliseconds(3000);

class FrameJobs
{
public:
    enum class Kinds
    {
        MuteAndRefresh,
        Mute,
    };

    FrameJobs(Kinds kinds, std::string const& frameID, std::string const& channelID)
        : kinds_(kinds), frameID_(std::stoll(frameID)), channelID_(std::stoll(channelID))
    {
    }

    // The row's name in PrintProbes.
    char const* Name() const
    {
        return kinds_ == Kinds::MuteAndRefresh ? "ntal job (mute, refresh)" : "ntal job (mute)";
    }

    // The jobs for `span` from one client: each sample the start's round
    // trip, which is answered once the job has run. A job not answered 200
    // and done within JobAnswerWait fails the run, and ends it.
    Reads MeasureFor(std::uint16_t port, Clock::duration span)
    {
        Reads reads;
        reads.from = Clock::now();
        try
        {
            Bench::HttpClient client(port, JobAnswerWait);
            for (auto next = reads.from + JobGap / 2; next < reads.from + span; next += JobGap)
            {
                std::this_thread::sleep_until(next);
                auto const registered = client.Request(verb::post, "/ntal/api/job/register", "{}");
                if (registered.status != 200)
                {
                    reads.failed = true;
                    break;
                }
                auto const body = Next(nlohmann::json::parse(registered.body).at("id")).dump();
                auto const start = Clock::now();
                auto const answer = client.Request(verb::post, "/ntal/api/job/start", body);
                auto const took = Clock::now() - start;
                if (answer.status != 200 || nlohmann::json::parse(answer.body).value("status", "") != "done")
                {
                    reads.failed = true;
                    break;
                }
                reads.samples.push_back(Micros(took));
            }
        }
        catch (std::exception const&)
        {
            reads.failed = true;
        }
        reads.to = Clock::now();
        return reads;
    }

private:
    // The body of the next job, with the ID it was registered with.
    nlohmann::json Next(nlohmann::json const& id)
    {
        auto const number = count_++;
        bool const refreshes = kinds_ == Kinds::MuteAndRefresh;
        if (refreshes && number % 2 == 1)
        {
            return {{"id", id}, {"method", "refresh"}};
        }
        auto const mutes = refreshes ? number / 2 : number;
        return {{"id", id},
                {"method", "set_mute"},
                {"frame_id", frameID_},
                {"channel_id", channelID_},
                {"mute", (mutes + 1) % 2}};
    }

    Kinds const kinds_;
    long long const frameID_;
    long long const channelID_;
    std::size_t count_ = 0;
};

// `jobs`, when given, run beside the probes; the run lasts until the last of
// them is answered.
Probes MeasureProbes(std::uint16_t port, ProbeTargets const& targets, FrameJobs* jobs = nullptr)
{
    Bench::StreamChurn generic({port, "/api/v1/sse", "}\n\n", 1, ProbeStreamHold});
    Bench::StreamChurn ntal({port, "/ntal/sse", NtalGreetingEnd, 1, ProbeStreamHold});
    Probes probes;
    {
        std::jthread version([&] { probes.version = MeasureReadsFor(port, "/api/version", 1, ProbeSpan); });
        std::jthread channel;
        if (!targets.channel.empty())
        {
            channel =
                std::jthread([&] { probes.healthyChannel = MeasureReadsFor(port, targets.channel, 1, ProbeSpan); });
        }
        std::jthread frameList;
        if (!targets.frameList.empty())
        {
            frameList =
                std::jthread([&] { probes.frameList = MeasureReadsFor(port, targets.frameList, 1, ProbeSpan); });
        }
        std::jthread jobRuns;
        if (jobs != nullptr)
        {
            probes.jobsName = jobs->Name();
            jobRuns = std::jthread([&] { probes.jobs = jobs->MeasureFor(port, ProbeSpan); });
        }
        probes.healthy = MeasureReadsFor(port, targets.healthy, 1, ProbeSpan);
    }
    probes.genericHeads = generic.Stop();
    probes.ntalHeads = ntal.Stop();
    return probes;
}

// Each probe's row, and with a reference its ratios to the reference's
// (`referenceName` says which).
void PrintProbes(std::string const& situation, Probes const& probes, Probes const* reference,
                 std::string const& referenceName = "nothing waiting", RowFormat format = {})
{
    auto const ratioName = "  ratio to " + referenceName;
    auto const row = [&](char const* what, std::vector<double> const& samples,
                         std::vector<double> const* referenceSamples) {
        auto const name = situation + ": " + what;
        Print(name.c_str(), samples, format);
        if (referenceSamples != nullptr)
        {
            PrintRatio(ratioName.c_str(), samples, *referenceSamples, format);
        }
    };
    row("GET version", probes.version.samples, reference ? &reference->version.samples : nullptr);
    row("GET healthy amp", probes.healthy.samples, reference ? &reference->healthy.samples : nullptr);
    if (!probes.healthyChannel.samples.empty())
    {
        row("GET healthy channel", probes.healthyChannel.samples,
            reference ? &reference->healthyChannel.samples : nullptr);
    }
    if (!probes.frameList.samples.empty())
    {
        row("GET ntal frames", probes.frameList.samples, reference ? &reference->frameList.samples : nullptr);
    }
    // A reference with other jobs, or none, is no reference for the jobs.
    if (!probes.jobs.samples.empty())
    {
        bool const sameJobs = reference != nullptr && reference->jobsName == probes.jobsName;
        row(probes.jobsName.c_str(), probes.jobs.samples, sameJobs ? &reference->jobs.samples : nullptr);
    }
    row("generic stream head", probes.genericHeads.headMicros,
        reference ? &reference->genericHeads.headMicros : nullptr);
    row("ntal stream head", probes.ntalHeads.headMicros, reference ? &reference->ntalHeads.headMicros : nullptr);
    if (probes.Failed())
    {
        std::printf("%-32s %s\n", "", "(a probe failed: a request or stream head waited past its client's wait)");
    }
}

// A holder of the project and of the "/ntal" look-ups: HolderChanges changes
// of the discovery settings that select the running network (127.0.0.1)
// again, sent at once from a client each, on threads of their own, before
// anything is queued behind them. Each is a change of the project that holds
// the project and the "/ntal" key exclusively while it restarts the device
// network and waits 2 s for the amplifiers to be found again, so the gate
// runs them one after the other, and together they hold both from the
// first's start to the last's end, some 2 s each: everything that needs
// either queues behind them. The device layer keeps the amplifiers' devices
// through the restarts: the healthy one's reads must still be answered 200
// (the probes fail otherwise).
constexpr std::size_t HolderChanges = 8;
constexpr char const* SameNetwork = R"({"selected_ip":"127.0.0.1"})";

class ProjectHolder
{
public:
    explicit ProjectHolder(std::uint16_t port) : from_(Clock::now()), statuses_(HolderChanges, 0)
    {
        for (std::size_t index = 0; index < HolderChanges; ++index)
        {
            threads_.emplace_back([this, port, index] {
                try
                {
                    Bench::HttpClient client(port, JobAnswerWait);
                    statuses_[index] =
                        client.Request(verb::post, "/ntal/api/vell_discovery_settings", SameNetwork).status;
                }
                catch (std::exception const&)
                {
                }
                // The last to be answered leaves its time.
                auto const now = Clock::now();
                if (++answered_ == HolderChanges)
                {
                    to_ = now;
                }
            });
        }
        std::this_thread::sleep_for(JobStartWait);
    }
    ~ProjectHolder() { Answered(); }
    ProjectHolder(ProjectHolder const&) = delete;
    ProjectHolder& operator=(ProjectHolder const&) = delete;

    // Whether a change has not been answered yet: the holder still holds.
    bool Holding() const { return answered_ < HolderChanges; }
    // Waits for every answer: whether each was a 200.
    bool Answered()
    {
        for (auto& thread : threads_)
        {
            if (thread.joinable())
            {
                thread.join();
            }
        }
        return std::all_of(statuses_.begin(), statuses_.end(), [](unsigned status) { return status == 200; });
    }

    // After Answered: seconds from the changes' sending to the last answer.
    double HeldSeconds() const { return std::chrono::duration<double>(to_ - from_).count(); }

private:
    Clock::time_point const from_;
    Clock::time_point to_;
    // Each written by its own thread, read once it is joined.
    std::vector<unsigned> statuses_;
    std::atomic<std::size_t> answered_{0};
    std::vector<std::thread> threads_;
};

// A request sent on a plain socket of its own and left waiting; only its
// status line is read.
class WaitingRequest
{
public:
    WaitingRequest(std::uint16_t port, std::string const& target)
        : socket_(SendGet(port, target, "cannot send a waiting request (descriptors?)"))
    {
    }
    ~WaitingRequest() { ::close(socket_); }
    WaitingRequest(WaitingRequest const&) = delete;
    WaitingRequest& operator=(WaitingRequest const&) = delete;

    // The status once the status line has come, waiting at most `wait`; 0
    // when it did not.
    unsigned Status(std::chrono::milliseconds wait)
    {
        auto const deadline = Clock::now() + wait;
        while (received_.find("\r\n") == std::string::npos)
        {
            pollfd ready{socket_, POLLIN, 0};
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            {
                return 0;
            }
            char chunk[256];
            auto const count = ::recv(socket_, chunk, sizeof chunk, 0);
            if (count <= 0)
            {
                return 0;
            }
            received_.append(chunk, static_cast<std::size_t>(count));
        }
        return received_.rfind("HTTP/1.1 ", 0) == 0 ? static_cast<unsigned>(std::stoul(received_.substr(9, 3))) : 0;
    }

private:
    int socket_ = -1;
    std::string received_;
};

void RunWaiting()
{
    constexpr std::size_t Healthy = 0;
    constexpr std::size_t Slow = 1;
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE, {{HeldProduct, true}, {HeldProduct, true}});
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM, {Bench::FreshLayerComponent(), {}});
    std::vector<std::uint64_t> const amplifiers{responder.FrameId(Healthy), responder.FrameId(Slow)};
    if (!Bench::WaitUntilAllLogged(server, amplifiers, Bench::OnlineLogText, OnlineWait))
    {
        throw std::runtime_error("the amplifiers did not come Online");
    }
    auto const port = server.Port();
    Bench::HttpClient client(port);
    RefreshUntilFramed(client, amplifiers.size());
    auto const healthyTarget =
        Bench::ObjectTarget(amplifiers[Healthy], Bench::ObjectNumber(client, amplifiers[Healthy], AttenuationRole));
    auto const slowTarget =
        Bench::ObjectTarget(amplifiers[Slow], Bench::ObjectNumber(client, amplifiers[Slow], AttenuationRole));

    ProbeTargets const targets{healthyTarget, {}, {}};
    MeasureProbes(port, targets); // warm up
    auto const calm = MeasureProbes(port, targets);
    PrintProbes("nothing waiting", calm, nullptr);
    bool probeFailed = calm.Failed();

    {
        ProjectHolder holder(port);
        std::vector<unsigned> changed(QueuedChanges, 0);
        std::vector<std::jthread> changes;
        for (std::size_t index = 0; index < QueuedChanges; ++index)
        {
            changes.emplace_back([&, index] {
                try
                {
                    Bench::HttpClient changer(port, JobAnswerWait);
                    changed[index] =
                        changer.Request(verb::put, "/api/v1/components/DeviceLayerImpl/settings", "{}").status;
                }
                catch (std::exception const&)
                {
                }
            });
        }
        // Sent last, each waits behind everything queued before it: while
        // neither is answered, the project and the "/ntal" look-ups are held.
        WaitingRequest components(port, "/api/v1/components");
        WaitingRequest list(port, "/ntal/frames");
        auto const waiting = MeasureProbes(port, targets);
        bool const heldThroughout = holder.Holding() && components.Status(std::chrono::milliseconds(0)) == 0 &&
                                    list.Status(std::chrono::milliseconds(0)) == 0;
        PrintProbes("holder + 20 changes queued", waiting, &calm);
        probeFailed = probeFailed || waiting.Failed();
        bool const holderAnswered = holder.Answered();
        std::printf("%-32s %8zu %10.1f   (discovery changes, s from their sending to the last answer)\n",
                    "holder", HolderChanges, holder.HeldSeconds());
        changes.clear();
        bool const answeredAfter =
            components.Status(JobAnswerWait) == 200 && list.Status(JobAnswerWait) == 200;
        if (!heldThroughout || !holderAnswered || !answeredAfter ||
            std::any_of(changed.begin(), changed.end(), [](unsigned status) { return status != 200; }))
        {
            throw std::runtime_error("the holder did not hold the project and the \"/ntal\" look-ups through the "
                                     "run, or one of its changes, a queued change or a request behind them failed");
        }
    }

    {
        HoldWatch watch(port, amplifiers[Slow]);
        auto noise = HoldFrame(responder, Slow);
        std::atomic<bool> readerFailed{false};
        std::vector<std::jthread> readers;
        for (std::size_t index = 0; index < SlowReaders; ++index)
        {
            readers.emplace_back([&](std::stop_token const& stop) {
                try
                {
                    Bench::HttpClient reader(port, JobAnswerWait);
                    while (!stop.stop_requested())
                    {
                        readerFailed = readerFailed || reader.Request(verb::get, slowTarget).status != 200;
                    }
                }
                catch (std::exception const&)
                {
                    readerFailed = true;
                }
            });
        }
        if (!watch.WaitHeld(OnlineWait))
        {
            throw std::runtime_error("the slow amplifier's device was never held");
        }
        auto const from = Clock::now();
        auto const slow = MeasureProbes(port, targets);
        auto const share = watch.Over(from, Clock::now());
        PrintProbes("4 readers of a slow amp", slow, &calm);
        PrintShare("hold watch, slow amp run", share);
        probeFailed = probeFailed || slow.Failed();
        readers.clear();
        noise = {};
        responder.SetBlockingReadsLeftUnanswered(Slow, 0);
        if (readerFailed || share.failed)
        {
            throw std::runtime_error("a read of the slow amplifier failed");
        }
    }

    {
        ProjectHolder holder(port);
        auto const before = server.ResidentBytes();
        auto const threadsBefore = server.Threads();
        std::vector<std::unique_ptr<WaitingRequest>> lists;
        for (std::size_t index = 0; index < WaitingLists; ++index)
        {
            lists.push_back(std::make_unique<WaitingRequest>(port, "/ntal/frames"));
        }
        std::size_t refused = 0;
        for (auto& list : lists)
        {
            refused += list->Status(std::chrono::milliseconds(0)) == 503 ? 1 : 0;
        }
        // The refusals come at once; the rest wait for the holder.
        for (auto& list : lists)
        {
            if (list->Status(std::chrono::milliseconds(0)) == 0)
            {
                refused += list->Status(std::chrono::milliseconds(20)) == 503 ? 1 : 0;
            }
        }
        auto const waiting = server.ResidentBytes();
        auto const threadsWaiting = server.Threads();
        bool const heldThroughout = holder.Holding();
        bool const holderAnswered = holder.Answered();
        std::size_t answered = 0;
        for (auto& list : lists)
        {
            answered += list->Status(JobAnswerWait) == 200 ? 1 : 0;
        }
        std::printf("%-32s %8zu %10zu %10zu   (lists sent, refused 503, answered 200 after the holder)\n",
                    "1000 waiting: lists", lists.size(), refused, answered);
        std::printf("%-32s %8s %10.1f %10.1f   (MiB before, with them waiting)\n", "1000 waiting: server RSS", "",
                    static_cast<double>(before) / (1 << 20), static_cast<double>(waiting) / (1 << 20));
        std::printf("%-32s %8s %10zu %10zu   (before, with them waiting)\n", "1000 waiting: server threads", "",
                    threadsBefore, threadsWaiting);
        if (!heldThroughout || !holderAnswered || refused + answered != lists.size())
        {
            throw std::runtime_error("a waiting list was neither refused nor answered, or the holder did not hold "
                                     "the \"/ntal\" look-ups throughout, or one of its changes failed");
        }
    }
    if (probeFailed)
    {
        throw std::runtime_error("a probe failed");
    }
}

// --- a storm of lossy amplifiers ----------------------------------------------
//
// A fourth run of the server, with StormAmplifiers + 1 amplifiers of the
// catalogue responder, all made frames by a refresh job. The probes above,
// the healthy amplifier's first channel on the "ntal" face and the frame list
// (GET /ntal/frames) among them, first with nothing waiting and the healthy
// amplifier's jobs beside them (FrameJobs::MuteAndRefresh: a mute of that
// channel and a refresh in turn, every JobGap), then through storms, in each
// of which the other amplifiers answer each request only with a chance of
// StormAnswerShare and report a change of their items and their status every
// StormChangeGap, each with two clients about it (a GET of its attenuation on
// the generic face and a GET of its first channel on the "ntal" face, over and
// over on a keep-alive connection). Each update of a lossy amplifier holds its
// device while its requests go unanswered and are sent again, and every
// request of its clients waits for that device. Within seconds the server
// gives most of them up (their devices in Error, no longer updated) until 15 s
// after their last answer, so a storm is probed from its start for ProbeSpan
// only; then the amplifiers answer again and go on changing until the log
// says each one's communication resumed, and the next storm starts. The
// storms take turns among three situations, StormRounds storms each: the
// healthy amplifier's jobs beside the probes, as with nothing waiting; no
// jobs; and a mute of the first lossy amplifier's first channel every JobGap
// (FrameJobs::Mute), which waits for that amplifier's device and so must keep
// neither the healthy amplifier's reads on either face nor the frame list
// waiting. Printed, each with its slowest sample: p50 and p99 of each probe
// and of the jobs over the storms of each situation, the healthy amplifier's
// jobs with ratios to nothing waiting (the aim: p99 within 2x; the jobs are
// few, two a run, so their p99 is their slowest) and the lossy amplifier's
// mutes with ratios to no jobs (the aim: the healthy reads and the list
// within 2x, their slowest too; the mutes themselves may take seconds); the
// server's threads and resident memory with nothing waiting and at their
// peak in the storms, and the storm clients' requests and those not answered
// 200.
constexpr std::size_t StormAmplifiers = 8;
constexpr double StormAnswerShare = 0.2;
constexpr auto StormChangeGap = std::chrono::milliseconds(250);
constexpr int StormRounds = 3;
// An amplifier given up on is tried again 15 s after its last answer.
constexpr auto StormRecoveryWait = std::chrono::seconds(60);
constexpr auto PeakSampleGap = std::chrono::milliseconds(50);
// The storm run's rows: their names are long, and a single stall matters.
constexpr RowFormat StormRows{56, true};

// Whether the log's last word on each frame's communication is that it
// resumed, or it has none.
bool AllCommunicating(std::string const& log, std::vector<std::uint64_t> const& frames)
{
    return std::all_of(frames.begin(), frames.end(), [&](std::uint64_t frame) {
        auto const tag = "[" + Bench::FrameText(frame) + "] Communication ";
        auto const at = log.rfind(tag);
        return at == std::string::npos || log.compare(at + tag.size(), 7, "resumed") == 0;
    });
}

void Append(Reads& into, Reads const& from)
{
    into.samples.insert(into.samples.end(), from.samples.begin(), from.samples.end());
    into.failed = into.failed || from.failed;
    into.late = into.late || from.late;
}

void Append(Bench::StreamChurn::Figures& into, Bench::StreamChurn::Figures const& from)
{
    into.headMicros.insert(into.headMicros.end(), from.headMicros.begin(), from.headMicros.end());
    into.greeted += from.greeted;
    into.failed += from.failed;
}

// The samples of `from` added to those of `into`.
void Append(Probes& into, Probes const& from)
{
    Append(into.version, from.version);
    Append(into.healthy, from.healthy);
    Append(into.healthyChannel, from.healthyChannel);
    Append(into.frameList, from.frameList);
    Append(into.jobs, from.jobs);
    into.jobsName = from.jobsName;
    Append(into.genericHeads, from.genericHeads);
    Append(into.ntalHeads, from.ntalHeads);
}

// The server's highest thread count and resident memory, sampled every
// PeakSampleGap on a thread of its own from construction to Stop.
class PeakWatch
{
public:
    struct Peaks
    {
        std::size_t threads = 0;
        std::size_t residentBytes = 0;
    };

    explicit PeakWatch(Bench::ServerProcess const& server)
        : thread_([this, &server](std::stop_token const& stop) {
              while (!stop.stop_requested())
              {
                  {
                      std::lock_guard lock(mutex_);
                      peaks_.threads = std::max(peaks_.threads, server.Threads());
                      peaks_.residentBytes = std::max(peaks_.residentBytes, server.ResidentBytes());
                  }
                  std::this_thread::sleep_for(PeakSampleGap);
              }
          })
    {
    }

    Peaks Stop()
    {
        thread_.request_stop();
        thread_.join();
        return peaks_;
    }

private:
    std::mutex mutex_;
    Peaks peaks_;
    std::jthread thread_;
};

void RunStorm()
{
    constexpr std::size_t Healthy = 0;
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE,
                                        std::vector<Bench::FakeFrameSetup>(1 + StormAmplifiers, {HeldProduct, true}));
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM, {Bench::FreshLayerComponent(), {}});
    std::vector<std::uint64_t> amplifiers;
    for (std::size_t frame = 0; frame < responder.Count(); ++frame)
    {
        amplifiers.push_back(responder.FrameId(frame));
    }
    if (!Bench::WaitUntilAllLogged(server, amplifiers, Bench::OnlineLogText, OnlineWait))
    {
        throw std::runtime_error("the amplifiers did not come Online");
    }
    auto const port = server.Port();
    Bench::HttpClient client(port);
    auto const frames = RefreshUntilFramed(client, amplifiers.size());
    auto const objectOf = [&](std::size_t frame) {
        return Bench::ObjectTarget(amplifiers[frame], Bench::ObjectNumber(client, amplifiers[frame], AttenuationRole));
    };
    // The "ntal" ID of the frame's first channel.
    auto const channelIDOf = [&](std::size_t frame) {
        auto const frameID = FrameIDOf(frames, amplifiers[frame]);
        return GetJson(client, "/ntal/frames/" + frameID + "/channels").at(0).at("id").get<std::string>();
    };
    std::vector<std::size_t> lossy;
    std::vector<std::uint64_t> lossyIds;
    std::vector<std::string> lossyChannelIDs;
    std::vector<std::string> stormTargets;
    for (std::size_t frame = 0; frame < amplifiers.size(); ++frame)
    {
        if (frame != Healthy)
        {
            lossy.push_back(frame);
            lossyIds.push_back(amplifiers[frame]);
            lossyChannelIDs.push_back(channelIDOf(frame));
            stormTargets.push_back(objectOf(frame));
            stormTargets.push_back("/ntal/channels/" + lossyChannelIDs.back());
        }
    }
    auto const healthyChannelID = channelIDOf(Healthy);
    ProbeTargets const targets{objectOf(Healthy), "/ntal/channels/" + healthyChannelID, "/ntal/frames"};
    FrameJobs healthyJobs(FrameJobs::Kinds::MuteAndRefresh, FrameIDOf(frames, amplifiers[Healthy]), healthyChannelID);
    FrameJobs lossyMutes(FrameJobs::Kinds::Mute, FrameIDOf(frames, lossyIds.front()), lossyChannelIDs.front());

    PrintHeader(StormRows);
    MeasureProbes(port, targets, &healthyJobs); // warm up
    PeakWatch calmWatch(server);
    auto const calm = MeasureProbes(port, targets, &healthyJobs);
    auto const calmPeaks = calmWatch.Stop();
    PrintProbes("nothing waiting", calm, nullptr, {}, StormRows);

    // The storms' situations, taken in turn so that each meets the machine's
    // changing load alike.
    struct StormSituation
    {
        std::string name;
        FrameJobs* jobs;
        Probes probes;
    };
    StormSituation withHealthyJobs{std::to_string(StormAmplifiers) + " lossy amps, 2 clients each", &healthyJobs, {}};
    StormSituation withoutJobs{std::to_string(StormAmplifiers) + " lossy amps, no jobs", nullptr, {}};
    StormSituation withLossyMutes{std::to_string(StormAmplifiers) + " lossy amps, lossy amp's mutes", &lossyMutes,
                                  {}};
    std::array<StormSituation*, 3> const situations{&withHealthyJobs, &withoutJobs, &withLossyMutes};

    std::atomic<std::size_t> stormRequests{0};
    std::atomic<std::size_t> stormFailures{0};
    PeakWatch stormWatch(server);
    for (std::size_t round = 0; round < StormRounds * situations.size(); ++round)
    {
        auto& current = *situations[round % situations.size()];
        std::vector<std::jthread> clients;
        for (auto const& target : stormTargets)
        {
            clients.emplace_back([&, target](std::stop_token const& stop) {
                try
                {
                    Bench::HttpClient stormClient(port, JobAnswerWait);
                    while (!stop.stop_requested())
                    {
                        ++stormRequests;
                        stormFailures += stormClient.Request(verb::get, target).status != 200 ? 1 : 0;
                    }
                }
                catch (std::exception const&)
                {
                    ++stormFailures;
                }
            });
        }
        for (auto const frame : lossy)
        {
            responder.SetAnswerShare(frame, StormAnswerShare);
        }
        auto noise = ReportChanges(responder, lossy, StormChangeGap, Reports::StatusAndItems);
        Append(current.probes, MeasureProbes(port, targets, current.jobs));
        clients.clear();
        for (auto const frame : lossy)
        {
            responder.SetAnswerShare(frame, 1.0);
        }
        // The changes go on until every amplifier given up on is revived.
        if (!server.WaitForLog([&](std::string const& log) { return AllCommunicating(log, lossyIds); },
                               StormRecoveryWait))
        {
            throw std::runtime_error("the lossy amplifiers did not all recover after storm " +
                                     std::to_string(round + 1));
        }
    }
    auto const stormPeaks = stormWatch.Stop();
    PrintProbes(withHealthyJobs.name, withHealthyJobs.probes, &calm, "nothing waiting", StormRows);
    PrintProbes(withoutJobs.name, withoutJobs.probes, nullptr, {}, StormRows);
    PrintProbes(withLossyMutes.name, withLossyMutes.probes, &withoutJobs.probes, "no jobs", StormRows);
    auto const storms = std::to_string(StormAmplifiers) + " lossy amps, all storms";
    int const width = StormRows.nameWidth;
    std::printf("%-*s %8s %10zu %10zu   (nothing waiting, peak in the storms)\n", width,
                (storms + ": threads").c_str(), "", calmPeaks.threads, stormPeaks.threads);
    std::printf("%-*s %8s %10.1f %10.1f   (MiB, nothing waiting, peak in the storms)\n", width,
                (storms + ": server RSS").c_str(), "", static_cast<double>(calmPeaks.residentBytes) / (1 << 20),
                static_cast<double>(stormPeaks.residentBytes) / (1 << 20));
    std::printf("%-*s %8zu %10zu   (the storm clients' requests, not answered 200)\n", width,
                (storms + ": clients").c_str(), stormRequests.load(), stormFailures.load());
    if (calm.Failed() || std::any_of(situations.begin(), situations.end(),
                                     [](StormSituation const* each) { return each->probes.Failed(); }) ||
        stormFailures > 0)
    {
        throw std::runtime_error("a probe or a storm client's request failed");
    }
}

// The runs, in the order made; the command line may name some of them.
struct NamedRun
{
    char const* name;
    void (*run)();
};
constexpr NamedRun Runs[] = {
    {"reads", [] { Run(); }},
    {"held", RunHeld},
    {"waiting", RunWaiting},
    {"storm", RunStorm},
};
} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The runs named as arguments, or every one; arguments that begin with
    // "--" (Google Benchmark's, which scripts/bench passes) are not names.
    std::vector<std::string_view> named;
    for (int index = 1; index < argc; ++index)
    {
        if (std::string_view(argv[index]).rfind("--", 0) != 0)
        {
            named.emplace_back(argv[index]);
        }
    }
    for (auto const name : named)
    {
        if (std::none_of(std::begin(Runs), std::end(Runs), [&](NamedRun const& each) { return name == each.name; }))
        {
            std::fprintf(stderr, "NTALFaceBench: no run named \"%.*s\" (reads, held, waiting, storm)\n",
                         static_cast<int>(name.size()), name.data());
            return 2;
        }
    }
    // A thousand waiting requests take a descriptor each, here and in the
    // server, which inherits the limit.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
    {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // One server at a time: each runs the device network on 127.0.0.1.
    return Bench::RunReportingFailure("NTALFaceBench", [&] {
        for (auto const& each : Runs)
        {
            if (named.empty() || std::find(named.begin(), named.end(), each.name) != named.end())
            {
                each.run();
            }
        }
        return 0;
    });
}
