// One item read through the item transfer templates, end to end on loopback:
// the item is scheduled under the device lock, the server's device layer runs
// the device's update on a worker, the item's read goes out through the real
// manager's device network, a responder frame answers at once, the reply
// callback invalidates the device, and the next update hands the reply to the
// item. Measured per round trip (p50, p99) against two references from the
// same run and the same loopback: the plain UDP ping-pong (a blocking socket
// against a one-thread echo) and the network facade's own
// SendMessageWithCallback round trip to the same responder. The ratio to the
// facade shows what the templates, the host and the update worker add.
//
// The device instance is the tests' fake one (it records its calls, a few
// hundred nanoseconds per round trip), made by a factory registered with the
// host under the model's type ID, as the item tests' loopback rig does.
//
// Run in a private network namespace:
//   unshare -n sh -c 'ip link set lo up && ./ItemBench'

#include <VellExtension/Core/VellManager.h>
#include <VellExtension/Items/BaseVellItem.h>

#include "LoopbackPeers.h"
#include "TestItem.h"

#include <Fakes/VellDeviceInstance.h>
#include <Testing/DeviceLayerHost.h>

#include <Common/IDeviceInstanceHandle.h>
#include <Common/ILockedDeviceInstance.h>
#include <Logger/SeverityLogger.h>
#include <Vell/IVellNetwork.h>
#include <Vell/Message.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Testing::TestItem;
using VellExtension::BaseVellItem;

// The model the benchmark's frames report, as the extension registers it.
constexpr struct
{
    int productID;
    char const* typeID;
} Model{20, "JORVA 9N22"};
constexpr std::uint64_t FrameID = Bench::FirstFrameId;
constexpr auto SetUpLimit = std::chrono::seconds(10);

// Counts completed round trips; one thread waits for the next.
class Completions
{
public:
    void Signal()
    {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }

    std::uint64_t Count() const
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

    bool WaitBeyond(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(2))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ > count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
};

// The manager with a real network on 127.0.0.1, the device layer as host, one
// responder frame of the model, and its device's one test item.
class Loopback
{
public:
    Loopback()
    {
        manager_->Initialize(*layer_.layer, {});
        layer_.layer->RegisterDeviceInstanceFactory(std::make_shared<Fakes::FakeVellFactory>(
            Model.typeID, Model.productID, [this](Fakes::FakeVellDeviceInstance& device) { Build(device); }));
        std::string const settings = R"({"network":"127.0.0.1"})";
        manager_->RecallSettings(std::vector<std::uint8_t>(settings.begin(), settings.end()));
        responders_ = std::make_unique<Bench::Responders>(
            1, manager_->GetNetwork().network->GetBindingPort(),
            Bench::ReplyShape{Testing::ValueType, sizeof(MSG_TestChannelValue)}, Model.productID);
        // The device's first update reads the item.
        auto const deadline = Clock::now() + SetUpLimit;
        while (!(handle_ = manager_->GetInstanceHandleForFrameID(FrameID).lock()) && Clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!handle_ || !itemReads_.WaitBeyond(0, SetUpLimit))
        {
            throw std::runtime_error("the responder's frame did not become a device with a read item");
        }
        std::lock_guard lock(itemMutex_);
        item_ = builtItem_;
    }

    // As the server ends: the manager unloads (its network stops), the layer
    // stops its workers and lets the instance go, then the manager goes,
    // which the instance points to.
    ~Loopback()
    {
        handle_.reset();
        item_.reset();
        builtItem_.reset();
        manager_->Unload();
        layer_.layer.reset();
        manager_.reset();
        responders_.reset();
    }

    Loopback(Loopback const&) = delete;
    Loopback& operator=(Loopback const&) = delete;

    // Schedules a read of the item and waits until an update has handed it
    // the reply.
    void ItemRead()
    {
        auto const before = itemReads_.Count();
        {
            auto const locked = handle_->Lock();
            item_->ScheduleTransferFromPhysical();
        }
        if (!itemReads_.WaitBeyond(before))
        {
            throw std::runtime_error("an item read did not end");
        }
    }

    // The same request through the facade alone, answered on its receive
    // thread.
    void FacadeRead(Vell::IVellNetwork& network)
    {
        auto const before = facadeReads_.Count();
        Vell::Command<MSG_TestChannelRequest> request(network, FrameID, Testing::ReadType,
                                                      sizeof(MSG_TestChannelRequest));
        network.SendMessageWithCallback(
            FrameID, request,
            [this](std::uint64_t, char const*, std::size_t, Vell::ErrorCode) { facadeReads_.Signal(); }, nullptr);
        if (!facadeReads_.WaitBeyond(before))
        {
            throw std::runtime_error("a facade request did not end");
        }
    }

    VellExtension::VellNetworkTrackedPtr Network() { return manager_->GetNetwork(); }

    // Failed item transfers so far (read with the device locked).
    std::size_t ItemFailures()
    {
        auto const locked = handle_->Lock();
        auto const device = std::dynamic_pointer_cast<Fakes::FakeVellDeviceInstance>(locked->GetInstance());
        return device ? device->Failures(Testing::TestObjectNumber) : 0;
    }

private:
    // Runs on the frame-event thread, as the host makes the instance.
    void Build(Fakes::FakeVellDeviceInstance& device)
    {
        device.SetServices(manager_.get());
        device.SetTransferAllowed(true);
        auto item = std::make_shared<TestItem>(device);
        item->fromPhysical = [this](TestItem& self) {
            bool const handled = self.ReadValue();
            if (self.GetScheduledTransfer() == BaseVellItem::None)
            {
                itemReads_.Signal();
            }
            return handled;
        };
        device.AddRootItem(item);
        std::lock_guard lock(itemMutex_);
        builtItem_ = std::move(item);
    }

