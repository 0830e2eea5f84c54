// The module's meters on a device instance: what each takes out of the
// top-level broadcast, when it schedules, what it shows and publishes, its
// reading state and its stored form, on the meters of a module built as the
// device factory builds it.

#include <VellExtension/Module/VellMeter.h>

#include "InstanceRig.h"
#include "ItemEvents.h"
#include "ModuleMeters.h"

#include <VellExtension/Items/VellBlock.h>

#include <Vell/BroadcastRecords.h>

#include <boost/endian/conversion.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;
using Fakes::FakeVellNetwork;
using OCAModel::OcaSensorReadingState;

// The frame the rig's meters transfer through; the reading-state test removes it from the fake
// network.
constexpr std::uint64_t MeterFrameID = 0x0000000A0000000B;

using Testing::MeterPoints;

using Testing::TopLevel;

// A top-level broadcast for moduleIndex in which the slot at offset holds value and every other
// slot is zero, so only the meter at that offset sees a level.
std::shared_ptr<MSG_BroadcastTopLevel> LevelAt(std::size_t offset, float value, std::int16_t moduleIndex = 0)
{
    // The lambda captures offset and value by copy, so the callable stays valid after LevelAt
    // returns.
    return TopLevel(moduleIndex, [=](std::size_t at) { return at == offset ? value : 0.0F; });
}

// The meters of one module on the shared instance rig (InstanceRig.h).
class VellMeterTest : public ::testing::Test, public Testing::InstanceRig
{
public:
    // Builds the module and attaches one event recorder to each meter by its object number, then
    // pumps once before any test runs.
    VellMeterTest()
    {
        module = BuildModule(*device.instance, *device.rootBlock);
        for (auto const& [role, meter] : meters)
        {
            events.emplace(role, std::make_unique<Testing::ItemEvents>(*device.instance, meter->GetID()));
        }
        Pump();
    }

    // "Mod.A" with its seven point blocks in `root`; the meters by role.
    std::shared_ptr<VellBlock> BuildModule(VellDeviceInstance& instance, VellBlock& root)
    {
        // meters is replaced, not merged, so after a rebuild Meter() reaches only the new module's
        // meters.
        auto built = Testing::BuildModuleMeters(instance, root);
        meters = std::move(built.meters);
        return built.block;
    }

    // Also asserts the fixed range every meter reports, -70 to 25.
    static float Reading(VellMeter const& meter)
    {
        float reading = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        EXPECT_EQ(meter.GetReading(reading, min, max), OCAModel::OcaStatusCode::OK);
        EXPECT_EQ(min, -70.0F);
        EXPECT_EQ(max, 25.0F);
        return reading;
    }

    static OcaSensorReadingState State(VellMeter const& meter)
    {
        // Starts at Valid, which differs from Unknown, so an Unknown result can only come from the
        // meter's own answer.
        auto state = OcaSensorReadingState::Valid;
        EXPECT_EQ(meter.GetReadingState(state), OCAModel::OcaStatusCode::OK);
        return state;
    }

    VellMeter& Meter(std::string const& role) { return *meters.at(role); }
    std::vector<float> Events(std::string const& role) { return events.at(role)->Values<float>(); }

    // Counts the meters with any transfer scheduled; each meter adds at most one.
    std::size_t Scheduled() const
    {
        std::size_t scheduled = 0;
        for (auto const& [role, meter] : meters)
        {
            scheduled += meter->GetScheduledTransfer() != BaseVellItem::None ? 1 : 0;
        }
        return scheduled;
    }

    std::map<std::string, std::shared_ptr<VellMeter>> meters;
    std::map<std::string, std::unique_ptr<Testing::ItemEvents>> events;
    std::shared_ptr<VellBlock> module;
};

TEST_F(VellMeterTest, ANewMeterShowsMinus1000DecibelsAndNeedsNoRead)
{
    auto& meter = Meter("Mod.A.InputMix.Meter.RMS");
    // A new meter shows -1000 dB while its physical value is 0.
    EXPECT_EQ(Reading(meter), -1000.0F);
    EXPECT_EQ(meter.ReadPhysical(), 0.0F);
    EXPECT_TRUE(meter.IsInitialized());
    EXPECT_EQ(State(meter), OcaSensorReadingState::Unknown);
    EXPECT_EQ(Scheduled(), 0U);
    EXPECT_EQ(meter.GetMeterID().point, 0U);
}

