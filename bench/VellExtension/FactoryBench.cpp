// CreateDeviceInstance of every model's factory, in process: the time to
// build one instance with its whole item tree and the heap it holds while it
// lives, each against the smallest model (IVRA 31) measured in the same run.
// Heap bytes are what the C library reports in use (mallinfo2: arena plus
// mapped blocks, allocator overhead included) with the instances alive,
// minus what it reported before; allocations are counted by the replaced
// global operator new of this program (HeapCount.h). The models take turns
// within each round, so a change of machine load hits all alike; times are
// the median over the rounds.
//
// Goal: at most 1 MB per instance for the largest model.
//
// No network and no host: the manager is the real one without a network, so
// the items schedule their first reads and nothing is sent.

#include <VellExtension/Core/VellManager.h>
#include <VellExtension/Trees/VellDeviceFactories.h>

#include "HeapCount.h"
#include "Median.h"

#include <Common/IDeviceInstance.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Logger/SeverityLogger.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bench::Median;
using Clock = std::chrono::steady_clock;

constexpr int InstancesPerRound = 32;
constexpr int Rounds = 7;
constexpr double GoalBytes = 1024.0 * 1024.0;
constexpr char const* Reference = "IVRA 31";

struct Figures
{
    std::string typeID;
    std::shared_ptr<Common::IDeviceInstanceFactory> factory;
    std::vector<double> nsPerInstance;
    double bytesPerInstance = 0;
    double allocationsPerInstance = 0;
};

std::size_t HeapInUse()
{
    struct mallinfo2 const info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void Measure(Figures& figures)
{
    std::vector<std::shared_ptr<Common::IDeviceInstance>> instances;
    instances.reserve(InstancesPerRound);
    std::size_t const heapBefore = HeapInUse();
    std::uint64_t const allocationsBefore = Bench::heapAllocations.load(std::memory_order_relaxed);
    auto const start = Clock::now();
    for (int count = 0; count < InstancesPerRound; ++count)
    {
        instances.push_back(figures.factory->CreateDeviceInstance());
    }
    auto const elapsed = Clock::now() - start;
    std::uint64_t const allocations = Bench::heapAllocations.load(std::memory_order_relaxed) - allocationsBefore;
    std::size_t const heapAfter = HeapInUse();
    figures.nsPerInstance.push_back(std::chrono::duration<double, std::nano>(elapsed).count() / InstancesPerRound);
    figures.bytesPerInstance = double(heapAfter - heapBefore) / InstancesPerRound;
    figures.allocationsPerInstance = double(allocations) / InstancesPerRound;
}

} // namespace

int main()
{
    // As the server runs the extension.
    Common::SeverityLogger::SetFilterLevel(Common::Debug);
    try
    {
        auto const manager = std::make_shared<VellExtension::VellManager>();
        std::vector<Figures> models;
        for (auto const& registration : VellExtension::VellFactoryRegistrations())
        {
            auto factory = registration.make(manager);
            models.push_back(Figures{factory->GetTypeID(), factory, {}, 0, 0});
            // Warm up: first-use allocations of the libraries stay out.
            factory->CreateDeviceInstance();
        }
        for (int round = 0; round < Rounds; ++round)
        {
            for (auto& figures : models)
            {
                Measure(figures);
            }
        }

        auto const reference = std::find_if(models.begin(), models.end(),
                                            [](Figures const& figures) { return figures.typeID == Reference; });
        double const referenceNs = Median(reference->nsPerInstance);
        double const referenceBytes = reference->bytesPerInstance;
        std::printf("CreateDeviceInstance, %d rounds of %d instances per model, median time; feature set full:\n",
                    Rounds, InstancesPerRound);
        std::printf("  %-14s %10s %7s %11s %7s %12s\n", "model", "us", "ratio", "KiB", "ratio", "allocations");
        double largestBytes = 0;
        std::string largest;
        for (auto const& figures : models)
        {
            double const ns = Median(figures.nsPerInstance);
            std::printf("  %-14s %10.1f %7.2f %11.1f %7.2f %12.0f\n", figures.typeID.c_str(), ns / 1000.0,
                        ns / referenceNs, figures.bytesPerInstance / 1024.0, figures.bytesPerInstance / referenceBytes,
                        figures.allocationsPerInstance);
            if (figures.bytesPerInstance > largestBytes)
            {
                largestBytes = figures.bytesPerInstance;
                largest = figures.typeID;
            }
        }
        std::printf("  goal: at most 1024 KiB per instance of the largest model; %s: %.1f KiB, %s\n",
                    largest.c_str(), largestBytes / 1024.0, largestBytes <= GoalBytes ? "met" : "missed");
        return 0;
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "FactoryBench: %s\n", error.what());
        return 1;
    }
}
