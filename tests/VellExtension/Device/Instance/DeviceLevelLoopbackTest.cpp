// A device instance with the real managers on the real manager, device
// network and device layer against the Python fake amplifier: the firmware
// verdict from the fake's identification and device configuration, the
// monitor data that reach the listeners only while the firmware is
// compatible, the name and the device-level commands on the wire, and a
// device that unanswered hardware status requests made dead and that a
// revival brings back.

#include "DeviceLevelInstance.h"
#include "InstanceLoopbackTest.h"
#include "ManagerRig.h"

#include <VellExtension/Core/VellManager.h>
#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Status/VellDeviceStatusHX5R.h>

#include <DeviceLayer/DeviceInstanceHandle.h>

#include <Testing/FakeAmp.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using VellExtension::VellDeviceInstance;

constexpr std::uint64_t LevelFrameID = 0x0000000A0000000B;
constexpr char const* LevelPrefix = "[0000000A:0000000B] ";
constexpr char const* LevelTypeID = "JORVA 9N22";
constexpr int LevelProductID = 20;
class DeviceLevelLoopbackTest : public Testing::InstanceLoopbackTest
{
protected:
    // `frame` holds the fake frame's script keys; identifications every 0.2 s
    // and, with `statusWord`, status broadcasts carrying it, then `events`.
    // The factory adds `addItems` to each instance.
    void Start(std::string const& frame, int statusWord = -1, std::string const& events = "",
               Testing::DeviceLevelInstance::AddItems const& addItems = {})
    {
        std::string script = R"({"frames":{"*":{)" + frame + R"(}},"events":[{"at":0,"every":0.2,"count":100,"send":4})";
        if (statusWord >= 0)
        {
            script += R"(,{"at":0,"every":0.2,"count":100,"send":165,"fields":{"device_status":)" +
                      std::to_string(statusWord) + "}}";
        }
        script += events + "]}";
        StartLoopback({"--frame", "0xA0000000B@127.0.0.2:2:20", "--timeout", "120", "--script", script},
                      [this, addItems](VellExtension::VellManager& manager) {
                          factory =
                              std::make_shared<Testing::DeviceLevelFactory>(manager, LevelTypeID, LevelProductID, addItems);
                          return factory;
                      });
    }

    bool WithDevice(std::function<void(VellDeviceInstance&)> const& use)
    {
        return InstanceLoopbackTest::WithDevice(LevelFrameID, use);
    }

    bool WaitUntil(std::function<bool(VellDeviceInstance&)> const& predicate, std::chrono::milliseconds limit = 10s)
    {
        return Testing::LogCapture::WaitFor(
            [&] {
                bool holds = false;
                return WithDevice([&](VellDeviceInstance& device) { holds = predicate(device); }) && holds;
            },
            limit);
    }

    std::vector<OCAModel::OcaVersion> Versions()
    {
        std::vector<OCAModel::OcaVersion> versions;
        EXPECT_TRUE(WithDevice([&](VellDeviceInstance&) { factory->Last()->firmwareManager->GetComponentVersions(versions); }));
        return versions;
    }

    std::string DeviceName()
    {
        std::string name;
        EXPECT_TRUE(WithDevice([&](VellDeviceInstance&) { factory->Last()->deviceManager->GetDeviceName(name); }));
        return name;
    }

    std::shared_ptr<Testing::DeviceLevelFactory> factory;
};

// The four payload bytes of what the fake received of `type`, waiting for
// `count` of them.
std::vector<std::vector<int>> Payloads(Testing::FakeAmp& fake, std::uint16_t type, std::size_t count)
{
    std::vector<std::vector<int>> payloads;
    for (auto const& d : fake.OfType(type, count, 10s))
    {
        payloads.push_back({d.bytes.at(28), d.bytes.at(29), d.bytes.at(30), d.bytes.at(31)});
    }
    return payloads;
}

// The message ids of the requests of `type` the fake received. When an
// answer comes late the network sends the request again, unchanged, with its
// message id: only a new id is a new request.
std::set<std::uint64_t> RequestIDs(Testing::FakeAmp& fake, std::uint16_t type)
{
    constexpr std::size_t kMessageIDOffset = 24;
    std::set<std::uint64_t> ids;
    for (auto const& d : fake.OfType(type))
    {
        ids.insert(d.Get(kMessageIDOffset, 4));
    }
    return ids;
}

using Testing::VersionEntries;
using Entry = Testing::VersionEntry;

