// A fleet of 256 frames answering at once, through the real server program:
//   - mixed models (the 19 supported product types in turn): the time from
//     the program's start until every frame is in the frame table ("New
//     frame" in the log), and until every device is Online with its first
//     reads done ("Update device state = Online"), from the log's own clock;
//   - the program's resident memory then, against the same 256 frames of a
//     product type the extension does not support (frames in the table, no
//     device instances): the difference per instance.
// The frames are the C++ catalogue responder on 127.0.0.2 upward; run only
// in a private network namespace (scripts/bench makes one). Prints its
// figures; exit status 1 when a run did not complete.

#include "CatalogueResponder.h"
#include "ServedDevices.h"
#include "ServerLog.h"
#include "ServerProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

constexpr std::size_t FrameCount = 256;
constexpr std::uint8_t SupportedTypes[] = {4,  6,  9,  14, 10, 11, 12, 13, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29};
constexpr std::uint8_t UnsupportedType = 99;
constexpr auto OnlineWait = 60s;
constexpr auto Settle = 2s; // lets the first reads' buffers be freed before memory is read
constexpr double GoalSeconds = 3.0;
constexpr double ReintroductionAfter = 0.9; // the responder introduces its frames again every second
constexpr double GoalBytesPerInstance = 1024.0 * 1024.0;

struct RunFigures
{
    bool complete = false;
    double firstInTable = 0;
    double allInTable = 0;
    std::size_t fromFirstIntroduction = 0; // in the table before the frames introduced themselves again
    double allOnline = 0;
    std::size_t residentBytes = 0;
};

std::vector<Bench::FakeFrameSetup> Fleet(bool supported)
{
    std::vector<Bench::FakeFrameSetup> setups;
    for (std::size_t i = 0; i < FrameCount; ++i)
    {
        setups.push_back({supported ? SupportedTypes[i % std::size(SupportedTypes)] : UnsupportedType, true});
    }
    return setups;
}

// The latest of the frames' first times, or nothing when a frame has none.
std::optional<double> Latest(std::map<std::uint64_t, double> const& times, std::size_t count)
{
    if (times.size() < count)
    {
        return std::nullopt;
    }
    double latest = 0;
    for (auto const& [frame, time] : times)
    {
        latest = std::max(latest, time);
    }
    return latest;
}

RunFigures Run(bool supported)
{
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE, Fleet(supported), 4);
    std::vector<std::uint64_t> frames;
    for (std::size_t i = 0; i < responder.Count(); ++i)
    {
        frames.push_back(responder.FrameId(i));
    }
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM);
    auto const start = Bench::LocalSecondsOfDay(server.SpawnedSystem());
    // Unsupported frames never come Online: their last step is the table.
    bool const complete = Bench::WaitUntilAllLogged(
        server, frames, supported ? Bench::OnlineLogText : Bench::InTableLogText, OnlineWait);
    std::this_thread::sleep_for(Settle);
    RunFigures figures;
    figures.residentBytes = server.ResidentBytes();
    auto const log = server.LogText();
    auto const inTable = Bench::FirstLoggedTimes(log, frames, Bench::InTableLogText);
    auto const online = Bench::FirstLoggedTimes(log, frames, Bench::OnlineLogText);
    auto const since = [start](double time) { return Bench::SecondsOfDayBetween(start, time); };
    figures.firstInTable = -1;
    for (auto const& [frame, time] : inTable)
    {
        figures.firstInTable = figures.firstInTable < 0 ? since(time) : std::min(figures.firstInTable, since(time));
    }
    for (auto const& [frame, time] : inTable)
    {
        figures.fromFirstIntroduction += since(time) < figures.firstInTable + ReintroductionAfter ? 1 : 0;
    }
    auto const allInTable = Latest(inTable, frames.size());
    auto const allOnline = Latest(online, frames.size());
    figures.allInTable = allInTable ? since(*allInTable) : -1;
    figures.allOnline = allOnline ? since(*allOnline) : -1;
    figures.complete = complete && allInTable && (!supported || allOnline);
    std::printf("%s: %zu of %zu frames in the table, %zu Online\n", supported ? "mixed models" : "unsupported type",
                inTable.size(), frames.size(), online.size());
    if (supported && online.size() < frames.size())
    {
        std::map<int, int> missing;
        for (std::size_t i = 0; i < frames.size(); ++i)
        {
            missing[SupportedTypes[i % std::size(SupportedTypes)]] += online.count(frames[i]) == 0 ? 1 : 0;
        }
        std::printf("  not Online, by product type:");
        for (auto const& [type, count] : missing)
        {
            if (count > 0)
            {
                std::printf(" %d (%d)", type, count);
            }
        }
        std::printf("\n");
    }
    // The server's whole log on stderr, for a look at what the figures hide.
    if (std::getenv("FLEET_BENCH_LOG_TO_STDERR"))
    {
        std::fwrite(log.data(), 1, log.size(), stderr);
    }
    return figures;
}
} // namespace

int main()
{
    try
    {
        auto const mixed = Run(true);
        auto const unsupported = Run(false);
        std::printf("\n%zu frames, seconds from the program's start:\n", FrameCount);
        std::printf("  first frame in the table       %8.3f\n", mixed.firstInTable);
        std::printf("  all frames in the table        %8.3f   (%zu from the first introduction)\n", mixed.allInTable,
                    mixed.fromFirstIntroduction);
        std::printf("  all devices Online             %8.3f   (goal %.1f s; %.3f s after the table)\n",
                    mixed.allOnline, GoalSeconds, mixed.allOnline - mixed.allInTable);
        std::printf("  unsupported: all in the table  %8.3f\n", unsupported.allInTable);
        auto const perInstance = (static_cast<double>(mixed.residentBytes) -
                                  static_cast<double>(unsupported.residentBytes)) / FrameCount;
        std::printf("\nresident memory:\n");
        std::printf("  mixed models                   %8.1f MiB\n", mixed.residentBytes / 1048576.0);
        std::printf("  unsupported type               %8.1f MiB\n", unsupported.residentBytes / 1048576.0);
        std::printf("  per device instance            %8.1f KiB   (goal %.0f KiB)\n", perInstance / 1024.0,
                    GoalBytesPerInstance / 1024.0);
        return mixed.complete && unsupported.complete ? 0 : 1;
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "FleetBench: %s\n", error.what());
        return 1;
    }
}
