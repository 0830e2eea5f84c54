// Device instances of stand-in items on the real manager, device network and
// device layer against the Python fake amplifier: discovery, the safe-mode
// flag, and a device whose replies are dropped until it is dead and revived.

#include <VellExtension/Instance/VellDeviceInstance.h>

#include "InstanceLoopbackTest.h"
#include "StandInDeviceItems.h"

#include <VellExtension/Core/VellManager.h>

#include <Common/IDeviceInstanceFactory.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using VellExtension::VellDeviceInstance;

constexpr std::uint64_t FrameID = 0x0000000A0000000B;
constexpr char const* Prefix = "[0000000A:0000000B] ";
constexpr char const* TypeID = "JORVA 9N22";
constexpr int ProductID = 20;
constexpr std::uint16_t AttenuationRead = 334;
// Test items besides the one of every stand-in instance: six fail at once.
constexpr int ExtraItems = 5;

// Builds stand-in instances with six test items in the root block.
class StandInFactory final : public Common::IDeviceInstanceFactory
{
public:
    explicit StandInFactory(VellExtension::VellManager& manager) : manager_(manager) {}

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override
    {
        Testing::StandInInstance device{manager_};
        for (int i = 0; i < ExtraItems; ++i)
        {
            device.rootBlock->AddChild(std::make_shared<Testing::TestItem>(
                *device.instance, device.instance->GetObjectNumberGenerator().GenerateONo()));
        }
        return device.instance;
    }
    std::string GetTypeID() const override { return TypeID; }
    int GetProductID() const override { return ProductID; }

private:
    VellExtension::VellManager& manager_;
};

std::vector<std::string> FakeArguments(std::string const& script)
{
    return {"--frame", "0xA0000000B@127.0.0.2:2:20", "--timeout", "120", "--script", script};
}

class DeviceInstanceLoopbackTest : public Testing::InstanceLoopbackTest
{
protected:
    void Start(std::string const& script)
    {
        StartLoopback(FakeArguments(script), [](VellExtension::VellManager& manager) {
            return std::make_shared<StandInFactory>(manager);
        });
    }

    bool WithDevice(std::function<void(VellDeviceInstance&)> const& use)
    {
        return InstanceLoopbackTest::WithDevice(FrameID, use);
    }

    // As WithDevice, waiting for the frame's instance while the manager
    // replaces its entry (a revival removes it and adds it again).
    bool WaitWithDevice(std::function<void(VellDeviceInstance&)> const& use)
    {
        return Testing::LogCapture::WaitFor([&] { return WithDevice(use); }, 10s);
    }
};

// Items answer; identifications every 0.2 s, with the safe-mode flag (0x8)
// from 3 s on.
char const* const SafeModeScript =
    R"({"frames":{"*":{"rules":[{"command":334,"action":"reply","reply_type":335,"reply_size":40,)"
    R"("payload":[2,0,0,0,0,0,72,193]}]}},)"
    R"("events":[{"at":0,"every":0.2,"count":15,"send":4},)"
    R"({"at":3.0,"every":0.2,"count":100,"send":4,"fields":{"frame_flags":8}}]})";

TEST_F(DeviceInstanceLoopbackTest, DiscoveredFrameGoesOnlineThenOfflineInSafeMode)
{
    Start(SafeModeScript);

    ASSERT_TRUE(WaitForLine(std::string(Prefix) + "Update device state = Online, was = Initializing"));
    std::string uniqueID;
    ASSERT_TRUE(
        WaitWithDevice([&](VellDeviceInstance& device) { uniqueID = device.GetUniqueIdentificationString(); }));
    EXPECT_EQ(uniqueID, "42949672971");
    EXPECT_EQ(log.Count(std::string(Prefix) + "Checking firmware compatibility."), 1);

    // The manager lets the frame go when it enters safe mode; the instance,
    // still the server's, decides Offline on its last update.
    EXPECT_TRUE(WaitForLine(std::string(Prefix) + "Update device state = Offline, was = "));
}

// The six items' reads go unanswered for the first 5 s, long enough for each
// read and its repeats to fail; then they are answered. Status broadcasts
// every 0.2 s.
constexpr int AnsweredAfterBroadcasts = 25;
char const* const DeadScript =
    R"({"frames":{"*":{"rules":[{"command":334,"action":"never"}]}},)"
    R"("events":[{"at":0,"every":0.2,"count":500,"send":4},{"at":0,"every":0.2,"count":500,"send":165},)"
    R"({"at":5.0,"rules":[{"command":334,"action":"reply","reply_type":335,"reply_size":40,)"
    R"("payload":[2,0,0,0,0,0,72,193]}]}]})";

TEST_F(DeviceInstanceLoopbackTest, DroppedRepliesMakeTheDeviceDeadUntilARevival)
{
    Start(DeadScript);

    ASSERT_TRUE(WaitForLine(std::string(Prefix) + "Communication UNSTABLE."));
    ASSERT_TRUE(WaitForLine(std::string(Prefix) + "Communication DEAD due to the following items: "));
    ASSERT_TRUE(WaitForLine(std::string(Prefix) + "Update device state = Error, was = "));
    // Reads the network still held when the device died (repeats of failed
    // ones, queued behind each other) go out and fail; then nothing more,
    // as a dead device starts no read.
    std::string const broadcast = "OnFrameJorvaStatusData [0000000A:0000000B]";
    auto const afterBroadcasts = [&](int count) {
        auto const from = log.Count(broadcast);
        return Testing::LogCapture::WaitFor([&] { return log.Count(broadcast) >= from + count; });
    };
    auto requests = fake->OfType(AttenuationRead).size();
    for (int round = 0; round < 10; ++round)
    {
        ASSERT_TRUE(afterBroadcasts(2));
        auto const now = fake->OfType(AttenuationRead).size();
        if (now == requests)
        {
            break;
        }
        requests = now;
    }
    // Three more status broadcasts reach the device meanwhile.
    ASSERT_TRUE(afterBroadcasts(3));
    EXPECT_EQ(fake->OfType(AttenuationRead).size(), requests) << "a dead device sends nothing";
    EXPECT_EQ(log.CountPrefix(std::string(Prefix) + "Attempting communication revival."), 0);

    // The amplifier answers again.
    ASSERT_TRUE(Testing::LogCapture::WaitFor(
        [&] { return log.Count(broadcast) > AnsweredAfterBroadcasts + 2; }, 20s));
    VellDeviceInstance* before = nullptr;
    ASSERT_TRUE(WaitWithDevice([&](VellDeviceInstance& device) { before = &device; }));
    clock.Advance(15001ms);

    ASSERT_TRUE(WaitForLine(std::string(Prefix) + "Attempting communication revival."));
    // An unmanaged device: the host hands the same instance back, which keeps
    // its statistics and may transfer again (it may have resumed already).
    VellDeviceInstance* after = nullptr;
    ASSERT_TRUE(WaitWithDevice([&](VellDeviceInstance& device) { after = &device; }));
    EXPECT_EQ(after, before);

    // With no dirty notice from the amplifier, the revived device reads its
    // items again, now answered, and resumes.
    EXPECT_TRUE(WaitForLine(std::string(Prefix) + "Communication resumed."));
    // The fake answers a read before it reports having taken it.
    auto const readAgain = [&](auto const& found) { return found.size() > requests; };
    EXPECT_GT(fake->OfTypeWhen(AttenuationRead, readAgain, 10s).size(), requests);
    EXPECT_TRUE(WaitForLine(std::string(Prefix) + "Update device state = Online, was = Error"));
}
} // namespace
