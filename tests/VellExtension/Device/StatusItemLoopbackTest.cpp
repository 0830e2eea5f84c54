// The status items in a real device instance on the real manager, device
// network and device layer against the Python fake amplifier: its status
// broadcasts reach the status blocks and the temperature item, the device
// status asks the amplifier's hardware status, and the power supply shows
// the temperature record found at the next monitor change.

#include <VellExtension/VellDeviceStatusHX5R.h>
#include <VellExtension/VellDeviceTemperatureDataItem.h>
#include <VellExtension/VellPSUStatus.h>

#include "StandInDeviceItems.h"
#include "StatusItemSupport.h"

#include <VellExtension/VellManager.h>
#include <VellExtension/VellNetworkMaker.h>

#include <Common/IDeviceInstanceFactory.h>
#include <Testing/DeviceLayerHost.h>
#include <Testing/FakeAmp.h>
#include <Testing/LockedInstance.h>
#include <Testing/LogCapture.h>
#include <Vell/ManualClock.h>
#include <Vell/TimeoutBehavior.h>
#include <Vell/VellNetwork.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using VellExtension::VellDeviceInstance;

constexpr std::uint64_t FrameID = 0x0000000A0000000B;
constexpr char const* TypeID = "JORVA 9N22";
constexpr int ProductID = 20;
constexpr int RequestTimeoutMs = 100;
constexpr int RequestAttempts = 2;
constexpr std::uint16_t HardwareStatusRequest = 805;

class ShortTimeouts final : public Vell::TimeoutBehavior
{
public:
    int GetInitialTimeout() const override { return RequestTimeoutMs; }
    int GetAttemptTimeout(int) const override { return RequestTimeoutMs; }
    int GetNumAttempts() const override { return RequestAttempts; }
};

// The status items of the last instance built (the layer's thread builds
// it), for the test to look at with the device locked.
struct StatusItems
{
    std::weak_ptr<VellExtension::VellDeviceStatus> device;
    std::weak_ptr<VellExtension::VellPSUStatus> powerSupply;
};

class LastBuilt
{
public:
    void Set(StatusItems items)
    {
        std::lock_guard const lock(mutex_);
        items_ = std::move(items);
    }
    StatusItems Get() const
    {
        std::lock_guard const lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    StatusItems items_;
};

// Builds stand-in instances with the status items placed as the model's
// factories place them.
class StatusFactory final : public Common::IDeviceInstanceFactory
{
public:
    StatusFactory(VellExtension::VellManager& manager, LastBuilt& built) : manager_(manager), lastBuilt_(built) {}

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override
    {
        Testing::StandInInstance built{manager_, false};
        auto& device = *built.instance;
        auto& numbers = device.GetObjectNumberGenerator();
        auto const rootNumber = VellExtension::VellRootBlock::ObjectNumber;
        auto const temperature = std::make_shared<VellExtension::VellDeviceTemperatureDataItem>(device);
        device.SetTemperatureDataItem(temperature);
        device.AddMonitorDataListener(temperature);
        auto const status = std::make_shared<VellExtension::VellDeviceStatusHX5R>(numbers, "Dev.Status",
                                                                                  numbers.GenerateONo(), rootNumber,
                                                                                  device);
        built.rootBlock->AddChild(status);
        device.AddMonitorDataListener(status);
        auto const block = std::make_shared<VellExtension::VellBlock>("Dev.PSU", numbers.GenerateONo(), rootNumber,
                                                                      device);
        built.rootBlock->AddChild(block);
        auto const powerSupply = std::make_shared<VellExtension::VellPSUStatus>(
            numbers, "Dev.PSU.Status", numbers.GenerateONo(), block->GetObjectNumber(), device);
        block->AddChild(powerSupply);
        device.AddMonitorDataListener(powerSupply);
        lastBuilt_.Set({status, powerSupply});
        return built.instance;
    }
    std::string GetTypeID() const override { return TypeID; }
    int GetProductID() const override { return ProductID; }

private:
    VellExtension::VellManager& manager_;
    LastBuilt& lastBuilt_;
};

// Identifications every 0.2 s; the amplifier's temperature record holds
// the power supply's level 5; status broadcasts every 0.2 s with the on bit
// and the power supply's service level 3, from 2 s on with a channel's
// flags word changed as well.
char const* const Script =
    R"({"frames":{"*":{"values":[{"record":331,"psu_level":5},{"record":806,"status_word":0}]}},)"
    R"("events":[{"at":0,"every":0.2,"count":150,"send":4},)"
    R"({"at":0.2,"every":0.2,"count":150,"send":165,"fields":{"device_status":1,"psu_status":12288}},)"
    R"({"at":2.0,"every":0.2,"count":100,"send":165,"fields":{"channel_flags":[0,0,0,1]}}]})";

class StatusItemLoopbackTest : public ::testing::Test
{
protected:
    StatusItemLoopbackTest()
    {
        fake = std::make_unique<Testing::FakeAmp>(std::vector<std::string>{
            "--frame", "0xA0000000B@127.0.0.2:2:20", "--timeout", "120", "--script", Script});
        VellExtension::VellManager::Seams seams;
        seams.clock = &clock;
        seams.discoveryWait = [this](std::unique_lock<std::mutex>&, std::chrono::milliseconds limit) {
            clock.Advance(limit);
        };
        seams.makeNetwork = [](std::shared_ptr<Vell::NetworkType const> type, std::string const& address) {
            auto network = VellExtension::MakeVellNetwork(std::move(type), address);
            static_cast<Vell::VellNetwork&>(*network).SetTimeoutBehavior(std::make_shared<ShortTimeouts>());
            return network;
        };
        manager = std::make_unique<VellExtension::VellManager>(std::move(seams));
        manager->Initialize(*layer.layer, {});
        layer.layer->RegisterDeviceInstanceFactory(std::make_shared<StatusFactory>(*manager, lastBuilt));
        std::string const settings = R"({"network":"127.0.0.1"})";
        manager->RecallSettings(std::vector<std::uint8_t>(settings.begin(), settings.end()));
    }

