// Fleets of 64, 256 and 1 024 frames answering at once, through the real
// server program:
//   - mixed models (the 19 supported product types in turn): the time from
//     the program's start until every frame is in the frame table ("New
//     frame" in the log), and until every device is Online with its first
//     reads done ("Update device state = Online"), from the log's own clock;
//   - the program's resident memory then, against the same number of frames
//     of a product type the extension does not support (frames in the table,
//     no device instances): the difference per instance.
// Start-up grows no worse than linearly: at 1 024 frames the time from the
// table to all Online stays within 4.5 times the 256-frame figure of the same
// run, and the memory per instance no higher than at 256. A run whose server
// grows past 3 GiB is stopped (a shared machine).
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
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

constexpr std::size_t FleetSizes[] = {64, 256, 1024};
constexpr std::uint8_t SupportedTypes[] = {4,  6,  9,  14, 10, 11, 12, 13, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29};
constexpr std::uint8_t UnsupportedType = 99;
constexpr auto OnlineWait = 60s;
constexpr auto Settle = 2s; // lets the first reads' buffers be freed before memory is read
constexpr double GoalSeconds = 3.0;
constexpr double ReintroductionAfter = 0.9; // the responder introduces its frames again every second
constexpr double GoalBytesPerInstance = 1024.0 * 1024.0;
constexpr double MaxGrowthTo1024 = 4.5; // of the time after the table, against 256 frames
constexpr std::size_t MaxResidentBytes = std::size_t{3} << 30;

struct RunFigures
{
    bool complete = false;
    double firstInTable = 0;
    double allInTable = 0;
    std::size_t fromFirstIntroduction = 0; // in the table before the frames introduced themselves again
    double allOnline = 0;
    std::size_t residentBytes = 0;
};

std::vector<Bench::FakeFrameSetup> Fleet(bool supported, std::size_t count)
{
    std::vector<Bench::FakeFrameSetup> setups;
    for (std::size_t i = 0; i < count; ++i)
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

RunFigures Run(bool supported, std::size_t count)
{
    Bench::CatalogueResponder responder(TOLVO_FAKEAMP_CATALOGUE, Fleet(supported, count), 4);
    std::vector<std::uint64_t> frames;
    for (std::size_t i = 0; i < responder.Count(); ++i)
    {
        frames.push_back(responder.FrameId(i));
    }
    Bench::ServerProcess server(TOLVO_SERVER_PROGRAM);
    auto const start = Bench::LocalSecondsOfDay(server.SpawnedSystem());
    // Unsupported frames never come Online: their last step is the table.
    auto const last = supported ? Bench::OnlineLogText : Bench::InTableLogText;
    bool const complete = server.WaitForLog(
        [&](std::string const& log) {
            if (server.ResidentBytes() > MaxResidentBytes)
            {
                throw std::runtime_error("the server passed 3 GiB with " + std::to_string(count) + " frames");
            }
            return Bench::FirstLoggedTimes(log, frames, last).size() == frames.size();
        },
        OnlineWait);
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
    std::printf("%zu %s: %zu in the table, %zu Online\n", count, supported ? "mixed models" : "unsupported type",
                inTable.size(), online.size());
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

struct FleetFigures
{
    std::size_t count = 0;
    RunFigures mixed;
    RunFigures unsupported;

    double AfterTable() const { return mixed.allOnline - mixed.allInTable; }
    double BytesPerInstance() const
    {
        return (static_cast<double>(mixed.residentBytes) - static_cast<double>(unsupported.residentBytes)) /
               static_cast<double>(count);
    }
};

void Print(FleetFigures const& fleet)
{
    auto const& mixed = fleet.mixed;
    std::printf("\n%zu frames, seconds from the program's start:\n", fleet.count);
    std::printf("  first frame in the table       %8.3f\n", mixed.firstInTable);
    std::printf("  all frames in the table        %8.3f   (%zu from the first introduction)\n", mixed.allInTable,
                mixed.fromFirstIntroduction);
    std::printf("  all devices Online             %8.3f   (%.3f s after the table)\n", mixed.allOnline,
                fleet.AfterTable());
    std::printf("  unsupported: all in the table  %8.3f\n", fleet.unsupported.allInTable);
    std::printf("resident memory:\n");
    std::printf("  mixed models                   %8.1f MiB\n", mixed.residentBytes / 1048576.0);
    std::printf("  unsupported type               %8.1f MiB\n", fleet.unsupported.residentBytes / 1048576.0);
    std::printf("  per device instance            %8.1f KiB   (goal %.0f KiB)\n", fleet.BytesPerInstance() / 1024.0,
                GoalBytesPerInstance / 1024.0);
}
} // namespace

int main()
{
    try
    {
        std::vector<FleetFigures> fleets;
        bool complete = true;
        for (auto const count : FleetSizes)
        {
            FleetFigures fleet{count, Run(true, count), Run(false, count)};
            complete = complete && fleet.mixed.complete && fleet.unsupported.complete;
            fleets.push_back(fleet);
        }
        for (auto const& fleet : fleets)
        {
            Print(fleet);
        }
        auto const& at256 = fleets[1];
        auto const& at1024 = fleets[2];
        std::printf("\n256 frames all Online %.3f s after the start (goal %.1f s)\n", at256.mixed.allOnline,
                    GoalSeconds);
        std::printf("1024 / 256, time after the table: %.2f (target <= %.1f)\n",
                    at1024.AfterTable() / at256.AfterTable(), MaxGrowthTo1024);
        std::printf("1024 / 256, memory per instance: %.2f (target <= 1)\n",
                    at1024.BytesPerInstance() / at256.BytesPerInstance());
        return complete ? 0 : 1;
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "FleetBench: %s\n", error.what());
        return 1;
    }
}
