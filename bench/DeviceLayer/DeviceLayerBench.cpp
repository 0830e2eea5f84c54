// Invalidations per second through the device layer's update path:
// InvalidateDeviceInstance -> unique queue -> 10 worker threads -> a no-op
// instance update (with the device lock, the state reads and the change
// report around it), for 1, 100 and 1000 devices, from 1 and from 8
// invalidating threads. Each iteration issues a batch of invalidations round
// robin over the devices and then drains the queue (the update lock waits for
// the threads), so the time covers every update that the batch caused.
//
// Counters: items_per_second is invalidations per second; per_request the
// wall time per invalidation in seconds; updates the share of invalidations that ran an
// update (the rest were absorbed as duplicates of a waiting request).
//
// BM_ProcessOneUpdate runs one update on the calling thread, without queue or
// threads, for comparison with the pipeline's cost per request.
//
// A last group measures the queue alone with N distinct requests waiting:
// absorbing a duplicate, taking the front and appending it again, to show that
// the queue's cost does not grow with the number of queued devices.

#include <Common/IAcquiredLock.h>
#include <Common/IDeviceInstance.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Common/IJSONDeserializer.h>
#include <Common/IJSONSerializer.h>
#include <Common/ISubscriptionManager.h>
#include <DeviceLayer/DeviceInstanceHandle.h>
#include <DeviceLayer/DeviceInstanceUpdateWorker.h>
#include <DeviceLayer/DeviceLayerImpl.h>
#include <DeviceLayer/UniqueDeviceInstanceUpdateQueue.h>
#include <Logger/SeverityLogger.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<std::int64_t> g_updates{0};

class NoOpInstance : public Common::IDeviceInstance
{
public:
    explicit NoOpInstance(std::string uniqueID) : uniqueID_(std::move(uniqueID)) {}
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification id) const override
    {
        throw OCAModel::IOcaDevice::ObjectNotFoundException(id);
    }
    std::string GetUniqueIdentificationString() const override { return uniqueID_; }
    void Update() override { g_updates.fetch_add(1, std::memory_order_relaxed); }
    bool Equals(Common::IDeviceInstance const&) const override { return false; }
    void SetMutable(bool) override {}
    Common::DeviceInstanceState GetState() const override { return Common::DeviceInstanceState::Online; }
    std::vector<std::uint8_t> Store() const override { return {}; }
    void Recall(std::vector<std::uint8_t> const&) override {}

private:
    std::string uniqueID_;
};

class NoOpFactory : public Common::IDeviceInstanceFactory
{
public:
    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override
    {
        return std::make_shared<NoOpInstance>("VIRTUAL_" + std::to_string(++count_));
    }
    std::string GetTypeID() const override { return "Bench"; }
    int GetProductID() const override { return 1; }

private:
    int count_ = 0;
};

class NoSubscriptions : public Common::ISubscriptionManager
{
public:
    void Dispose() override {}
    void Subscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override {}
    void Unsubscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override
    {
    }
    void Publish(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEvent> const&) override {}
    void UnsubscribeAll(std::weak_ptr<Common::IEventHandler> const&) override {}
};

constexpr std::int64_t Batch = 200000;

// Registers the no-op factory and adds `count` incoming instances of its type,
// each a device of its own.
std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> AddBenchDevices(DeviceLayer::DeviceLayerImpl& layer,
                                                                            int count)
{
    layer.RegisterDeviceInstanceFactory(std::make_shared<NoOpFactory>());
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles;
    for (int i = 0; i < count; ++i)
    {
        handles.push_back(layer.AddIncomingDeviceInstance("Bench", "bench-" + std::to_string(i)));
    }
    return handles;
}

void BM_InvalidateToUpdate(benchmark::State& state)
{
    // As the server runs: Debug and above only.
    Common::SeverityLogger::SetFilterLevel(Common::Debug);
    auto const devices = static_cast<int>(state.range(0));
    auto const producers = static_cast<int>(state.range(1));
    NoSubscriptions subscriptions;
    DeviceLayer::DeviceLayerImpl layer(subscriptions);
    auto const handles = AddBenchDevices(layer, devices);
    layer.AcquireInitializationLock().reset();

    auto const invalidate = [&](int producer) {
        std::int64_t const share = Batch / producers;
        for (std::int64_t k = 0; k < share; ++k)
        {
            layer.InvalidateDeviceInstance(handles[static_cast<std::size_t>((k * producers + producer) % devices)]);
        }
    };
    std::int64_t const updatesBefore = g_updates.load();
    for (auto _ : state)
    {
        if (producers == 1)
        {
            invalidate(0);
        }
        else
        {
            std::vector<std::thread> threads;
            for (int p = 0; p < producers; ++p)
            {
                threads.emplace_back(invalidate, p);
            }
            for (auto& thread : threads)
            {
                thread.join();
            }
        }
        layer.AcquireUpdateLock().reset(); // waits for every update of the batch
    }
    auto const requests = static_cast<double>(state.iterations()) * static_cast<double>(Batch);
    state.SetItemsProcessed(state.iterations() * Batch);
    // Seconds per invalidation, printed with its SI prefix (n for ns).
    state.counters["per_request"] =
        benchmark::Counter(requests, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["updates"] = static_cast<double>(g_updates.load() - updatesBefore) / requests;
    layer.Dispose();
}
BENCHMARK(BM_InvalidateToUpdate)
    ->ArgNames({"devices", "producers"})
    ->ArgsProduct({{1, 100, 1000}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One update on the calling thread, without queue or threads: the cost of the
// device lookups, the instance lock, the state reads and the change report.
void BM_ProcessOneUpdate(benchmark::State& state)
{
    Common::SeverityLogger::SetFilterLevel(Common::Debug);
    auto const devices = static_cast<int>(state.range(0));
    NoSubscriptions subscriptions;
    DeviceLayer::DeviceLayerImpl layer(subscriptions);
    auto const handles = AddBenchDevices(layer, devices);
    auto const worker = std::make_shared<DeviceLayer::DeviceInstanceUpdateWorker>(layer, 0);
    std::size_t next = 0;
    for (auto _ : state)
    {
        worker->ProcessDeviceInstanceUpdate(handles[next]);
        next = (next + 1) % handles.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessOneUpdate)->Arg(1)->Arg(1000);

// The queue alone, with `waiting` distinct requests queued.
void BM_QueueWithWaitingRequests(benchmark::State& state)
{
    auto const waiting = static_cast<int>(state.range(0));
    auto const queue = std::make_shared<DeviceLayer::UniqueDeviceInstanceUpdateQueue>();
    std::vector<std::shared_ptr<Common::IDeviceInstance>> instances;
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles;
    auto const mutex = std::make_shared<std::recursive_mutex>();
    for (int i = 0; i < waiting; ++i)
    {
        instances.push_back(std::make_shared<NoOpInstance>(std::to_string(i)));
        handles.push_back(std::make_shared<DeviceLayer::DeviceInstanceHandle>(
            Common::DeviceID(Common::UUIDBytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}),
            mutex, instances.back()));
    }
    for (auto const& handle : handles)
    {
        queue->Push(handle);
    }
    auto const& duplicate = handles.front();
    for (auto _ : state)
    {
        queue->Push(duplicate); // waiting somewhere in the queue: absorbed
        auto front = queue->Pop();
        queue->Push(front); // no longer waiting: appended at the back
        benchmark::DoNotOptimize(front);
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_QueueWithWaitingRequests)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000);
} // namespace

BENCHMARK_MAIN();