    ~StatusItemLoopbackTest() override
    {
        if (HasFailure())
        {
            for (auto const& line : log.Lines())
            {
                std::cerr << line.text << "\n";
            }
        }
        manager->Unload();
        layer.layer.reset();
        manager.reset();
    }

    // Waits until `predicate` holds for the status items, with the device
    // locked.
    bool WaitFor(std::function<bool(StatusItems const&)> const& predicate)
    {
        return Testing::LogCapture::WaitFor(
            [&] {
                bool holds = false;
                Testing::WithLockedInstance<VellDeviceInstance>(
                    *manager, FrameID, [&](VellDeviceInstance&) { holds = predicate(lastBuilt.Get()); });
                return holds;
            },
            10s);
    }

    // Declared first: every thread that logs has stopped before it goes.
    Testing::LogCapture log;
    Vell::ManualClock clock;
    std::unique_ptr<Testing::FakeAmp> fake;
    LastBuilt lastBuilt;
    Testing::DeviceLayerHost layer;
    std::unique_ptr<VellExtension::VellManager> manager;
};

TEST_F(StatusItemLoopbackTest, TheStatusBroadcastAndTheAmplifiersRepliesReachTheStatusBlocks)
{
    ASSERT_TRUE(fake->Ready());
    EXPECT_TRUE(WaitFor([](StatusItems const& status) {
        auto const device = status.device.lock();
        return device && Testing::TextOf(device->GetStatusParam()) == "Fault" &&
               Testing::TextOf(device->GetStatusReasonParam()) == "PSU NEEDS SERVICE 3";
    }));
    EXPECT_FALSE(fake->OfType(HardwareStatusRequest).empty());

    EXPECT_TRUE(WaitFor([](StatusItems const& status) {
        auto const powerSupply = status.powerSupply.lock();
        return powerSupply && Testing::ReadingOf(*powerSupply->GetTempParam())[0] == 5;
    }));
    Testing::WithLockedInstance<VellDeviceInstance>(*manager, FrameID, [&](VellDeviceInstance&) {
        OCAModel::OcaSensorReadingState state = OCAModel::OcaSensorReadingState::Unknown;
        lastBuilt.Get().powerSupply.lock()->GetTempParam()->GetReadingState(state);
        EXPECT_EQ(state, OCAModel::OcaSensorReadingState::OverRange);
    });
}
} // namespace
