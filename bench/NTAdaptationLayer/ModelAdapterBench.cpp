// The model adapter over N managed virtual devices of a four-channel model
// ("RUNA 7:2V"), on the server's own backend with the device extension
// loaded offline (no device network), N = 64 and 256:
//
// BM_SynchronizeDeviceList/N: one synchronisation that builds the N frames
//   (each with its four channels, bindings and subscriptions); its floor,
//   BM_SynchronizeDeviceListFloor/N, creates the same N virtual devices.
//   Aim: the building at most 3 times its floor at N = 256.
// BM_GetFrames/N: the documents of all N frames (GET ntal/frames).
//
// Both grow linearly: the 256 / 64 ratio printed at the end stays at or
// below 5. So that each size is measured from the same state:
// - every read of the frames starts with caches that hold none of them, as
//   a request among the server's other work does. Reading the same frames
//   over and over would keep the objects of 64 frames in the caches but not
//   those of 256, and the ratio would show the size of the caches instead of
//   how the reading grows;
// - the synchronisations and their floor first warm up: a run of 256 takes
//   longer than the minimum time, so without it the figure would be its
//   first run's, which alone grows the heap for the frames, while the figure
//   of 64 comes from later runs.
// Each benchmark runs in repetitions taken in random order, so that a spell
// of other work on the machine falls on either size alike; the ratios are
// those of the medians.

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Face/NTALComponentLoader.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include "RunTimesReporter.h"

#include <Common/BackendInstance.h>
#include <Common/ExtensionManager.h>
#include <Common/IDevice.h>
#include <Common/IDeviceComponent.h>
#include <Common/IDeviceLayer.h>
#include <Common/IProjectManager.h>
#include <Common/TolvoBackend.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Logger/SeverityLogger.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr char const* kModel = "RUNA 7:2V";
constexpr int kRepetitions = 7;

// The backend with "vell" offline and the adaptation layer loaded.
class Server
{
public:
    Server()
    {
        Common::ExtensionManager::RegisterAvailableExtensions();
        auto& projects = *Common::GetProjectManager();
        projects.RegisterComponentLoader(NTAL::NTAdaptationLayer::kComponentID, loader_);
        vell_ = std::dynamic_pointer_cast<Common::IDeviceComponent>(projects.GetComponent("vell"));
        if (!vell_)
        {
            throw std::runtime_error("no device extension");
        }
        std::string const settings = R"({"network":"offline"})";
        vell_->RecallSettings({settings.begin(), settings.end()});
        vell_->Initialize(*Common::GetDeviceComponentHost(), {});
        projects.GetComponent(NTAL::NTAdaptationLayer::kComponentID);
        // Loading the extension let every Debug line through again.
        Common::SeverityLogger::SetFilterLevel(Common::Error);
    }

    NTAL::TolvoModelAdapter& Adapter() { return *loader_->GetAdaptationLayer()->GetModelAdapter(); }
    DeviceLayer::IDeviceManager& Devices() { return *Common::GetDeviceLayer()->GetDeviceManager(); }

    void AddDevices(std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i)
        {
            Devices().CreateVirtualDevice(kModel);
        }
    }

    // No frame and no device left. Disposing of the devices also drops the
    // models' factories, so the extension registers them again, as after a
    // project's teardown.
    void Clear()
    {
        Adapter().DropFrames();
        Devices().DisposeDevices();
        vell_->Initialize(*Common::GetDeviceComponentHost(), {});
    }

private:
    std::shared_ptr<Common::TolvoBackend> backend_ = Common::TolvoBackend::Create();
    std::shared_ptr<NTAL::NTALComponentLoader> loader_ = std::make_shared<NTAL::NTALComponentLoader>();
    std::shared_ptr<Common::IDeviceComponent> vell_;
};

// Far beyond the last-level cache of the machines the benchmarks run on.
constexpr std::size_t kEvictionBytes = std::size_t{64} << 20;

// Writes one byte of every cache line of `buffer`, which drives out whatever
// the caches held before.
void EvictCaches(std::vector<char>& buffer)
{
    for (std::size_t i = 0; i < buffer.size(); i += 64)
    {
        ++buffer[i];
    }
    benchmark::ClobberMemory();
}

template <typename Work>
double Seconds(Work&& work)
{
    auto const start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SynchronizeDeviceList(benchmark::State& state)
{
    Server server;
    for (auto _ : state)
    {
        server.AddDevices(state.range(0));
        std::size_t created = 0;
        state.SetIterationTime(Seconds([&] { created = server.Adapter().SynchronizeDeviceList().created.size(); }));
        if (created != static_cast<std::size_t>(state.range(0)))
        {
            state.SkipWithError("not every device got its frame");
        }
        server.Clear();
    }
}
BENCHMARK(BM_SynchronizeDeviceList)
    ->Arg(64)
    ->Arg(256)
    ->MinWarmUpTime(1.0)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SynchronizeDeviceListFloor(benchmark::State& state)
{
    Server server;
    for (auto _ : state)
    {
        state.SetIterationTime(Seconds([&] { server.AddDevices(state.range(0)); }));
        server.Clear();
    }
}
BENCHMARK(BM_SynchronizeDeviceListFloor)
    ->Arg(64)
    ->Arg(256)
    ->MinWarmUpTime(1.0)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_GetFrames(benchmark::State& state)
{
    Server server;
    server.AddDevices(state.range(0));
    server.Adapter().SynchronizeDeviceList();
    std::vector<char> eviction(kEvictionBytes);
    std::size_t frames = 0;
    for (auto _ : state)
    {
        EvictCaches(eviction);
        // The document's release is the request's too.
        state.SetIterationTime(Seconds([&] { frames = server.Adapter().GetFrameList().size(); }));
    }
    state.counters["frames"] = static_cast<double>(frames);
    server.Clear();
}
BENCHMARK(BM_GetFrames)
    ->Arg(64)
    ->Arg(256)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Only failures are logged, as in the project benchmarks: the lines of
    // every device and frame made would be timed too.
    Common::SeverityLogger::SetFilterLevel(Common::Error);
    // Repetitions in random order unless the command line says otherwise
    // (a later flag overrides this one).
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + std::min(argc, 1), interleaving.data());
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    Bench::RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A run by its benchmark and size: its name goes on with the options
    // ("/min_warmup_time:1.000/manual_time").
    auto const time = [&](std::string const& name, int size) {
        auto const prefix = name + "/" + std::to_string(size) + "/";
        auto const found = reporter.times.lower_bound(prefix);
        return found != reporter.times.end() && found->first.starts_with(prefix) ? found->second : 0.0;
    };
    for (std::string const name : {"BM_SynchronizeDeviceList", "BM_GetFrames"})
    {
        auto const small = time(name, 64);
        auto const large = time(name, 256);
        if (small > 0 && large > 0)
        {
            std::printf("%s 256 / 64, medians: %.2f (target <= 5)\n", name.c_str(), large / small);
        }
    }
    auto const floor = time("BM_SynchronizeDeviceListFloor", 256);
    if (floor > 0)
    {
        std::printf("BM_SynchronizeDeviceList/256 against creating the devices, medians: %.2f (aim <= 3)\n",
                    time("BM_SynchronizeDeviceList", 256) / floor);
    }
    benchmark::Shutdown();
    return 0;
}