TEST_F(VellMeterTest, EveryMeterTakesItsPointAndKindFromTheBroadcast)
{
    // Every slot holds 1/1000 of its own offset, so a wrong offset shows.
    auto const invalidations = Invalidations();
    // The same float division on both sides keeps the comparisons below exact.
    device.instance->SetTopLevelData(TopLevel(0, [](std::size_t offset) { return offset / 1000.0F; }));
    // Seven point blocks, each with an RMS and a Peak meter: 7 × 2 = 14 meters scheduled by this
    // one broadcast.
    EXPECT_EQ(Scheduled(), 14U);
    // Fourteen schedules, one update asked of the host.
    EXPECT_EQ(Invalidations(), invalidations + 1);
    Pump();
    for (auto const& point : MeterPoints)
    {
        SCOPED_TRACE(point.suffix);
        std::string const role = std::string("Mod.A") + point.suffix;
        EXPECT_EQ(Meter(role + ".Meter.RMS").ReadPhysical(), point.rmsOffset / 1000.0F);
        EXPECT_EQ(Meter(role + ".Meter.Peak").ReadPhysical(), point.peakOffset / 1000.0F);
        // A published level L appears as 10·log10(L); for example, offset 40 holds 0.04, which is
        // published as about -13.98 dB.
        EXPECT_EQ(Events(role + ".Meter.RMS"),
                  std::vector<float>{10.0F * std::log10(point.rmsOffset / 1000.0F)});
    }
    EXPECT_EQ(Scheduled(), 0U);
}

TEST_F(VellMeterTest, ABroadcastOfAnotherModuleOrOfTheSecondUnitFeedsNothing)
{
    // The extension core raises a second unit's module index by 2.
    for (std::int16_t const moduleIndex : {1, 2, -1, 256})
    {
        SCOPED_TRACE(moduleIndex);
        device.instance->SetTopLevelData(TopLevel(moduleIndex, [](std::size_t) { return 0.5F; }));
        EXPECT_EQ(Scheduled(), 0U);
    }
    Pump();
    EXPECT_EQ(Reading(Meter("Mod.A.InputMix.Meter.RMS")), -1000.0F);
}

TEST_F(VellMeterTest, AFirstLevelOfZeroOrAnUnchangedLevelSchedulesNothing)
{
    // On new meters a level of 0 equals the initial 0, so nothing changes and the reading stays at
    // -1000.
    device.instance->SetTopLevelData(TopLevel(0, [](std::size_t) { return 0.0F; }));
    EXPECT_EQ(Scheduled(), 0U);
    Pump();
    EXPECT_EQ(Reading(Meter("Mod.A.InputMix.Meter.Peak")), -1000.0F);

    device.instance->SetTopLevelData(LevelAt(40, 0.5F));
    Pump();
    auto const invalidations = Invalidations();
    // The same level as the last broadcast gives no schedule and no update request to the host.
    device.instance->SetTopLevelData(LevelAt(40, 0.5F));
    EXPECT_EQ(Scheduled(), 0U);
    EXPECT_EQ(Invalidations(), invalidations);
}

TEST_F(VellMeterTest, TheLevelShowsInDecibelsAndTheLatestOfSeveralBroadcastsIsPublishedOnce)
{
    auto& meter = Meter("Mod.A.InputMix.Meter.RMS");
    device.instance->SetTopLevelData(LevelAt(40, 0.5F));
    Pump();
    // 10·log10(0.5) = -3.0103, so the level is shown as a power ratio in dB.
    EXPECT_NEAR(Reading(meter), -3.0103F, 1e-4F);
    EXPECT_EQ(State(meter), OcaSensorReadingState::Valid);
    ASSERT_EQ(Events("Mod.A.InputMix.Meter.RMS").size(), 1U);

    auto const invalidations = Invalidations();
    // Four broadcasts before one pump: only one update is requested, and the later levels replace
    // the pending one.
    for (float const level : {0.25F, 0.125F, 1.0F, 0.1F})
    {
        device.instance->SetTopLevelData(LevelAt(40, level));
    }
    // One schedule, one update asked for.
    EXPECT_EQ(Invalidations(), invalidations + 1);
    Pump();
    // The events are -3.01 dB from before and -10 dB from the last level, 0.1; the levels 0.25,
    // 0.125 and 1.0 never reach the host.
    EXPECT_EQ(Events("Mod.A.InputMix.Meter.RMS"), (std::vector<float>{10.0F * std::log10(0.5F), -10.0F}));
    // Offset 40 feeds only InputMix's RMS meter, so its Peak meter publishes nothing.
    EXPECT_TRUE(Events("Mod.A.InputMix.Meter.Peak").empty());
}