TEST_F(DeviceLevelLoopbackTest, AFrameAnnouncing157IsCompatibleAndItsMonitorDataArrive)
{
    Start(R"("protocol_version":157,"image0_version":7)", 1);

    ASSERT_TRUE(WaitUntil([](VellDeviceInstance& device) {
        return device.GetFirmwareCompatibility() == VellDeviceInstance::Compatible;
    }));
    // The fake's SPI slot record: model = product, SWFID 1, QUAV 1.2.3,
    // serial = the frame ID's low half; its marker "ARM SW Version: 2.15".
    EXPECT_EQ(VersionEntries(Versions()), (std::vector<Entry>{{"Product Id", 9, 20, 0, 0},
                                                       {"Image0", 1, 0, 7, 0},
                                                       {"ProtocolVersion", 6, 157, 0, 0},
                                                       {"RequiredProtocolVersion", 10, 157, 0, 0},
                                                       {"QUAV FW", 3, 1, 2, 3},
                                                       {"Model Id", 8, 20, 0, 0},
                                                       {"QUAV SWFID", 7, 1, 0, 0},
                                                       {"Serial Number", 11, 0xB, 0, 0},
                                                       {"Image1", 2, 2, 15, 0}}));
    EXPECT_TRUE(WaitForLine(std::string(LevelPrefix) + "Update device state = Online, was = Initializing"));
    EXPECT_EQ(DeviceName(), "Fake 0000000A:0000000B");

    // Status broadcasts with the on bit: the power manager says working and
    // the listeners get the data.
    EXPECT_TRUE(WaitUntil([this](VellDeviceInstance&) {
        auto state = OCAModel::OcaPowerState::None;
        factory->Last()->powerManager->GetState(state);
        return state == OCAModel::OcaPowerState::Working && factory->Last()->monitorData->Count() > 0;
    }));
}

TEST_F(DeviceLevelLoopbackTest, AFrameAnnouncing156IsIncompatibleNamedAndLeftAlone)
{
    Start(R"("protocol_version":156)", 1);

    ASSERT_TRUE(WaitForLine(std::string(LevelPrefix) + "Incompatible Firmware!"));
    EXPECT_TRUE(WithDevice([](VellDeviceInstance& device) {
        EXPECT_EQ(device.GetFirmwareCompatibility(), VellDeviceInstance::Incompatible);
    }));
    EXPECT_EQ(VersionEntries(Versions()).size(), 9U);
    EXPECT_EQ(DeviceName(), "--");

    // Status broadcasts keep coming; after the blocking requests nothing new
    // goes out while four more reach the device (a request whose answer came
    // late may still arrive again), and no monitor data reach anyone.
    // The verdict needed one slot and one configuration answer; the fake
    // reports what it received a little after it answered, so both reports
    // are waited for before the requests are counted.
    ASSERT_FALSE(fake->OfType(185, 1, 2s).empty());
    ASSERT_FALSE(fake->OfType(382, 1, 2s).empty());
    auto const checks = log.Count(std::string(LevelPrefix) + "Checking firmware compatibility.");
    auto const slotRequests = RequestIDs(*fake, 185);
    auto const configRequests = RequestIDs(*fake, 382);
    std::string const skipped = std::string(LevelPrefix) + "Skipping SetMonitorData firmware is incompatible!";
    auto const broadcasts = log.Count(skipped);
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return log.Count(skipped) >= broadcasts + 4; }));
    EXPECT_EQ(RequestIDs(*fake, 185), slotRequests);
    EXPECT_EQ(RequestIDs(*fake, 382), configRequests);
    for (std::uint16_t item : {112, 254, 139, 121, 115})
    {
        EXPECT_TRUE(fake->OfType(item).empty()) << item;
    }
    EXPECT_EQ(factory->Last()->monitorData->Count(), 0U);
    EXPECT_EQ(log.Count(std::string(LevelPrefix) + "Checking firmware compatibility."), checks);
}