    Testing::DeviceLayerHost layer_;
    std::unique_ptr<VellExtension::VellManager> manager_ = std::make_unique<VellExtension::VellManager>();
    std::unique_ptr<Bench::Responders> responders_;
    std::shared_ptr<Common::IDeviceInstanceHandle> handle_;
    // Set on the frame-event thread; the bench takes it once it has been read.
    std::mutex itemMutex_;
    std::shared_ptr<TestItem> builtItem_;
    std::shared_ptr<TestItem> item_;
    Completions itemReads_;
    Completions facadeReads_;
};

// Made on first use (finding the frame takes a second or two) and ended by
// main before the statics go.
std::unique_ptr<Loopback> g_peers;

Loopback& Peers()
{
    if (!g_peers)
    {
        g_peers = std::make_unique<Loopback>();
    }
    return *g_peers;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
    {
        return 0;
    }
    std::sort(values.begin(), values.end());
    auto const index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Runs `roundTrip` once per iteration, timing each, and reports p50 and p99
// in microseconds.
void Measure(benchmark::State& state, std::function<void()> const& roundTrip)
{
    std::vector<double> samples;
    for (auto _ : state)
    {
        auto const start = Clock::now();
        roundTrip();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["p50_us"] = Percentile(samples, 0.50);
    state.counters["p99_us"] = Percentile(samples, 0.99);
}

void BM_ItemRead(benchmark::State& state)
{
    auto& peers = Peers();
    Measure(state, [&] { peers.ItemRead(); });
}
BENCHMARK(BM_ItemRead)->UseRealTime()->MinTime(2.0);

// The plain UDP ping-pong: the floor of any round trip on loopback.
void BM_ItemReadFloor(benchmark::State& state)
{
    Bench::PlainEcho echo;
    Bench::PingClient client(echo.Port());
    Measure(state, [&] { client.RoundTrip(); });
}
BENCHMARK(BM_ItemReadFloor)->UseRealTime()->MinTime(2.0);

void BM_FacadeRead(benchmark::State& state)
{
    auto& peers = Peers();
    auto const network = peers.Network();
    Measure(state, [&] { peers.FacadeRead(*network.network); });
}
BENCHMARK(BM_FacadeRead)->UseRealTime()->MinTime(2.0);

// The three round trips in alternating rounds, so that a change of machine
// load hits all alike.
void PrintInterleaved()
{
    constexpr int Rounds = 21;
    constexpr int PerRound = 500;
    auto& peers = Peers();
    Bench::PlainEcho echo;
    Bench::PingClient client(echo.Port());
    std::vector<double> item;
    std::vector<double> ping;
    std::vector<double> facade;
    auto const time = [](std::vector<double>& samples, auto const& roundTrip) {
        for (int i = 0; i < PerRound; ++i)
        {
            auto const start = Clock::now();
            roundTrip();
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    };
    for (int round = 0; round < Rounds; ++round)
    {
        time(ping, [&] { client.RoundTrip(); });
        {
            auto const network = peers.Network();
            time(facade, [&] { peers.FacadeRead(*network.network); });
        }
        time(item, [&] { peers.ItemRead(); });
    }
    double const itemP50 = Percentile(item, 0.50);
    double const itemP99 = Percentile(item, 0.99);
    double const pingP50 = Percentile(ping, 0.50);
    double const pingP99 = Percentile(ping, 0.99);
    double const facadeP50 = Percentile(facade, 0.50);
    double const facadeP99 = Percentile(facade, 0.99);
    std::printf("Interleaved round trips (%d x %d each), p50 / p99 in us:\n", Rounds, PerRound);
    std::printf("  UDP ping-pong        %7.1f / %7.1f\n", pingP50, pingP99);
    std::printf("  facade request       %7.1f / %7.1f   ratio to ping-pong %.2f / %.2f\n", facadeP50, facadeP99,
                facadeP50 / pingP50, facadeP99 / pingP99);
    std::printf("  item read            %7.1f / %7.1f   ratio to ping-pong %.2f / %.2f, to the facade %.2f / %.2f\n",
                itemP50, itemP99, itemP50 / pingP50, itemP99 / pingP99, itemP50 / facadeP50, itemP99 / facadeP99);
    std::printf("  item p50 above the ping-pong's: %.1f us (goal <= 50)\n", itemP50 - pingP50);
    std::printf("  failed item transfers: %zu\n", peers.ItemFailures());
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // As the server runs: the transfers' Trace lines are written to no file.
    Common::SeverityLogger::SetFilterLevel(Common::Debug);
    try
    {
        benchmark::RunSpecifiedBenchmarks();
        auto const filter = benchmark::GetBenchmarkFilter();
        if (filter.empty() || filter == "." || filter == "all")
        {
            PrintInterleaved();
        }
        g_peers.reset();
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "ItemBench: %s\n", error.what());
        g_peers.reset();
        benchmark::Shutdown();
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
