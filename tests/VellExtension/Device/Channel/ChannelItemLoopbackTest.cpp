// The items of one amplifier channel against the Python fake amplifier over
// loopback: the real manager, device network and device layer carry every
// read and write, and the fake answers from its value store (reads echo the
// request's channel; accepted writes change what later reads return), with a
// few values set by rules so that each read brings a change.

#include <VellExtension/Channel/VellAmpChanAttenuation.h>
#include <VellExtension/Channel/VellAmpChanBridged.h>
#include <VellExtension/Channel/VellAmpChanDSPLabel.h>
#include <VellExtension/Channel/VellAmpChanGain.h>
#include <VellExtension/Channel/VellAmpChanLabel.h>
#include <VellExtension/Channel/VellAmpChanModuleLabel.h>
#include <VellExtension/Channel/VellAmpChanMute.h>
#include <VellExtension/Channel/VellAmpChanPKLMActualThreshold.h>
#include <VellExtension/Channel/VellAmpChanPKLMProfile.h>
#include <VellExtension/Channel/VellAmpChanPKLMThreshold.h>
#include <VellExtension/Channel/VellAmpChannelPKLM.h>

#include <Testing/LoopbackRig.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

namespace
{
using namespace std::chrono_literals;
using namespace VellExtension;
using Testing::LoopbackRig;

// Channel 2 lies in pair 1 (2 / 2), which is where the bridged request 342 is addressed.
constexpr short Channel = 2;
constexpr std::uint32_t Pair = 1;
// Every item is built with this owner number.
constexpr std::uint32_t Owner = 100;

// Object numbers in the order BuildItems draws them.
constexpr std::uint32_t AttenuationNumber = 4096;
constexpr std::uint32_t GainNumber = 4097;
constexpr std::uint32_t MuteNumber = 4098;
constexpr std::uint32_t BridgedNumber = 4099;
constexpr std::uint32_t LabelNumber = 4100;
constexpr std::uint32_t ModuleNumber = 4101;
constexpr std::uint32_t DSPNumber = 4102;
// The PKLM block itself takes 4103. It gets the generator `numbers` and so draws 4104 to 4106 for
// its threshold, actual threshold and profile children after that.
constexpr std::uint32_t LimiterNumber = 4103;
constexpr std::uint32_t ThresholdNumber = 4104;
constexpr std::uint32_t ActualThresholdNumber = 4105;
constexpr std::uint32_t ProfileNumber = 4106;

// Every item number except the limiter block's. EveryLeafSucceeded and the per-item checks walk
// these.
constexpr std::uint32_t Leaves[] = {AttenuationNumber, GainNumber,      MuteNumber,
                                    BridgedNumber,     LabelNumber,     ModuleNumber,
                                    DSPNumber,         ThresholdNumber, ActualThresholdNumber,
                                    ProfileNumber};

// Gain raw 100 (13.2 dB), bridged, threshold raw 5822 (600 V), actual
// threshold raw 22 (20 V), profile number 0x1000C (position 12); everything
// else from the fake's defaults: attenuation 0, unmuted, "Channel 2",
// "Module 2", "DSP Out 2".
char const* const Rules = R"([{"command":332,"fields":{"value":100}},)"
                          R"({"command":342,"fields":{"bridged":1}},)"
                          R"({"command":338,"fields":{"value":5822}},)"
                          R"({"command":344,"fields":{"value":22}},)"
                          R"({"command":340,"fields":{"value":65548}}])";

// Each GenerateONo call gives the next number, so moving or adding an item here shifts every
// number constant from that item on. The generator is fresh on each call, so numbering restarts
// for each device.
void BuildItems(Fakes::FakeVellDeviceInstance& device)
{
    OCAModel::SequentialOcaONoGenerator numbers;
    std::string const role = "Dev.Channels." + std::to_string(Channel);
    device.AddRootItem(std::make_shared<VellAmpChanAttenuation>(role + ".Attenuation", numbers.GenerateONo(), Owner,
                                                                device, 0.0F, Channel));
    device.AddRootItem(
        std::make_shared<VellAmpChanGain>(role + ".AmpGain", numbers.GenerateONo(), Owner, device, 35.0F, Channel));
    device.AddRootItem(std::make_shared<VellAmpChanMute>(role + ".Mute", numbers.GenerateONo(), Owner, device, Channel));
    device.AddRootItem(
        std::make_shared<VellAmpChanBridged>(role + ".Bridged", numbers.GenerateONo(), Owner, device, Channel));
    device.AddRootItem(std::make_shared<VellAmpChanLabel>(role + ".Label", numbers.GenerateONo(), Owner, device,
                                                          Channel, std::string()));
    device.AddRootItem(std::make_shared<VellAmpChanModuleLabel>(role + ".ModuleName", numbers.GenerateONo(), Owner,
                                                                device, Channel, std::string()));
    device.AddRootItem(std::make_shared<VellAmpChanDSPLabel>(role + ".DspName", numbers.GenerateONo(), Owner, device,
                                                             Channel, std::string()));
    auto const limiterNumber = numbers.GenerateONo();
    device.AddRootItem(
        std::make_shared<VellAmpChannelPKLM>(numbers, role + ".PKLM", limiterNumber, Owner, device, Channel));
}

// Looks in the root items and one level down into VellBlock children, where the PKLM children
// live. Deeper items are not found. Returns null when the number is absent or its item is not of
// type Item.
template <typename Item>
std::shared_ptr<Item> Find(Fakes::FakeVellDeviceInstance& device, std::uint32_t number)
{
    for (auto const& item : device.RootItems())
    {
        if (item->GetID() == number)
        {
            return std::dynamic_pointer_cast<Item>(item);
        }
        if (auto const block = std::dynamic_pointer_cast<VellBlock>(item); block && block->HasChild(number))
        {
            return std::dynamic_pointer_cast<Item>(block->GetChild(number));
        }
    }
    return nullptr;
}

// True only when every leaf has at least `times` successful transfers; with 1, that means each has
// finished its first poll.
bool EveryLeafSucceeded(Fakes::FakeVellDeviceInstance& device, std::size_t times)
{
    for (auto const number : Leaves)
    {
        if (device.Successes(number) < times)
        {
            return false;
        }
    }
    return true;
}

// GetReading also fills min and max; only the reading is returned.
template <typename Sensor>
float Reading(Sensor& item)
{
    float reading = 0.0F;
    float min = 0.0F;
    float max = 0.0F;
    item.GetReading(reading, min, max);
    return reading;
}

class ChannelItemLoopbackTest : public ::testing::Test
{
protected:
    // On failure, the rig's whole log is printed so that the transfer trace is visible.
    ~ChannelItemLoopbackTest() override
    {
        if (HasFailure())
        {
            for (auto const& line : rig.log.Lines())
            {
                std::cerr << line.text << "\n";
            }
        }
    }

