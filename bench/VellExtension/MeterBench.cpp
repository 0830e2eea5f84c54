// Top-level broadcasts to the meters: 256 device instances, each with the
// module's 14 meters, owned by the real manager with the server's device layer
// as host; one thread plays the frame-event thread and hands every device in
// turn a broadcast through the manager's OnModuleTopLevel, its levels changed
// since that device's last one, so that every meter compares and schedules a
// read (the layer's workers run the devices' updates meanwhile, as in the
// server). Measured in ns per broadcast and broadcasts per second, next to a
// reference from the same run: the frame table's own delivery of the same
// 156-byte broadcast to an empty subscriber (as FrameTableBench measures it).
// The goal is at least 50 000 broadcasts per second; 256 frames at 25 Hz send
// 6 400.
//
// The device network is the tests' fake (no socket): it knows the frames and
// answers the stand-in items' reads. The instances are the real
// VellDeviceInstance with the tests' stand-in managers.

#include <VellExtension/Core/VellManager.h>

#include "Median.h"
#include "ModuleMeters.h"
#include "StandInDeviceItems.h"
#include "TestItem.h"

#include <Fakes/VellNetwork.h>
#include <Testing/DeviceLayerHost.h>

#include <Common/IDeviceInstanceFactory.h>
#include <Logger/SeverityLogger.h>
#include <Network/IServer.h>
#include <Vell/BroadcastRecords.h>
#include <Vell/FrameList.h>
#include <Vell/NetworkType.h>

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using Bench::Median;
using Clock = std::chrono::steady_clock;

// The model the benchmark's frames report, as the extension registers it.
constexpr struct
{
    int productID;
    char const* typeID;
} Model{20, "JORVA 9N22"};
constexpr std::uint64_t FirstFrameID = 0x0000000100000002ull;
constexpr int Devices = 256;
constexpr int Passes = 200; // broadcasts per device and round
constexpr int Rounds = 5;
constexpr std::size_t LevelSets = 4;
constexpr auto SetUpLimit = std::chrono::seconds(20);
constexpr std::uint64_t HostID = 0x0001234500006789ull;

std::uint64_t FrameOf(int device)
{
    return FirstFrameID + 2 * static_cast<std::uint64_t>(device);
}

// Module 0 with every level slot at `level`.
std::shared_ptr<MSG_BroadcastTopLevel> Broadcast(float level)
{
    auto message = std::make_shared<MSG_BroadcastTopLevel>();
    std::memset(message->body, 0, sizeof message->body);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &level, sizeof bits);
    for (std::size_t offset = 40; offset + 4 <= 152; offset += 4)
    {
        boost::endian::store_little_u32(message->body + (offset - 28), bits);
    }
    return message;
}

// Makes real instances with the stand-in managers and the module's meters.
class MeteredFactory : public Common::IDeviceInstanceFactory
{
public:
    explicit MeteredFactory(VellExtension::VellManager& manager) : manager_(manager) {}

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override
    {
        Testing::StandInInstance built(manager_);
        Testing::BuildModuleMeters(*built.instance, *built.rootBlock);
        return built.instance;
    }
    std::string GetTypeID() const override { return Model.typeID; }
    int GetProductID() const override { return Model.productID; }

private:
    VellExtension::VellManager& manager_;
};

