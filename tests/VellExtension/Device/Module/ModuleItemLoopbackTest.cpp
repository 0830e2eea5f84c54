// The module gain and the meter rate against the Python fake amplifier: the
// real manager finds the frame on a real device network on loopback, the
// server's device layer runs the device's updates, and the fake answers as an
// amplifier does, its second unit from its own ID.

#include <VellExtension/Module/VellMetersControl.h>
#include <VellExtension/Module/VellModuleGain.h>

#include <VellExtension/Messages/ModuleMessages.h>

#include <Testing/LoopbackRig.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace
{
using namespace std::chrono_literals;
using Testing::LoopbackRig;
using VellExtension::VellModuleGain;
using VellExtension::VellMetersControl;

constexpr std::uint32_t GainNumber = 5000;
constexpr std::uint32_t RateNumber = 5001;

// The amplifier's module gain is 10.0 (20 dB).
char const* const Rules = R"([{"command":1102,"fields":{"value":10.0}}])";

void BuildItems(Fakes::FakeVellDeviceInstance& device)
{
    device.AddRootItem(std::make_shared<VellModuleGain>("Mod.A.Gain", GainNumber, 100, device));
    device.AddRootItem(std::make_shared<VellMetersControl>("Dev.Meter.Rate", RateNumber, 100, device));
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

class ModuleItemLoopbackTest : public ::testing::Test
{
protected:
    LoopbackRig rig{Rules, &BuildItems};
};

TEST_F(ModuleItemLoopbackTest, TheGainIsReadAsTheAmplifierHoldsIt)
{
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.WaitUntil([](auto& device) { return device.Successes(GainNumber) == 1; }));
    rig.WithDevice([](auto& device) {
        float gain = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        ItemOf<VellModuleGain>(device, GainNumber)->GetGain(gain, min, max);
        EXPECT_EQ(gain, 20.0F);
    });
    auto const reads = rig.fake.OfType(MSG_GetPUParam::Type, 1, 1s);
    ASSERT_EQ(reads.size(), 1U);
    EXPECT_EQ(reads[0].bytes.size(), 40U);
    EXPECT_EQ(reads[0].Get(28, 8), 0x0001000100000006U);
    EXPECT_TRUE(reads[0].checksumOk);
}

TEST_F(ModuleItemLoopbackTest, ARateStartsBothUnitsAndBothAcknowledgesAreTaken)
{
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.WaitForDevice());
    rig.WithDevice([](auto& device) {
        EXPECT_EQ(ItemOf<VellMetersControl>(device, RateNumber)->SetFrequency(1.0F), OCAModel::OcaStatusCode::OK);
    });
    // The second unit answers from its own ID, which the request addressed.
    // When the two acknowledges are taken on different passes, the copy
    // finished first goes out once more before the write ends.
    ASSERT_TRUE(rig.WaitUntil([](auto& device) {
        return device.Successes(RateNumber) >= 2 &&
               ItemOf<VellMetersControl>(device, RateNumber)->GetScheduledTransfer() ==
                   VellExtension::BaseVellItem::None;
    }));
    auto const starts = rig.fake.OfType(MSG_StartMeter::Type, 2, 1s);
    ASSERT_GE(starts.size(), 2U);
    EXPECT_EQ(starts[0].Destination(), LoopbackRig::FrameID);
    EXPECT_EQ(starts[1].Destination(), LoopbackRig::FrameID | 1U);
    for (auto const& start : starts)
    {
        EXPECT_EQ(start.bytes.size(), 36U);
        EXPECT_EQ(start.Get(28, 2), 15U);
        EXPECT_EQ(start.Get(30, 2), 15U);
        EXPECT_TRUE(start.checksumOk);
    }
    rig.WithDevice([](auto& device) { EXPECT_EQ(device.Failures(RateNumber), 0U); });
    EXPECT_EQ(rig.log.CountPrefix("Vell Network Error"), 0);
}
} // namespace
