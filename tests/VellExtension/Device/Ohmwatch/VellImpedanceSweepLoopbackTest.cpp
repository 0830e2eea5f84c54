// An impedance sweep against the Python fake amplifier: the real manager
// finds the frame on loopback, "Run" sends the start, and the fake's job
// (status 2, then status 0 with result 0 and its sweep, each change announced
// so that the frame turns dirty and the items are read again) ends the job
// with valid data.

#include <VellExtension/Ohmwatch/VellImpedanceSweepDataSensor.h>
#include <VellExtension/Ohmwatch/VellImpedanceSweepMeasurement.h>

#include <Testing/LoopbackRig.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>

namespace
{
using namespace std::chrono_literals;
using Testing::LoopbackRig;
using VellExtension::BaseVellItem;
using VellExtension::VellImpedanceSweepDataSensor;
using VellExtension::VellImpedanceSweepMeasurement;
namespace Status = OCAModel::OcaStatusCode;

constexpr std::uint32_t SensorNumber = 4600;
constexpr std::uint32_t JobNumber = 4601;
constexpr std::uint16_t SweepStartType = 376;
constexpr std::uint16_t ResultRead = 380;

// Channel 0's sweep; the frame's change notice schedules a read of both, as
// the real instance's tree does.
void BuildItems(Fakes::FakeVellDeviceInstance& device)
{
    auto sensor =
        std::make_shared<VellImpedanceSweepDataSensor>("Ch1.ImpedanceSweep.Data", SensorNumber, 100, device, 0);
    auto job = std::make_shared<VellImpedanceSweepMeasurement>("Ch1.ImpedanceSweep.Measurement", JobNumber, 100,
                                                               device, 0, sensor);
    device.AddRootItem(job);
    device.AddRootItem(sensor);
    device.SetHook([&device](std::string const& call) {
        if (call == "HandleVellEvent")
        {
            for (auto const& item : device.RootItems())
            {
                item->HandleVellEvent();
            }
        }
    });
}

template <typename Item>
std::shared_ptr<Item> ItemOf(Fakes::FakeVellDeviceInstance& device, std::uint32_t objectNumber)
{
    for (auto const& item : device.RootItems())
    {
        if (item->GetID() == objectNumber)
        {
            return std::dynamic_pointer_cast<Item>(item);
        }
    }
    return nullptr;
}

unsigned short PositionOf(Fakes::FakeVellDeviceInstance& device)
{
    unsigned short position = 99;
    unsigned short min = 0;
    unsigned short max = 0;
    ItemOf<VellImpedanceSweepMeasurement>(device, JobNumber)->GetPosition(position, min, max);
    return position;
}

TEST(VellImpedanceSweepLoopback, ARunEndsWithA149PointSweep)
{
    LoopbackRig rig("[]", &BuildItems);
    ASSERT_TRUE(rig.Ready());
    // The first reads find no job and no sweep.
    ASSERT_TRUE(rig.WaitUntil([](auto& device) {
        return device.Successes(SensorNumber) >= 1 && device.Successes(JobNumber) >= 2 &&
               ItemOf<BaseVellItem>(device, JobNumber)->GetScheduledTransfer() == BaseVellItem::None;
    }));
    rig.WithDevice([](auto& device) {
        EXPECT_FALSE(ItemOf<VellImpedanceSweepDataSensor>(device, SensorNumber)->IsDataValid());
        EXPECT_EQ(ItemOf<VellImpedanceSweepMeasurement>(device, JobNumber)->SetPosition(1), Status::OK);
        EXPECT_EQ(PositionOf(device), 2);
    });

    auto const starts = rig.fake.OfType(SweepStartType, 1, 1s);
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].bytes.size(), 36U);
    EXPECT_EQ(starts[0].Get(28, 4), 0U);
    EXPECT_TRUE(starts[0].checksumOk);

    ASSERT_TRUE(rig.WaitUntil(
        [](auto& device) {
            return PositionOf(device) == 0 &&
                   ItemOf<VellImpedanceSweepDataSensor>(device, SensorNumber)->IsDataValid();
        },
        10s));
    rig.WithDevice([](auto& device) {
        auto const sensor = ItemOf<VellImpedanceSweepDataSensor>(device, SensorNumber);
        EXPECT_EQ(sensor->GetResistances().size(), 149U);
        EXPECT_EQ(sensor->GetPhases().size(), 149U);
        auto state = OCAModel::OcaSensorReadingState::Unknown;
        sensor->GetReadingState(state);
        EXPECT_EQ(state, OCAModel::OcaSensorReadingState::Valid);
    });
    // The fake reports what it received a little after it answered, and a
    // chunk may have been read more than once (the reads before the run, a
    // read sent again when its answer came late), so the wait is for every
    // chunk, not for a count of reads.
    std::set<std::uint64_t> const chunks{0, 40, 80, 120};
    auto const offsetsOf = [](std::vector<Testing::FakeAmpDatagram> const& reads) {
        std::set<std::uint64_t> offsets;
        for (auto const& read : reads)
        {
            offsets.insert(read.Get(32, 4));
        }
        return offsets;
    };
    auto const reads = rig.fake.OfTypeWhen(
        ResultRead, [&](auto const& found) { return offsetsOf(found) == chunks; }, 2s);
    for (auto const& read : reads)
    {
        EXPECT_EQ(read.Get(28, 4), 0U);
    }
    EXPECT_EQ(offsetsOf(reads), chunks);
}
} // namespace