    // The transfers' Warnings so far: failed checks and refused writes.
    std::size_t Warnings() const
    {
        // Counts lines at Common::Warning severity or lower that mention a network error or an
        // Ack. Other warnings are not counted.
        std::size_t count = 0;
        for (auto const& line : rig.log.Lines())
        {
            bool const transfer = line.text.find("Vell Network Error") != std::string::npos ||
                                  line.text.find(" Ack: ") != std::string::npos;
            count += line.severity <= Common::Warning && transfer ? 1 : 0;
        }
        return count;
    }

    // Each test gets its own rig, with the Rules answers and the items of BuildItems.
    LoopbackRig rig{Rules, &BuildItems};
};

TEST_F(ChannelItemLoopbackTest, EveryReadSendsOneRequestAndAppliesItsReply)
{
    ASSERT_TRUE(rig.Ready());
    // Requests are inspected only after every leaf's first poll has completed, so that each read
    // type has been sent.
    ASSERT_TRUE(rig.WaitUntil([](auto& device) { return EveryLeafSucceeded(device, 1); }));

    struct Read
    {
        std::uint16_t type;
        std::uint32_t address;
    };
    // Each read type the channel's items send. Only 342 goes to the pair, not to the channel.
    for (auto const read : {Read{332, Channel}, Read{334, Channel}, Read{336, Channel}, Read{338, Channel},
                            Read{340, Channel}, Read{342, Pair}, Read{344, Channel}, Read{348, Channel},
                            Read{350, Channel}, Read{872, Channel}})
    {
        SCOPED_TRACE(read.type);
        auto const requests = rig.fake.OfType(read.type, 1, 1s);
        // The first poll must send exactly one request of each type.
        ASSERT_EQ(requests.size(), 1U);
        // Every read request is 36 bytes. The 2-byte field at offset 20 holds that same total, and
        // the 4-byte field at offset 28 holds the address.
        EXPECT_EQ(requests[0].bytes.size(), 36U);
        EXPECT_EQ(requests[0].Get(20, 2), 36U);
        EXPECT_EQ(requests[0].Get(28, 4), read.address);
        EXPECT_TRUE(requests[0].checksumOk);
    }

    rig.WithDevice([](Fakes::FakeVellDeviceInstance& device) {
        // Preset away from the expected value, so the check proves that GetGain wrote it; the
        // flags below are preset the same way.
        float attenuation = 1.0F;
        float min = 0.0F;
        float max = 0.0F;
        Find<VellAmpChanAttenuation>(device, AttenuationNumber)->GetGain(attenuation, min, max);
        EXPECT_EQ(attenuation, 0.0F);
        // Raw 100 from the rule reads as about 13.2037 dB.
        EXPECT_NEAR(Reading(*Find<VellAmpChanGain>(device, GainNumber)), 13.2037F, 1e-4F);
        bool flag = true;
        Find<VellAmpChanMute>(device, MuteNumber)->GetSetting(flag);
        EXPECT_FALSE(flag);
        flag = false;
        Find<VellAmpChanBridged>(device, BridgedNumber)->GetReading(flag);
        EXPECT_TRUE(flag);
        std::string text;
        Find<VellAmpChanLabel>(device, LabelNumber)->GetSetting(text);
        EXPECT_EQ(text, "Channel 2");
        Find<VellAmpChanModuleLabel>(device, ModuleNumber)->GetString(text);
        EXPECT_EQ(text, "Module 2");
        Find<VellAmpChanDSPLabel>(device, DSPNumber)->GetString(text);
        EXPECT_EQ(text, "DSP Out 2");
        // Raw 5822 reads as 600 V and raw 22 as 20 V.
        EXPECT_NEAR(Reading(*Find<VellAmpChanPKLMThreshold>(device, ThresholdNumber)), 600.0F, 1e-3F);
        EXPECT_NEAR(Reading(*Find<VellAmpChanPKLMActualThreshold>(device, ActualThresholdNumber)), 20.0F, 1e-4F);
        unsigned short position = 0;
        unsigned short first = 0;
        unsigned short last = 0;
        Find<VellAmpChanPKLMProfile>(device, ProfileNumber)->GetPosition(position, first, last);
        // The rule's profile number 65548 (0x1000C) gives position 12.
        EXPECT_EQ(position, 12);
        for (auto const number : Leaves)
        {
            SCOPED_TRACE(number);
            EXPECT_EQ(device.Failures(number), 0U);
            // Once the reply has been applied, nothing is left scheduled for the item.
            EXPECT_EQ(Find<BaseVellItem>(device, number)->GetScheduledTransfer(), BaseVellItem::None);
        }
    });
    EXPECT_EQ(Warnings(), 0U);
}

TEST_F(ChannelItemLoopbackTest, WritesAreAcknowledgedAndLaterReadsReturnTheWrittenValues)
{
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.WaitUntil([](auto& device) { return EveryLeafSucceeded(device, 1); }));

