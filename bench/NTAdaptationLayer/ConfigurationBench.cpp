// The configuration document holding N device sweeps (149 points each, the
// first the DC resistance, spread over 100 channels), N = 1 000 and 4 000:
//
// BM_StoreConfiguration/N: the document to its XML form.
// BM_LoadConfiguration/N: that XML into a configuration.
// BM_GetSweeps/N: the sweeps of one channel (N / 100 of them) from the loaded
//   document, where every value is text.
// BM_ConfigurationRoundTrip/N: store and load; its floor,
//   BM_ConfigurationRoundTripFloor/N, writes and parses the same document as
//   JSON (Serialization::DumpJSON, Serialization::ParseJSON).
//
// Each of the first three grows linearly: the 4 000 / 1 000 ratio printed at
// the end stays at or below 5.
//
// Memory, as the peak resident memory that reading adds (Bench::
// PeakResidentBytes), against the size of what is read, for documents of
// about 1, 4 and 8 MB of the shapes of Testing::LargeXML (the shape's number
// in the order of LargeXML::kShapes: empty items, members, lists, attributes,
// nested, sweeps). Counters file_bytes, peak_bytes and peak_per_byte (target
// <= 32); 8 MB of empty items is past the element cap and refused.
// BM_ConfigurationPeak/<shape>/<MB>: NeskConfiguration::LoadFromString.
// BM_OlderProjectPeak/<place>/<shape>/<MB>: an older project file with the
//   shape in its configuration (place 0), its frame records (1) or its
//   channel records (2): the reader, every part a recall reads of it, and
//   the adaptation layer's recall of its own part (the configuration loaded).

#include <NTAL/Face/NTALBackendServices.h>
#include <NTAL/Face/NTAdaptationLayer.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <Testing/Bytes.h>
#include <Testing/LargeXML.h>

#include "PeakResident.h"
#include "RunTimesReporter.h"

#include <Logger/ParseJSON.h>
#include <Logger/SeverityLogger.h>
#include <Serialization/JSONText.h>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Testing::LargeXML::Shape;

void CountPeak(benchmark::State& state, std::size_t fileBytes, std::size_t peak)
{
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(fileBytes);
}

constexpr std::size_t kMegabyte = 1000 * 1000;

