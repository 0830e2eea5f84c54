// Cost of VellProperty<float>::Set with one handler subscribed to its event
// in the device's real subscription manager: with an unchanged value (one
// comparison, nothing published) and with a changed one (an event built and
// delivered). The reference, measured in the same run, builds one
// OcaPropertyChangedEventData with its boost::any by hand and hands it to
// PublishEvent, which is what a changed Set cannot do with less. Besides the
// time, each benchmark reports the heap allocations per call, counted by the
// replaced global operator new of this program (HeapCount.h).
//
// Goal: the unchanged Set allocates nothing; the changed one allocates no more
// than the reference and takes at most 1.2 times its time. After the
// benchmarks, the three run in alternating rounds (so that a change of
// machine load hits all alike) and the comparison is printed.
//
// No sockets: the device instance is the tests' fake one, compiled in here.

#include <VellExtension/Items/VellProperty.h>
#include <VellExtension/Items/VellSubscriptionManager.h>

#include "HeapCount.h"
#include "Median.h"

#include <Fakes/VellDeviceInstance.h>

#include <OCAModel/IOcaEventHandler.h>
#include <OCAModel/IOcaFloat32Actuator.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaEventData.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bench::Median;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t Emitter = 4100;

// Counts its events and does nothing else, so the handler's own cost stays
// out of the figures.
class CountingHandler : public OCAModel::IOcaEventHandler
{
public:
    void OnEvent(std::vector<std::uint8_t> const&, std::weak_ptr<OCAModel::OcaEventData> const& event) override
    {
        if (!event.expired())
        {
            ++events;
        }
    }

    std::uint32_t GetObjectNumber() const override { return 0; }
    OCAModel::OcaStatus GetLockable(bool*) const override { return NotImplemented; }
    OCAModel::OcaStatus Lock() override { return NotImplemented; }
    OCAModel::OcaStatus Unlock() override { return NotImplemented; }
    OCAModel::OcaStatus GetRole(std::string&) const override { return NotImplemented; }
    OCAModel::OcaStatus GetLabel(std::string&) override { return NotImplemented; }
    OCAModel::OcaStatus SetLabel(std::string const&) override { return NotImplemented; }
    OCAModel::OcaStatus GetOwner(std::uint32_t&) override { return NotImplemented; }

    std::uint64_t events = 0;

private:
    static constexpr OCAModel::OcaStatus NotImplemented = OCAModel::OcaStatusCode::NotImplemented;
};

// A device with its subscription manager, one property and one handler
// subscribed to the property's event.
class World
{
public:
    World()
    {
        manager.AddSubscription({Emitter, OCAModel::IOcaRoot::Events[0]}, handler, {});
    }

    void SetUnchanged() { property.Set(1.0F); }

    void SetChanged()
    {
        value_ = value_ == 1.0F ? 2.0F : 1.0F;
        property.Set(value_);
    }

    void PublishByHand()
    {
        value_ = value_ == 1.0F ? 2.0F : 1.0F;
        auto const event = std::make_shared<OCAModel::OcaPropertyChangedEventData>();
        event->EmitterONo = Emitter;
        event->EventID = OCAModel::IOcaRoot::Events[0];
        event->PropertyID = OCAModel::IOcaFloat32Actuator::Attributes[0];
        event->PropertyValue = value_;
        event->ChangeType = OCAModel::OcaPropertyChangeType::CurrentChanged;
        manager.PublishEvent(event);
    }

    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    VellExtension::VellSubscriptionManager& manager = *device.GetSubscriptionManager();
    std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>();
    VellExtension::VellProperty<float> property{Emitter, OCAModel::IOcaFloat32Actuator::Attributes[0], device, 1.0F};

private:
    float value_ = 1.0F;
};

void Run(benchmark::State& state, void (World::*call)(), bool publishes)
{
    World world;
    std::uint64_t const before = Bench::heapAllocations.load();
    for (auto _ : state)
    {
        (world.*call)();
    }
    std::uint64_t const after = Bench::heapAllocations.load();
    state.counters["allocs/call"] =
        static_cast<double>(after - before) / static_cast<double>(state.iterations());
    state.counters["events/call"] =
        static_cast<double>(world.handler->events) / static_cast<double>(state.iterations());
    if ((world.handler->events != 0) != publishes)
    {
        state.SkipWithError("the handler did not see what was expected");
    }
}

void BM_SetUnchanged(benchmark::State& state)
{
    Run(state, &World::SetUnchanged, false);
}
BENCHMARK(BM_SetUnchanged);

void BM_SetChanged(benchmark::State& state)
{
    Run(state, &World::SetChanged, true);
}
BENCHMARK(BM_SetChanged);

void BM_ReferencePublishByHand(benchmark::State& state)
{
    Run(state, &World::PublishByHand, true);
}
BENCHMARK(BM_ReferencePublishByHand);

struct Figures
{
    std::vector<double> nanoseconds; // per call, one sample per batch
    std::uint64_t allocations = 0;
    std::uint64_t calls = 0;
};

void PrintInterleaved()
{
    constexpr int Rounds = 31;
    constexpr int PerBatch = 20000;
    World world;
    Figures unchanged;
    Figures changed;
    Figures reference;
    auto const batch = [&world](Figures& figures, void (World::*call)()) {
        auto const allocationsBefore = Bench::heapAllocations.load();
        auto const start = Clock::now();
        for (int i = 0; i < PerBatch; ++i)
        {
            (world.*call)();
        }
        auto const elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        figures.allocations += Bench::heapAllocations.load() - allocationsBefore;
        figures.calls += PerBatch;
        figures.nanoseconds.push_back(elapsed / PerBatch);
    };
    for (int round = 0; round < Rounds; ++round)
    {
        batch(reference, &World::PublishByHand);
        batch(changed, &World::SetChanged);
        batch(unchanged, &World::SetUnchanged);
    }
    auto const perCall = [](Figures const& figures) {
        return static_cast<double>(figures.allocations) / static_cast<double>(figures.calls);
    };
    double const referenceNs = Median(reference.nanoseconds);
    double const changedNs = Median(changed.nanoseconds);
    double const unchangedNs = Median(unchanged.nanoseconds);
    std::printf("Interleaved (%d rounds x %d calls each), median ns per call, allocations per call:\n", Rounds,
                PerBatch);
    std::printf("  reference: event by hand + PublishEvent  %8.1f ns  %.2f allocs\n", referenceNs,
                perCall(reference));
    std::printf("  Set, changed value                       %8.1f ns  %.2f allocs   ratio to reference %.2f "
                "(goal <= 1.20)\n",
                changedNs, perCall(changed), changedNs / referenceNs);
    std::printf("  Set, unchanged value                     %8.1f ns  %.2f allocs   (goal 0 allocs)\n", unchangedNs,
                perCall(unchanged));
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    auto const filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "." || filter == "all")
    {
        PrintInterleaved();
    }
    benchmark::Shutdown();
    return 0;
}