    rig.WithDevice([](Fakes::FakeVellDeviceInstance& device) {
        // A write of -6 dB must be accepted locally before anything is sent.
        EXPECT_EQ(Find<VellAmpChanAttenuation>(device, AttenuationNumber)->SetGain(-6.0F),
                  OCAModel::OcaStatusCode::OK);
        Find<VellAmpChanMute>(device, MuteNumber)->SetSetting(true);
        Find<VellAmpChanLabel>(device, LabelNumber)->SetSetting("Bass left");
    });
    // Two successes each: the first poll's read, then the write.
    ASSERT_TRUE(rig.WaitUntil([](auto& device) {
        return device.Successes(AttenuationNumber) == 2 && device.Successes(MuteNumber) == 2 &&
               device.Successes(LabelNumber) == 2;
    }));

    // Each write type is its read type plus one: 335, 337 and 873 answer 334, 336 and 872.
    auto const attenuation = rig.fake.OfType(335, 1, 1s);
    ASSERT_EQ(attenuation.size(), 1U);
    EXPECT_EQ(attenuation[0].bytes.size(), 40U);
    EXPECT_EQ(attenuation[0].Get(28, 4), static_cast<std::uint32_t>(Channel));
    // The -6 dB attenuation goes out as raw 24 in the 4-byte field at offset 32.
    EXPECT_EQ(attenuation[0].Get(32, 4), 24U);
    auto const mute = rig.fake.OfType(337, 1, 1s);
    ASSERT_EQ(mute.size(), 1U);
    EXPECT_EQ(mute[0].Get(28, 4), static_cast<std::uint32_t>(Channel));
    EXPECT_EQ(mute[0].Get(32, 4), 1U);
    auto const label = rig.fake.OfType(873, 1, 1s);
    ASSERT_EQ(label.size(), 1U);
    // The label write is 164 bytes, with the text starting at offset 32 and ended by a NUL.
    ASSERT_EQ(label[0].bytes.size(), 164U);
    EXPECT_EQ(std::string(label[0].bytes.begin() + 32, label[0].bytes.begin() + 42), std::string("Bass left\0", 10));