// Registered first: they fork, which is only safe while no other thread runs.
void BM_ConfigurationPeak(benchmark::State& state)
{
    Shape const shape = Testing::LargeXML::kShapes[state.range(0)];
    auto const xml = Testing::Bytes(Testing::LargeXML::Configuration(shape, static_cast<std::size_t>(state.range(1)) * kMegabyte));
    std::size_t peak = 0;
    for (auto _ : state)
    {
        peak = Bench::PeakResidentBytes([&] {
            try
            {
                NTAL::NeskConfiguration configuration;
                configuration.LoadFromString(xml);
            }
            catch (std::exception const&)
            {
                // Past a cap: refused, which is the point.
            }
        });
    }
    CountPeak(state, xml.size(), peak);
}
BENCHMARK(BM_ConfigurationPeak)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {1, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void ReadOlderProject(std::string const& file)
{
    try
    {
        NTAL::NeskXMLProjectDataProvider const provider(file);
        provider.GetProjectInfo();
        std::vector<std::vector<std::uint8_t>> blobs;
        for (auto const& entry : provider.GetDevices())
        {
            blobs.push_back(provider.GetDeviceSettings(entry));
        }
        NTAL::NTAdaptationLayer layer{NTAL::MakeBackendServices()};
        layer.RecallSettings(provider.GetComponentSettings("NTAdaptationLayer"));
    }
    catch (std::exception const&)
    {
        // Past a cap, or more than the layer's own bounds take: refused.
    }
}

void BM_OlderProjectPeak(benchmark::State& state)
{
    auto const place = static_cast<Testing::LargeXML::Place>(state.range(0));
    Shape const shape = Testing::LargeXML::kShapes[state.range(1)];
    std::string const file =
        Testing::LargeXML::OlderProject(shape, place, static_cast<std::size_t>(state.range(2)) * kMegabyte);
    std::size_t peak = 0;
    for (auto _ : state)
    {
        peak = Bench::PeakResidentBytes([&] { ReadOlderProject(file); });
    }
    CountPeak(state, file.size(), peak);
}
BENCHMARK(BM_OlderProjectPeak)
    ->ArgsProduct({{0}, benchmark::CreateDenseRange(0, 5, 1), {1, 4, 8}})
    ->ArgsProduct({{1, 2}, {0, 1}, {1, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

constexpr int kChannels = 100;
constexpr std::size_t kPoints = 149;

NTAL::INeskImpedanceSweepHistoryAccessor::Sweep DeviceSweep(int seed)
{
    NTAL::INeskImpedanceSweepHistoryAccessor::Sweep sweep;
    sweep.timestamp = 1700000000 + seed;
    for (std::size_t i = 0; i < kPoints; ++i)
    {
        double const x = static_cast<double>(i + static_cast<std::size_t>(seed)) / 10.0;
        sweep.frequencies.push_back(i == 0 ? 0.0f : 20.0f + static_cast<float>(i) * 130.0f);
        sweep.resistances.push_back(static_cast<float>(6.0 + 2.0 * std::sin(x)));
        sweep.phases.push_back(i == 0 ? 0.0f : static_cast<float>(30.0 * std::cos(x)));
    }
    return sweep;
}

std::unique_ptr<NTAL::NeskConfiguration> WithSweeps(int sweeps)
{
    auto configuration = std::make_unique<NTAL::NeskConfiguration>();
    for (int i = 0; i < sweeps; ++i)
    {
        configuration->AddSweep(std::to_string(i % kChannels + 1), DeviceSweep(i));
    }
    return configuration;
}

void BM_StoreConfiguration(benchmark::State& state)
{
    auto const configuration = WithSweeps(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        bytes = configuration->StoreToString().size();
    }
    state.counters["xml_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StoreConfiguration)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_LoadConfiguration(benchmark::State& state)
{
    auto const xml = WithSweeps(static_cast<int>(state.range(0)))->StoreToString();
    for (auto _ : state)
    {
        NTAL::NeskConfiguration configuration;
        configuration.LoadFromString(xml);
    }
}
BENCHMARK(BM_LoadConfiguration)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_GetSweeps(benchmark::State& state)
{
    NTAL::NeskConfiguration configuration;
    configuration.LoadFromString(WithSweeps(static_cast<int>(state.range(0)))->StoreToString());
    std::size_t sweeps = 0;
    for (auto _ : state)
    {
        sweeps = configuration.GetSweeps("7").size();
    }
    state.counters["sweeps"] = static_cast<double>(sweeps);
}
BENCHMARK(BM_GetSweeps)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ConfigurationRoundTrip(benchmark::State& state)
{
    auto const configuration = WithSweeps(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        NTAL::NeskConfiguration loaded;
        loaded.LoadFromString(configuration->StoreToString());
    }
}
BENCHMARK(BM_ConfigurationRoundTrip)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ConfigurationRoundTripFloor(benchmark::State& state)
{
    auto const document = nlohmann::json::parse(WithSweeps(static_cast<int>(state.range(0)))->GetChildJSONObject({}));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Serialization::ParseJSON(Serialization::DumpJSON(document)));
    }
}
BENCHMARK(BM_ConfigurationRoundTripFloor)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A load logs each list at Debug: the figures are the reader's, not the
    // console's.
    Common::SeverityLogger::SetFilterLevel(Common::Info);
    Bench::RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (char const* name : {"BM_StoreConfiguration", "BM_LoadConfiguration", "BM_GetSweeps"})
    {
        auto const small = reporter.times.find(std::string(name) + "/1000");
        auto const large = reporter.times.find(std::string(name) + "/4000");
        if (small != reporter.times.end() && large != reporter.times.end() && small->second > 0)
        {
            std::printf("%s 4000 / 1000: %.2f (target <= 5)\n", name, large->second / small->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
