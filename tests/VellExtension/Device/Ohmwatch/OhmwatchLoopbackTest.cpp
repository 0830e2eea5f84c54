// A channel's Ohmwatch block in a device instance with the real device-level
// items on the real manager, device network and device layer against the
// Python fake amplifier: the fake's 375 fills both tones, a client's set of
// one tone parameter writes the whole record once, and a calibration that the
// fake runs to its end (status 2, then 0 with result 0, each change
// announced) stamps the manual clock's seconds into the next 375.

#include "DeviceLevelInstance.h"
#include "InstanceLoopbackTest.h"

#include <VellExtension/Generic/VellFloat32Actuator.h>
#include <VellExtension/Ohmwatch/VellOhmwatch.h>
#include <VellExtension/Ohmwatch/VellOhmwatchCalibration.h>
#include <VellExtension/Ohmwatch/VellOhmwatchReadImpedance.h>

#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace
{
using namespace std::chrono_literals;
using VellExtension::VellDeviceInstance;
using VellExtension::VellOhmwatch;
using Tone = VellExtension::VellOhmwatchTone;
namespace Status = OCAModel::OcaStatusCode;

// The same frame number as in the fake's "--frame" argument; WithDevice looks up the instance by
// it.
constexpr std::uint64_t FrameID = 0x0000000A0000000B;
constexpr char const* TypeID = "JORVA 9N22";
constexpr int ProductID = 20;
// Channel 2 matches the script's "index":2 and the block's role path.
constexpr short Channel = 2;
// Message types used to filter the requests the fake received: the calibration start and the
// parameters record.
constexpr std::uint16_t StartType = 366;
constexpr std::uint16_t ParamsType = 375;

// The block of the last instance built (the layer's thread builds it).
class LastBuilt
{
public:
    // Keeps only a weak pointer, so the test never keeps the block alive; Get returns null until
    // the block is built or after it is destroyed.
    void Set(std::weak_ptr<VellOhmwatch> block)
    {
        std::lock_guard const lock(mutex_);
        block_ = std::move(block);
    }
    std::shared_ptr<VellOhmwatch> Get() const
    {
        std::lock_guard const lock(mutex_);
        return block_.lock();
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<VellOhmwatch> block_;
};

// Channel 2's parameters on the amplifier (Low value first in each pair),
// its measured impedances, and identifications every 0.2 s.
char const* const Script =
    R"({"frames":{"*":{"values":[)"
    R"({"record":375,"index":2,"lower_threshold":[1.5,2.5],"upper_threshold":[600,700],"reference":[8,9],)"
    R"("enabled":[1,1],"factor":[1.25,1.5],"cable":[0.5,0.25],"frequency":[12,20000],"amplitude":[0.04,0.02]},)"
    R"({"record":373,"index":2,"low":12.5,"high":6.5}]}},)"
    R"("events":[{"at":0,"every":0.2,"count":150,"send":4}]})";

class OhmwatchLoopbackTest : public Testing::InstanceLoopbackTest
{
protected:
    void Start()
    {
        // The lambdas capture this shared pointer by value instead of `this`, so LastBuilt stays
        // alive as long as the factory does.
        auto const built = lastBuilt;
        StartLoopback({"--frame", "0xA0000000B@127.0.0.2:2:20", "--timeout", "120", "--script", Script},
                      [built](VellExtension::VellManager& manager) {
                          return std::make_shared<Testing::DeviceLevelFactory>(
                              manager, TypeID, ProductID, [built](Testing::DeviceLevelInstance& instance) {
                                  auto& device = *instance.instance;
                                  auto& numbers = device.GetObjectNumberGenerator();
                                  // The block takes the next object number from the instance's own
                                  // generator, hangs under the root block and is recorded for the
                                  // test.
                                  auto const number = numbers.GenerateONo();
                                  auto const block = std::make_shared<VellOhmwatch>(
                                      numbers, "Dev.Channels.2.Ohmwatch", number,
                                      VellExtension::VellRootBlock::ObjectNumber, device, Channel);
                                  instance.rootBlock->AddChild(block);
                                  built->Set(block);
                              });
                      });
    }

    // Waits until `predicate` holds for the block, with the device locked.
    bool WaitFor(std::function<bool(VellOhmwatch&)> const& predicate)
    {
        // Polls for up to 10 s. Each poll runs the predicate with the device locked and counts as
        // false while the device is missing or the block is not yet built.
        return Testing::LogCapture::WaitFor(
            [&] {
                bool holds = false;
                return WithDevice(FrameID,
                                  [&](VellDeviceInstance&) {
                                      auto const block = lastBuilt->Get();
                                      holds = block && predicate(*block);
                                  }) &&
                       holds;
            },
            10s);
    }

    bool WithBlock(std::function<void(VellOhmwatch&)> const& use)
    {
        // A fatal assertion here returns only from the lambda; the caller sees WithDevice's
        // result.
        return WithDevice(FrameID, [&](VellDeviceInstance&) {
            auto const block = lastBuilt->Get();
            ASSERT_TRUE(block);
            use(*block);
        });
    }

    std::shared_ptr<LastBuilt> const lastBuilt = std::make_shared<LastBuilt>();
};

TEST_F(OhmwatchLoopbackTest, TheRecordFillsTheTonesAndACalibrationStampsTheClock)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The High frequency of 20000 from the script's record 375 shows that the record has been
    // applied.
    ASSERT_TRUE(WaitFor([](VellOhmwatch& block) {
        return block.GetTone(Tone::High)->TransferFromChildren()[Tone::Frequency] == 20000.0F;
    }));
    ASSERT_TRUE(WithBlock([](VellOhmwatch& block) {
        // Low takes the first value of each scripted pair and High the second, in the order lower
        // threshold, upper threshold, reference, factor, cable, frequency, amplitude.
        EXPECT_EQ(block.GetTone(Tone::Low)->TransferFromChildren(),
                  (Tone::ChildValueMap{1.5F, 600.0F, 8.0F, 1.25F, 0.5F, 12.0F, 0.04F}));
        EXPECT_EQ(block.GetTone(Tone::High)->TransferFromChildren(),
                  (Tone::ChildValueMap{2.5F, 700.0F, 9.0F, 1.5F, 0.25F, 20000.0F, 0.02F}));
        auto const data = block.TransferFromChildren();
        EXPECT_TRUE(data.Enabled);
        EXPECT_FALSE(data.CalibrationTimePresent);
    }));
    EXPECT_TRUE(WaitFor([](VellOhmwatch& block) {
        float reading = 0.0F;
        float minReading = 0.0F;
        float maxReading = 0.0F;
        block.GetTone(Tone::Low)->GetReadImpedance()->GetReading(reading, minReading, maxReading);
        // Waits for the Low impedance of 12.5 from the script's record 373.
        return reading == 12.5F;
    }));

    ASSERT_TRUE(WithBlock([](VellOhmwatch& block) {
        EXPECT_EQ(block.GetTone(Tone::High)->GetParameter(Tone::Frequency)->SetSetting(23000.0F), Status::OK);
    }));
    // Setting one High parameter writes the whole 112-byte record exactly once, for channel 2,
    // with its checksum valid.
    auto const writes = fake->OfType(ParamsType, 1, 2s);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0].bytes.size(), 112U);
    EXPECT_TRUE(writes[0].checksumOk);
    EXPECT_EQ(writes[0].Get(28, 4), 2U);
    EXPECT_EQ(writes[0].Get(84, 4), 0x46B3B000U) << "23000 as a float";
    EXPECT_EQ(writes[0].Get(80, 4), 0x41400000U) << "the Low frequency, 12, unchanged";
    EXPECT_EQ(writes[0].Get(56, 8), 0x0000000100000001U);
    // The 8 bytes at 96 are zero before any calibration; afterwards they hold the clock's seconds.
    EXPECT_EQ(writes[0].Get(96, 8), 0U);
    EXPECT_EQ(writes[0].Get(104, 4), 0U);

    // The clock is manual, so it does not move, and the stamp must equal exactly this value.
    auto const seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock.WallNow().time_since_epoch()).count());
    ASSERT_TRUE(WithBlock([](VellOhmwatch& block) { EXPECT_EQ(block.GetCalibration()->SetPosition(1), Status::OK); }));
    // Setting position 1 sends one 48-byte calibration start.
    auto const starts = fake->OfType(StartType, 1, 1s);
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].bytes.size(), 48U);
    EXPECT_EQ(starts[0].Get(28, 8), 0U);
    EXPECT_EQ(starts[0].Get(36, 4), 7U);
    EXPECT_EQ(starts[0].Get(40, 4), 0U);

    // Waits up to 10 s for a second record write, sent after the fake runs the calibration to its
    // end. That write carries the seconds and keeps the 23000 set earlier.
    auto const stamped = fake->OfType(ParamsType, 2, 10s);
    ASSERT_EQ(stamped.size(), 2U);
    EXPECT_EQ(stamped[1].Get(96, 8), seconds);
    EXPECT_EQ(stamped[1].Get(84, 4), 0x46B3B000U);
    EXPECT_TRUE(WithBlock([&](VellOhmwatch& block) {
        auto const data = block.TransferFromChildren();
        EXPECT_EQ(data.LastCalibrationTime, seconds);
        // Starts at 99 so the check fails if GetPosition writes nothing; the calibration should
        // report 0 again once it is done.
        unsigned short position = 99;
        unsigned short min = 0;
        unsigned short max = 0;
        block.GetCalibration()->GetPosition(position, min, max);
        EXPECT_EQ(position, 0);
    }));
}
} // namespace