TEST_F(DeviceLevelLoopbackTest, AConfigurationWithoutAMarkerLeavesTheFirmwareUncheckedAndIsAskedAgain)
{
    Start(R"("arm_marker":"no marker here")", 1);

    ASSERT_TRUE(Testing::LogCapture::WaitFor(
        [&] { return log.Count(std::string(LevelPrefix) + "Checking firmware compatibility.") >= 2; }, 10s));
    EXPECT_TRUE(WithDevice([](VellDeviceInstance& device) {
        EXPECT_EQ(device.GetFirmwareCompatibility(), VellDeviceInstance::Unchecked);
    }));
    EXPECT_EQ(VersionEntries(Versions()).size(), 8U);
    EXPECT_EQ(factory->Last()->monitorData->Count(), 0U);
}
TEST_F(DeviceLevelLoopbackTest, SelectionReportsAndDeviceCommandsTravel)
{
    // The frame reports itself selected every 0.5 s.
    Start(R"("protocol_version":157)", -1,
          R"(,{"at":0.5,"every":0.5,"count":40,"send":115,"fields":{"selected":1}})");

    ASSERT_TRUE(WaitUntil([this](VellDeviceInstance&) {
        bool selected = false;
        factory->Last()->selected->GetSetting(selected);
        return selected;
    }));

    ASSERT_TRUE(WithDevice([this](VellDeviceInstance& device) {
        auto const& items = *factory->Last();
        items.reset->GetFactoryResetParam()->SetSetting(true);
        device.FreezeFrontPanel();
    }));
    EXPECT_EQ(Payloads(*fake, 121, 1), (std::vector<std::vector<int>>{{1, 0, 0, 0}}));
    EXPECT_EQ(Payloads(*fake, 139, 1), (std::vector<std::vector<int>>{{1, 0, 0, 0}}));
    EXPECT_TRUE(WaitUntil([this](VellDeviceInstance&) {
        bool factoryFlag = true;
        factory->Last()->reset->GetFactoryResetParam()->GetSetting(factoryFlag);
        return !factoryFlag;
    }));

    ASSERT_TRUE(WithDevice([this](VellDeviceInstance& device) {
        factory->Last()->selected->SetSetting(true);
        device.UnfreezeFrontPanel();
    }));
    EXPECT_EQ(Payloads(*fake, 115, 1), (std::vector<std::vector<int>>{{1, 0, 0, 0}}));
    EXPECT_EQ(Payloads(*fake, 139, 2), (std::vector<std::vector<int>>{{1, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(log.CountPrefix(std::string(LevelPrefix) + "Warning, Message"), 0);
}
TEST_F(DeviceLevelLoopbackTest, AnUnansweredBlockingRequestIsRepeatedByBroadcast)
{
    // Both attempts of the first SPI slot request go unanswered: the network
    // asks again by broadcast, which the fake answers on its broadcast socket.
    Start(R"("protocol_version":157,"rules":[{"command":185,"drop":2}])");

    ASSERT_TRUE(WaitUntil([](VellDeviceInstance& device) {
        return device.GetFirmwareCompatibility() == VellDeviceInstance::Compatible;
    }));
    EXPECT_EQ(VersionEntries(Versions()).size(), 9U);
    EXPECT_GE(fake->OfType(185, 3, 10s).size(), 3U);
    EXPECT_GE(log.Count("No reply from frame [0000000A:0000000B], repeating the request by broadcast"), 1);
}

// The hardware status of the second platform, as the model's factories place
// it.
void AddDeviceStatus(Testing::DeviceLevelInstance& built)
{
    auto& device = *built.instance;
    auto& numbers = device.GetObjectNumberGenerator();
    auto const status = std::make_shared<VellExtension::VellDeviceStatusHX5R>(
        numbers, "Dev.Status", numbers.GenerateONo(), VellExtension::VellRootBlock::ObjectNumber, device);
    built.rootBlock->AddChild(status);
    device.AddMonitorDataListener(status);
}

// A device whose hardware status requests (805) go unanswered for a while:
// the first nine, all that three updates' requests use up (their two sends
// and the repeat by broadcast), make it dead, and once
// the amplifier answers again the revival brings it back Online, whether the
// host makes a fresh instance for the revival (a managed device) or hands the
// same one back (an unmanaged device).
class RevivalLoopbackTest : public DeviceLevelLoopbackTest
{
protected:
    void Start()
    {
        DeviceLevelLoopbackTest::Start(R"("protocol_version":157,"rules":[{"command":805,"drop":9}])", 1, "",
                                       AddDeviceStatus);
    }

    // Held, so that a fresh instance cannot take the old one's address.
    std::shared_ptr<VellDeviceInstance> CurrentInstance()
    {
        std::shared_ptr<VellDeviceInstance> current;
        Testing::LogCapture::WaitFor(
            [&] {
                return WithDevice([&](VellDeviceInstance& device) { current = device.shared_from_this(); });
            },
            10s);
        return current;
    }

    // Runs the scenario; the instance after the revival is compared with the
    // one before by `sameInstance`.
    void DeadThenRevived(bool sameInstance)
    {
        std::string const resumed = std::string(LevelPrefix) + "Communication resumed.";
        ASSERT_TRUE(WaitForLine(std::string(LevelPrefix) + "Communication DEAD due to the following item"));
        ASSERT_TRUE(WaitForLine(std::string(LevelPrefix) + "Update device state = Error, was = "));
        auto const resumedBefore = log.Count(resumed);
        auto const before = CurrentInstance();
        ASSERT_NE(before, nullptr);

        clock.Advance(15001ms);

        ASSERT_TRUE(WaitForLine(std::string(LevelPrefix) + "Attempting communication revival."));
        EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return log.Count(resumed) > resumedBefore; }, 10s));
        EXPECT_TRUE(Testing::LogCapture::WaitFor(
            [&] {
                bool online = false;
                return WithDevice([&](VellDeviceInstance& device) {
                           online = device.GetState() == Common::DeviceInstanceState::Online;
                       }) &&
                       online;
            },
            10s));
        auto const after = CurrentInstance();
        EXPECT_EQ(after == before, sameInstance);
    }
};

TEST_F(RevivalLoopbackTest, AnUnmanagedDeviceComesBackOnlineOnItsOwnInstance)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    DeadThenRevived(true);
}

TEST_F(RevivalLoopbackTest, AManagedDeviceComesBackOnlineOnAFreshInstance)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Managed before its status is first asked for.
    ASSERT_TRUE(Testing::LogCapture::WaitFor(
        [&] { return manager->GetInstanceHandleForFrameID(LevelFrameID).lock() != nullptr; }, 10s));
    auto const handle = manager->GetInstanceHandleForFrameID(LevelFrameID).lock();
    layer.layer->ManageDevice(dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*handle).GetDeviceID());
    DeadThenRevived(false);
}
} // namespace