TEST_F(VellMeterTest, ZeroAfterALevelIsMinusInfinityAndANaNIsAlwaysAChange)
{
    auto& meter = Meter("Mod.A.ModuleOutputFirst.Meter.Peak");
    device.instance->SetTopLevelData(LevelAt(68, 2.0F));
    Pump();
    device.instance->SetTopLevelData(LevelAt(68, 0.0F));
    Pump();
    // 10·log10(0) is -infinity; a zero after a real level counts as a change, unlike the first
    // zero above.
    EXPECT_EQ(Reading(meter), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(State(meter), OcaSensorReadingState::Unknown);

    float const nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN compares unequal to itself, so the second NaN still schedules a read from physical.
    for (int i = 0; i < 2; ++i)
    {
        device.instance->SetTopLevelData(LevelAt(68, nan));
        EXPECT_EQ(meter.GetScheduledTransfer(), BaseVellItem::FromPhysical);
        Pump();
    }
    EXPECT_TRUE(std::isnan(Reading(meter)));
    EXPECT_EQ(State(meter), OcaSensorReadingState::Unknown);
    // Four events, one per pump: the levels 2.0 and 0.0, then both NaNs.
    EXPECT_EQ(Events("Mod.A.ModuleOutputFirst.Meter.Peak").size(), 4U);
}

TEST_F(VellMeterTest, TheReadingStateIsUnknownWhileTheDeviceAllowsNoTransfers)
{
    auto& meter = Meter("Mod.A.InputMix.Meter.RMS");
    device.instance->SetTopLevelData(LevelAt(40, 1.0F));
    Pump();
    EXPECT_EQ(State(meter), OcaSensorReadingState::Valid);
    // Without the frame the device allows no transfers, and the meter's state turns Unknown even
    // though it has a level.
    network->RemoveFrame(MeterFrameID);
    EXPECT_EQ(State(meter), OcaSensorReadingState::Unknown);
    EXPECT_EQ(Reading(meter), 0.0F);
}

TEST_F(VellMeterTest, OnlyOnePointOfTheSharedRoleGetsItsStoredLevelsBack)
{
    device.instance->SetTopLevelData(TopLevel(0, [](std::size_t offset) { return offset / 1000.0F; }));
    Pump();
    auto const stored = module->SerializeItem();
    // There is one stored child per point block, all under the same class ID.
    ASSERT_EQ(stored.at("Children").size(), 7U);
    for (auto const& entry : stored.at("Children"))
    {
        EXPECT_EQ(entry.at("ClassID"), "Mod.A.Meter");
    }

    // The seven entries share one role, so the block hands them all to the
    // one point block it finds first under that role.
    auto& numbers = device.instance->GetObjectNumberGenerator();
    // Clearing first drops the old meters, so Meter() below finds only the rebuilt module's
    // meters.
    meters.clear();
    auto const recalledRoot = std::make_shared<VellBlock>("Dev.Other", numbers.GenerateONo(), 0, *device.instance);
    auto const recalled = BuildModule(*device.instance, *recalledRoot);
    // The stored levels go into a fresh module under another root, and the root's Update runs
    // before the check.
    recalled->DeserializeItem(stored);
    recalledRoot->Update();
    int restored = 0;
    for (auto const& point : MeterPoints)
    {
        SCOPED_TRACE(point.suffix);
        auto& rms = Meter(std::string("Mod.A") + point.suffix + ".Meter.RMS");
        auto& peak = Meter(std::string("Mod.A") + point.suffix + ".Meter.Peak");
        // A point left at 0 was not restored and still shows -1000 dB for both of its meters.
        if (rms.ReadPhysical() == 0.0F)
        {
            EXPECT_EQ(peak.ReadPhysical(), 0.0F);
            EXPECT_EQ(Reading(rms), -1000.0F);
            continue;
        }
        ++restored;
        // A stored point's pair, shown in dB.
        EXPECT_NEAR(peak.ReadPhysical() - rms.ReadPhysical(), 0.004F, 1e-6F);
        EXPECT_EQ(Reading(rms), 10.0F * std::log10(rms.ReadPhysical()));
    }
    // Exactly one of the seven points gets its stored levels back.
    EXPECT_EQ(restored, 1);
}

TEST_F(VellMeterTest, ANullReadingIsRecalledAsAbsent)
{
    auto& meter = Meter("Mod.A.InputMix.Meter.RMS");
    meter.DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Reading": 0.5})"));
    // A null Reading keeps the value recalled before it.
    meter.DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Reading": null})"));
    EXPECT_EQ(meter.ReadPhysical(), 0.5F);
    // A non-number throws type_error and, as the next check shows, leaves the stored 0.5
    // untouched.
    EXPECT_THROW(meter.DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Reading": []})")),
                 nlohmann::json::type_error);
    EXPECT_EQ(meter.ReadPhysical(), 0.5F);
}

TEST_F(VellMeterTest, MetersAreEqualByLabelAndIdentifier)
{
    auto& numbers = device.instance->GetObjectNumberGenerator();
    // The name differs from the InputMix RMS meter's, but the identifier {0, 0, RMS} and the empty
    // label are the same, so Equals holds.
    auto const same = std::make_shared<VellMeter>("Mod.B.Meter.RMS", numbers.GenerateONo(), 0, *device.instance,
                                                  VellMeter::VellMeterID{0, 0, VellMeter::RMS});
    auto const peak = std::make_shared<VellMeter>("Mod.B.Meter.RMS", numbers.GenerateONo(), 0, *device.instance,
                                                  VellMeter::VellMeterID{0, 0, VellMeter::Peak});
    EXPECT_TRUE(Meter("Mod.A.InputMix.Meter.RMS").Equals(*same));
    // Only the kind differs here, RMS against Peak, and that alone makes the meters unequal.
    EXPECT_FALSE(Meter("Mod.A.InputMix.Meter.RMS").Equals(*peak));
}
} // namespace
