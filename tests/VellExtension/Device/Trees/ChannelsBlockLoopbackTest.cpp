// The channels block of a four-channel model against the Python fake
// amplifier over loopback: the real manager, device network and device layer
// carry the bridged pairs' reads and writes, and the fake answers them from
// its value store (pair 1 is held bridged by a rule; an accepted write of
// pair 0 changes what its later reads return), while every channel's items
// read alongside.

#include <VellExtension/Trees/VellAmpChannelsBlock.h>

#include <VellExtension/Generic/VellBooleanActuator.h>

#include "ChannelTree.h"

#include <Testing/LoopbackRig.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using namespace VellExtension;
using Testing::LoopbackRig;

constexpr std::uint32_t BlockNumber = 4096;
constexpr std::uint32_t RootNumber = 100;
constexpr short Channels = 4;

char const* const Rules = R"([{"command":342,"index":1,"fields":{"bridged":1}}])";

void BuildItems(Fakes::FakeVellDeviceInstance& device)
{
    OCAModel::SequentialOcaONoGenerator numbers;
    device.AddRootItem(std::make_shared<VellAmpChannelsBlock>(numbers, "Dev.Channels", numbers.GenerateONo(),
                                                              RootNumber, device, Channels));
}

std::shared_ptr<VellAmpChannelsBlock> BlockOf(Fakes::FakeVellDeviceInstance& device)
{
    return std::dynamic_pointer_cast<VellAmpChannelsBlock>(device.RootItems().at(0));
}

std::shared_ptr<VellBooleanActuator> PairOf(VellAmpChannelsBlock& block, char const* role)
{
    return std::dynamic_pointer_cast<VellBooleanActuator>(Testing::TreeOf(block).at(role).item);
}

// The requests without the network's repeats of one (same message ID), which
// a slow answer under load brings.
std::vector<Testing::FakeAmpDatagram> Distinct(std::vector<Testing::FakeAmpDatagram> const& requests)
{
    constexpr std::size_t MessageIdOffset = 24;
    std::set<std::uint64_t> seen;
    std::vector<Testing::FakeAmpDatagram> distinct;
    for (auto const& request : requests)
    {
        if (seen.insert(request.Get(MessageIdOffset, 4)).second)
        {
            distinct.push_back(request);
        }
    }
    return distinct;
}

class ChannelsBlockLoopbackTest : public ::testing::Test
{
protected:
    ~ChannelsBlockLoopbackTest() override
    {
        if (HasFailure())
        {
            for (auto const& line : rig.log.Lines())
            {
                std::cerr << line.text << "\n";
            }
        }
    }

    std::set<std::string> Members()
    {
        std::set<std::string> members;
        rig.WithDevice([&](Fakes::FakeVellDeviceInstance& device)
                       { members = Testing::MemberSuffixes(*BlockOf(device)); });
        return members;
    }

    std::size_t Successes()
    {
        std::size_t successes = 0;
        rig.WithDevice([&](Fakes::FakeVellDeviceInstance& device) { successes = device.Successes(BlockNumber); });
        return successes;
    }

    // Both pairs' exchanges after `before` were taken and the block's transfer
    // has ended, so a new scheduling acts.
    bool WaitForBothPairs(std::size_t before)
    {
        return rig.WaitUntil([before](auto& device) {
            return device.Successes(BlockNumber) >= before + 2 &&
                   BlockOf(device)->GetScheduledTransfer() == BaseVellItem::None;
        });
    }

    LoopbackRig rig{Rules, &BuildItems};
};

TEST_F(ChannelsBlockLoopbackTest, PairsAreReadAndWrittenByIndexAndTheirChannelsFollow)
{
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(WaitForBothPairs(0));
    EXPECT_EQ(Members(), (std::set<std::string>{".QRM", ".BridgedPair.0-1", ".BridgedPair.2-3", ".0", ".1", ".2"}));
    for (auto const& request : rig.fake.OfType(342))
    {
        EXPECT_EQ(request.bytes.size(), 36U);
        EXPECT_TRUE(request.checksumOk);
        EXPECT_LE(request.Get(28, 4), 1U);
    }

    auto const beforeWrite = Successes();
    rig.WithDevice([](Fakes::FakeVellDeviceInstance& device) {
        EXPECT_EQ(PairOf(*BlockOf(device), "Dev.Channels.BridgedPair.0-1")->SetSetting(true),
                  OCAModel::OcaStatusCode::OK);
    });
    ASSERT_TRUE(WaitForBothPairs(beforeWrite));
    // Each pair is written once; when the two acknowledges are taken on
    // different update passes, a pair already answered goes again with the
    // same value, which changes nothing at the amplifier.
    auto const writes = Distinct(rig.fake.OfType(343, 2, 1s));
    ASSERT_GE(writes.size(), 2U);
    std::set<std::uint32_t> pairsWritten;
    for (auto const& write : writes)
    {
        auto const pair = write.Get(28, 4);
        SCOPED_TRACE(pair);
        pairsWritten.insert(pair);
        EXPECT_EQ(write.bytes.size(), 40U);
        EXPECT_TRUE(write.checksumOk);
        EXPECT_EQ(write.Get(32, 4), 1U) << "pair 0 as set, pair 1 as read";
    }
    EXPECT_EQ(pairsWritten, (std::set<std::uint32_t>{0, 1}));
    EXPECT_EQ(writes[0].Get(28, 4), 0U) << "the pairs go in order";
    EXPECT_EQ(Members(), (std::set<std::string>{".QRM", ".BridgedPair.0-1", ".BridgedPair.2-3", ".0", ".2"}));

    // Forget pair 0 here and read it back: the amplifier kept the write.
    auto const beforeRead = Successes();
    rig.WithDevice([](Fakes::FakeVellDeviceInstance& device) {
        auto const block = BlockOf(device);
        PairOf(*block, "Dev.Channels.BridgedPair.0-1")->SetSettingProperty(false);
        block->ScheduleTransferFromPhysical();
    });
    ASSERT_TRUE(WaitForBothPairs(beforeRead));
    rig.WithDevice([](Fakes::FakeVellDeviceInstance& device) {
        bool bridged = false;
        PairOf(*BlockOf(device), "Dev.Channels.BridgedPair.0-1")->GetSetting(bridged);
        EXPECT_TRUE(bridged);
        EXPECT_EQ(device.Failures(BlockNumber), 0U);
    });
    EXPECT_EQ(Members(), (std::set<std::string>{".QRM", ".BridgedPair.0-1", ".BridgedPair.2-3", ".0", ".2"}));
    EXPECT_EQ(rig.log.CountPrefix("Vell Network Error: 'Unexpected bridged"), 0);
    EXPECT_EQ(rig.log.CountPrefix("[00000001:00000002] Warning, Message SetAmpChBridged"), 0);
}
} // namespace
