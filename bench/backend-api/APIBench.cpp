// Cost of the generic REST face's reads, called directly (no HTTP): GET of one
// OCA object and GET of a device's whole object list (500 objects: the device
// manager, the root block, 10 blocks of 48 gains and 8 gains in the root).
// Besides the time, each benchmark reports the heap allocations per call,
// counted by the replaced global operator new of this program (HeapCount.h).

#include <BackendAPI/API.h>

#include "APIFakes.h"
#include "HeapCount.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

namespace
{
std::string const kDevice = "0a000000-0000-0000-0000-00000000000a";
std::string const kInstance = "1a000000-0000-0000-0000-00000000000a";

class BenchWorld
{
public:
    BenchWorld()
    {
        Common::SetBackendInstance(backend);
        auto const device = backend->layer.manager.AddDevice(kDevice, true);
        auto const instance = device->AddInstance(kInstance, APIFakes::Classification::Active);
        instance->Add<Fakes::FakeOcaDeviceManager>(1);
        std::vector<std::uint32_t> rootMembers;
        std::uint32_t next = 4100;
        for (std::uint32_t block = 0; block < 10; ++block)
        {
            std::vector<std::uint32_t> members;
            for (int gain = 0; gain < 48; ++gain)
            {
                instance->Add<Fakes::FakeGain>(next);
                members.push_back(next++);
            }
            instance->AddBlock(200 + block, members);
            rootMembers.push_back(200 + block);
        }
        for (int gain = 0; gain < 8; ++gain)
        {
            instance->Add<Fakes::FakeGain>(next);
            rootMembers.push_back(next++);
        }
        instance->AddBlock(100, rootMembers);
    }
    ~BenchWorld() { Common::SetBackendInstance({}); }

    std::shared_ptr<APIFakes::Backend> backend = std::make_shared<APIFakes::Backend>();
    BackendAPI::API api;
};

void RunGet(benchmark::State& state, std::string const& target, std::size_t expectedObjects)
{
    BenchWorld world;
    Common::RequestResult const first = world.api.Get(target);
    if (first.code != 0 || (expectedObjects > 1 && nlohmann::json::parse(first.body).size() != expectedObjects))
    {
        state.SkipWithError("the face did not answer as expected");
        return;
    }
    std::uint64_t const before = Bench::heapAllocations.load();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(world.api.Get(target));
    }
    std::uint64_t const after = Bench::heapAllocations.load();
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocs/call"] =
        static_cast<double>(after - before) / static_cast<double>(state.iterations());
    state.counters["body bytes"] = static_cast<double>(first.body.size());
}

void GetOneObject(benchmark::State& state)
{
    RunGet(state, "/api/v1/devices/" + kDevice + "/objects/4100", 1);
}
BENCHMARK(GetOneObject);

void GetObjectList500(benchmark::State& state)
{
    RunGet(state, "/api/v1/devices/" + kDevice + "/objects", 500);
}
BENCHMARK(GetObjectList500)->Unit(benchmark::kMillisecond);
} // namespace