class MeteredDevices
{
public:
    MeteredDevices()
    {
        manager_->Initialize(*layer_.layer, {});
        layer_.layer->RegisterDeviceInstanceFactory(std::make_shared<MeteredFactory>(*manager_));
        network_->SetResponder([](Fakes::FakeVellNetwork::Request const& request) {
            return Fakes::FakeVellNetwork::Answer::With(Testing::ValueReplyTo(request, 2, 1.5F));
        });
        for (int device = 0; device < Devices; ++device)
        {
            Vell::Frame frame;
            frame.id = FrameOf(device);
            frame.frameClass = Fakes::FakeVellNetwork::FrameClass;
            frame.productType = static_cast<std::uint32_t>(Model.productID);
            network_->SetFrame(frame);
        }
        manager_->SetNetwork(network_);
        for (int device = 0; device < Devices; ++device)
        {
            network_->FireFrameAdded(FrameOf(device));
        }
        network_->WaitUntilIdle();
        auto const deadline = Clock::now() + SetUpLimit;
        for (int device = 0; device < Devices; ++device)
        {
            while (!manager_->GetInstanceHandleForFrameID(FrameOf(device)).lock())
            {
                if (Clock::now() > deadline)
                {
                    throw std::runtime_error("the frames did not become devices");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    ~MeteredDevices()
    {
        manager_->Unload();
        layer_.layer.reset();
        manager_.reset();
    }

    MeteredDevices(MeteredDevices const&) = delete;
    MeteredDevices& operator=(MeteredDevices const&) = delete;

    // ns per broadcast over `Passes` broadcasts to every device.
    double Run()
    {
        auto const start = Clock::now();
        for (int pass = 0; pass < Passes; ++pass)
        {
            auto const& broadcast = levels_[static_cast<std::size_t>(pass) % LevelSets];
            for (int device = 0; device < Devices; ++device)
            {
                manager_->FrameEvents().OnModuleTopLevel(FrameOf(device), broadcast);
            }
        }
        std::chrono::duration<double, std::nano> const elapsed = Clock::now() - start;
        return elapsed.count() / (static_cast<double>(Passes) * Devices);
    }

private:
    Testing::DeviceLayerHost layer_;
    std::shared_ptr<Fakes::FakeVellNetwork> network_ = std::make_shared<Fakes::FakeVellNetwork>();
    std::unique_ptr<VellExtension::VellManager> manager_ = std::make_unique<VellExtension::VellManager>();
    std::array<std::shared_ptr<MSG_BroadcastTopLevel>, LevelSets> levels_{Broadcast(0.1F), Broadcast(0.2F),
                                                                           Broadcast(0.3F), Broadcast(0.4F)};
};

// A server that sends nothing: the frame table only receives here.
class SilentServer : public Network::IServer
{
public:
    bool SendPacket(std::uint32_t, std::uint16_t, char const*, std::size_t) override { return true; }
    bool SendBroadcast(char const*, std::size_t) override { return true; }
    std::uint32_t GetBindingAddress() const override { return 0x7F000001; }
    std::uint16_t GetBindingPort() const override { return 40000; }
    std::uint32_t AyncWaitFor(std::uint32_t, std::function<void()>) override { return 0; }
    bool CancelWait(std::uint32_t) override { return false; }
};

// The reference: ns per broadcast of the frame table's receive path to an
// empty subscriber on its event thread, the queue drained before the clock
// stops.
double FrameTableReference()
{
    Vell::AnyNetworkType type(Vell::NetworkType::DynamicPortMode);
    SilentServer server;
    Vell::FrameList table(type, HostID, server);
    auto token = table.ModuleTopLevel.Subscribe([](std::uint64_t, std::shared_ptr<MSG_BroadcastTopLevel> const&) {});
    std::vector<char> datagram(sizeof(MSG_BroadcastTopLevel), 0);
    MSG_CmdHdr header{};
    Vell::SetSourceId(header, FirstFrameID);
    Vell::SetDestinationId(header, HostID);
    header.sourceClass = 2;
    header.length = static_cast<std::uint16_t>(datagram.size());
    header.command = 116;
    std::memcpy(datagram.data(), &header, sizeof header);
    auto const count = static_cast<std::size_t>(Passes) * Devices;
    auto const start = Clock::now();
    for (std::size_t i = 0; i < count; ++i)
    {
        table.OnReceiveData({datagram.data(), datagram.size(), 0x7F000002, 6017});
    }
    while (table.GetMeterMessageQueueSize() != 0)
    {
        std::this_thread::yield();
    }
    std::chrono::duration<double, std::nano> const elapsed = Clock::now() - start;
    table.Stop();
    return elapsed.count() / static_cast<double>(count);
}

} // namespace

int main()
{
    // As the server runs: the Trace lines of every broadcast are written to no
    // file.
    Common::SeverityLogger::SetFilterLevel(Common::Debug);
    try
    {
        MeteredDevices devices;
        devices.Run(); // warm-up: every meter has seen a level
        std::vector<double> meters;
        std::vector<double> reference;
        for (int round = 0; round < Rounds; ++round)
        {
            meters.push_back(devices.Run());
            reference.push_back(FrameTableReference());
        }
        double const meterNs = Median(meters);
        double const referenceNs = Median(reference);
        std::printf("Top-level broadcasts to %d devices x 14 meters, %d rounds of %d, median:\n", Devices, Rounds,
                    Passes * Devices);
        std::printf("  frame table to an empty subscriber  %9.0f ns  %10.0f /s\n", referenceNs, 1e9 / referenceNs);
        std::printf("  OnModuleTopLevel to the meters       %9.0f ns  %10.0f /s  ratio to the frame table %.2f\n",
                    meterNs, 1e9 / meterNs, meterNs / referenceNs);
        std::printf("  goal: at least 50000 /s\n");
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "MeterBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