    // Forget the written mute and label here, then read all three back: the
    // values come from the amplifier.
    rig.WithDevice([](Fakes::FakeVellDeviceInstance& device) {
        Find<VellAmpChanMute>(device, MuteNumber)->SetSettingProperty(false);
        Find<VellAmpChanLabel>(device, LabelNumber)->SetStringProperty("stale");
        for (auto const number : {AttenuationNumber, MuteNumber, LabelNumber})
        {
            // Each of the three is scheduled for a read from the amplifier, and Invalidate sets
            // the transfers going. A third success each marks that read as done.
            Find<BaseVellItem>(device, number)->ScheduleTransferFromPhysical();
        }
        device.Invalidate();
    });
    ASSERT_TRUE(rig.WaitUntil([](auto& device) {
        return device.Successes(AttenuationNumber) == 3 && device.Successes(MuteNumber) == 3 &&
               device.Successes(LabelNumber) == 3;
    }));
    // Two reads of each type: the first poll's and this one.
    EXPECT_EQ(rig.fake.OfType(334, 2, 1s).size(), 2U);
    EXPECT_EQ(rig.fake.OfType(336, 2, 1s).size(), 2U);
    EXPECT_EQ(rig.fake.OfType(872, 2, 1s).size(), 2U);
    rig.WithDevice([](Fakes::FakeVellDeviceInstance& device) {
        float gain = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        Find<VellAmpChanAttenuation>(device, AttenuationNumber)->GetGain(gain, min, max);
        // The written values come back rather than the local false and "stale", so these reads
        // were answered from the fake's value store.
        EXPECT_EQ(gain, -6.0F);
        bool muted = false;
        Find<VellAmpChanMute>(device, MuteNumber)->GetSetting(muted);
        EXPECT_TRUE(muted);
        std::string text;
        Find<VellAmpChanLabel>(device, LabelNumber)->GetSetting(text);
        EXPECT_EQ(text, "Bass left");
        for (auto const number : {AttenuationNumber, MuteNumber, LabelNumber})
        {
            EXPECT_EQ(device.Failures(number), 0U);
        }
    });
    EXPECT_EQ(Warnings(), 0U) << "every write was accepted";
}
} // namespace
