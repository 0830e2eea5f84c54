// The status items in a device instance with the real device-level items on
// the real manager, device network and device layer against the Python fake
// amplifier: the monitor data reach the status items only because the fake's
// identification (protocol 157) and device configuration make the frame
// compatible; its status broadcasts reach the status blocks and the
// temperature item, the device status asks the amplifier's hardware status,
// and the power supply shows the temperature record found at the next
// monitor change.

#include "DeviceLevelInstance.h"
#include "InstanceLoopbackTest.h"
#include "StatusItemSupport.h"

#include <VellExtension/Items/VellBlock.h>
#include <VellExtension/Status/VellDeviceStatusHX5R.h>
#include <VellExtension/Status/VellDeviceTemperatureDataItem.h>
#include <VellExtension/Status/VellPSUStatus.h>

#include <Testing/FakeAmp.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace
{
using namespace std::chrono_literals;
using VellExtension::VellDeviceInstance;

constexpr std::uint64_t FrameID = 0x0000000A0000000B;
constexpr char const* TypeID = "JORVA 9N22";
constexpr int ProductID = 20;
constexpr std::uint16_t HardwareStatusRequest = 805;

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

// Places the status items as the model's factories place them.
void AddStatusItems(Testing::DeviceLevelInstance& built, LastBuilt& lastBuilt)
{
    auto& device = *built.instance;
    auto& numbers = device.GetObjectNumberGenerator();
    auto const rootNumber = VellExtension::VellRootBlock::ObjectNumber;
    auto const temperature = std::make_shared<VellExtension::VellDeviceTemperatureDataItem>(device);
    device.SetTemperatureDataItem(temperature);
    device.AddMonitorDataListener(temperature);
    auto const status = std::make_shared<VellExtension::VellDeviceStatusHX5R>(numbers, "Dev.Status",
                                                                              numbers.GenerateONo(), rootNumber, device);
    built.rootBlock->AddChild(status);
    device.AddMonitorDataListener(status);
    auto const block = std::make_shared<VellExtension::VellBlock>("Dev.PSU", numbers.GenerateONo(), rootNumber, device);
    built.rootBlock->AddChild(block);
    auto const powerSupply = std::make_shared<VellExtension::VellPSUStatus>(
        numbers, "Dev.PSU.Status", numbers.GenerateONo(), block->GetObjectNumber(), device);
    block->AddChild(powerSupply);
    device.AddMonitorDataListener(powerSupply);
    lastBuilt.Set({status, powerSupply});
}

// A frame announcing protocol 157, which the firmware manager's check finds
// compatible; identifications every 0.2 s; the amplifier's temperature
// record holds the power supply's level 5; status broadcasts every 0.2 s
// with the on bit and the power supply's service level 3, from 2 s on with a
// channel's flags word changed as well.
char const* const Script =
    R"({"frames":{"*":{"protocol_version":157,)"
    R"("values":[{"record":331,"psu_level":5},{"record":806,"status_word":0}]}},)"
    R"("events":[{"at":0,"every":0.2,"count":150,"send":4},)"
    R"({"at":0.2,"every":0.2,"count":150,"send":165,"fields":{"device_status":1,"psu_status":12288}},)"
    R"({"at":2.0,"every":0.2,"count":100,"send":165,"fields":{"channel_flags":[0,0,0,1]}}]})";

class StatusItemLoopbackTest : public Testing::InstanceLoopbackTest
{
protected:
    void Start()
    {
        // Shared with the factory, which the layer may still hold after the
        // test's own members have gone.
        auto const built = lastBuilt;
        StartLoopback({"--frame", "0xA0000000B@127.0.0.2:2:20", "--timeout", "120", "--script", Script},
                      [built](VellExtension::VellManager& manager) {
                          return std::make_shared<Testing::DeviceLevelFactory>(
                              manager, TypeID, ProductID,
                              [built](Testing::DeviceLevelInstance& instance) { AddStatusItems(instance, *built); });
                      });
    }

    // Waits until `predicate` holds for the status items, with the device
    // locked.
    bool WaitFor(std::function<bool(StatusItems const&)> const& predicate)
    {
        return Testing::LogCapture::WaitFor(
            [&] {
                bool holds = false;
                return WithDevice(FrameID, [&](VellDeviceInstance&) { holds = predicate(lastBuilt->Get()); }) &&
                       holds;
            },
            10s);
    }

    std::shared_ptr<LastBuilt> const lastBuilt = std::make_shared<LastBuilt>();
};

TEST_F(StatusItemLoopbackTest, TheStatusBroadcastAndTheAmplifiersRepliesReachTheStatusBlocks)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(WaitFor([](StatusItems const& status) {
        auto const device = status.device.lock();
        return device && Testing::TextOf(device->GetStatusParam()) == "Fault" &&
               Testing::TextOf(device->GetStatusReasonParam()) == "PSU NEEDS SERVICE 3";
    }));
    EXPECT_TRUE(WithDevice(FrameID, [](VellDeviceInstance& device) {
        EXPECT_EQ(device.GetFirmwareCompatibility(), VellDeviceInstance::Compatible);
    }));
    EXPECT_FALSE(fake->OfType(HardwareStatusRequest, 1, 10s).empty());

    EXPECT_TRUE(WaitFor([](StatusItems const& status) {
        auto const powerSupply = status.powerSupply.lock();
        return powerSupply && Testing::ReadingOf(*powerSupply->GetTempParam())[0] == 5;
    }));
    EXPECT_TRUE(WithDevice(FrameID, [&](VellDeviceInstance&) {
        auto const powerSupply = lastBuilt->Get().powerSupply.lock();
        ASSERT_TRUE(powerSupply);
        OCAModel::OcaSensorReadingState state = OCAModel::OcaSensorReadingState::Unknown;
        powerSupply->GetTempParam()->GetReadingState(state);
        EXPECT_EQ(state, OCAModel::OcaSensorReadingState::OverRange);
    }));
}
} // namespace
