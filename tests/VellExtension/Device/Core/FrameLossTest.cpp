// Frames lost while their devices are busy: the model's real instance
// (product 20) on the real manager, the server's device layer as host with
// its update threads, and a fake network whose amplifier holds the first
// blocking request of the device's first update until the test lets it go
// (then answers as the catalogue says, or nothing once the frame is gone);
// product 20 has the second platform's hardware status.
// Whatever the device was doing, it is updated once its update ends: an
// unmanaged one leaves the list, a managed one goes Offline; a frame that
// comes back meanwhile gives one device, which comes Online.

#include <VellExtension/Core/VellManager.h>

#include "../Faults/ModelAmp.h"
#include "Gate.h"
#include "ManagerFixture.h"

#include <Common/TolvoIDGenerator.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Vell/BroadcastRecords.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace
{
using Fakes::FakeVellNetwork;

constexpr std::uint64_t LostFrameID = 0x0000000A0000000B;
constexpr char const* LostFrameText = "[0000000A:0000000B] ";
constexpr char const* JorvaTypeID = "JORVA 9N22";
constexpr std::uint32_t JorvaProductID = 20;

class FrameLossTest : public Testing::ManagerFixture
{
public:
    // The manager with the model's real factory, a network that knows the
    // frame (of a compatible firmware), and the frame announced while the
    // layer collects updates: the device exists, its first update waits.
    void Discover(bool managed)
    {
        ownTypes = {JorvaTypeID};
        MakeManager();
        manager->Initialize(host, {});
        network = std::make_shared<FakeVellNetwork>();
        network->SetResponder(Responder());
        manager->SetNetwork(network);
        auto collecting = layer.layer->AcquireInitializationLock();
        SetFrame();
        network->FireFrameAdded(LostFrameID);
        network->WaitUntilIdle();
        if (managed)
        {
            layer.layer->ManageDevice(deviceID);
        }
        // The release runs the collected update to its end: on a thread of
        // its own, as the update is held.
        released = std::async(std::launch::async, [collecting = std::move(collecting)]() mutable { collecting.reset(); });
        gate.WaitUntilEntered();
    }

    // Lets the held update go on, and the layer run as usual.
    void Open()
    {
        if (!std::exchange(opened, true))
        {
            gate.Open();
        }
        if (released.valid())
        {
            released.get();
        }
    }

    void TearDown() override
    {
        Open();
        // The instances refer to the manager, which goes before the layer:
        // the layer's updates stop first.
        layer.layer->Dispose();
    }

    void SetFrame()
    {
        auto frame = Frame(LostFrameID, JorvaProductID);
        frame.identValue80 = 41;
        frame.identValue84 = 157;
        network->SetFrame(frame);
    }

    void Lose()
    {
        network->RemoveFrame(LostFrameID);
        network->FireFrameRemoved(LostFrameID);
    }

    bool Unmanaged()
    {
        auto const ids = layer.layer->GetUnmanagedDevices();
        return std::find(ids.begin(), ids.end(), deviceID) != ids.end();
    }

    DeviceLayer::DeviceManagerState ManagedState() { return layer.layer->GetDeviceState(deviceID); }

    Common::DeviceID const deviceID = Common::TolvoIDGenerator::GenerateDeviceID(std::to_string(LostFrameID));
    Testing::Gate gate;
    std::future<void> released;
    bool opened = false;
    // Whether the amplifier answers; nothing while its frame is gone.
    std::atomic<bool> answering{false};
    std::shared_ptr<FakeVellNetwork> network;

private:
    FakeVellNetwork::Responder Responder()
    {
        return [this, amp = Testing::ModelAmp(true), held = std::make_shared<std::atomic<bool>>(false)](
                   FakeVellNetwork::Request const& request) {
            if (request.kind != FakeVellNetwork::SendKind::WithCallback && !held->exchange(true))
            {
                gate.Wait();
            }
            return answering ? amp(request) : FakeVellNetwork::Answer::Of(FakeVellNetwork::Answer::Kind::Timeout);
        };
    }
};

struct LossCase
{
    char const* name;
    bool managed;
};

class FrameLossCaseTest : public FrameLossTest, public ::testing::WithParamInterface<LossCase>
{
};

TEST_P(FrameLossCaseTest, ADeviceWhoseFrameIsLostDuringItsFirstUpdateGoesWhenTheUpdateEnds)
{
    Discover(GetParam().managed);
    Lose();
    // The frame-event thread does not wait for the held device.
    network->WaitUntilIdle();
    EXPECT_EQ(log.Count("--- Lost Frame 0000000A:0000000B"), 1);
    EXPECT_EQ(Unmanaged(), !GetParam().managed);

    Open();
    if (GetParam().managed)
    {
        EXPECT_TRUE(Testing::LogCapture::WaitFor(
            [&] { return ManagedState() == DeviceLayer::DeviceManagerState::Offline; }));
        auto const managed = layer.layer->GetManagedDevices();
        EXPECT_NE(std::find(managed.begin(), managed.end(), deviceID), managed.end());
    }
    else
    {
        EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return !Unmanaged(); }));
        EXPECT_THROW(layer.layer->GetDevice(deviceID), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    }
    EXPECT_EQ(log.Count(std::string(LostFrameText) + "Update device state = Offline, was = Initializing"), 1);
    EXPECT_EQ(log.Count("Invalidate expired device not possible."), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, FrameLossCaseTest,
                         ::testing::Values(LossCase{"Unmanaged", false}, LossCase{"Managed", true}),
                         [](auto const& info) { return std::string(info.param.name); });

// A device that died before its frame went (its firmware check unanswered
// three times, so it stands in Error) leaves the list with its frame.
TEST_F(FrameLossTest, ADeviceThatDiedBeforeItsFrameWentLeavesWithIt)
{
    Discover(false);
    Open();
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] {
        return log.Count(std::string(LostFrameText) + "Update device state = Error, was = Initializing") == 1;
    }));
    Lose();
    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] { return !Unmanaged(); }));
    EXPECT_EQ(log.Count(std::string(LostFrameText) + "Update device state = Offline, was = Error"), 1);
}

// The frame comes back before the update that follows its loss runs: it is
// announced afresh (the discovery waits for the busy device, its one wait),
// and the device, one device, comes Online.
TEST_F(FrameLossTest, AFrameLostAndAnnouncedAgainWhileItsDeviceIsBusyGivesOneDeviceOnline)
{
    Discover(false);
    Lose();
    network->WaitUntilIdle();
    SetFrame();
    network->FireFrameAdded(LostFrameID);
    network->FireFrameJorvaStatusData(LostFrameID, std::make_shared<MSG_BroadcastJorvaStatusData>());
    answering = true;
    Open();
    network->WaitUntilIdle();

    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] {
        return log.Count(std::string(LostFrameText) + "Update device state = Online, was = Initializing") == 1;
    }));
    EXPECT_EQ(layer.layer->GetDevices(), DeviceLayer::IDeviceManager::DeviceIDs{deviceID});
    EXPECT_TRUE(Unmanaged());
    EXPECT_FALSE(manager->GetInstanceHandleForFrameID(LostFrameID).expired());
    EXPECT_EQ(log.Count("Invalidate expired device not possible."), 0);
}
} // namespace
