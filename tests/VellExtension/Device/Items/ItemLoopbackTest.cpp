// Items through the transfer templates against the Python fake amplifier:
// the real manager finds the frame on a real device network on loopback, and
// the server's device layer runs the device's updates whenever a reply
// invalidates it.

#include <VellExtension/Items/BaseVellItem.h>

#include "TestItem.h"

#include <Testing/LoopbackRig.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace
{
using namespace std::chrono_literals;
using VellExtension::BaseVellItem;
using Testing::LoopbackRig;
using Testing::TestItem;

constexpr std::uint32_t ReadItem = Testing::TestObjectNumber;
constexpr std::uint32_t MisaddressedItem = Testing::TestObjectNumber + 1;
constexpr std::uint16_t MuteRead = MSG_TestMuteRequest::Type;

// Reads of 334 get channel 2 and -12.5 (0xC1480000); writes get the default
// acknowledge (0xFFFFFFFE); reads of 336 get a reply with the right message
// ID from another source ID.
char const* const Rules = R"([{"command":334,"action":"reply","reply_type":335,"reply_size":40,)"
                          R"("payload":[2,0,0,0,0,0,72,193]},)"
                          R"({"command":336,"action":"reply","reply_type":337,"reply_size":40,)"
                          R"("source_id":2457}])";
constexpr float DeviceValue = -12.5f;

std::uint32_t Bits(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The device's items: the attenuation item and one whose replies come from
// another source.
void BuildItems(Fakes::FakeVellDeviceInstance& device)
{
    device.AddRootItem(std::make_shared<TestItem>(device, ReadItem));
    auto misaddressed = std::make_shared<TestItem>(device, MisaddressedItem);
    misaddressed->fromPhysical = [](TestItem& self) { return self.ReadValue<MSG_TestMuteRequest>(0); };
    device.AddRootItem(misaddressed);
}

std::shared_ptr<TestItem> ItemOf(Fakes::FakeVellDeviceInstance& device, std::uint32_t objectNumber)
{
    for (auto const& item : device.RootItems())
    {
        if (item->GetID() == objectNumber)
        {
            return std::dynamic_pointer_cast<TestItem>(item);
        }
    }
    return nullptr;
}

class ItemLoopbackTest : public ::testing::Test
{
protected:
    LoopbackRig rig{Rules, &BuildItems};
};

TEST_F(ItemLoopbackTest, AReadGoesOutByteExactAndItsReplyIsAppliedThenAWriteIsAcknowledged)
{
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.WaitUntil([](auto& device) { return device.Successes(ReadItem) == 1; }));
    rig.WithDevice([](auto& device) {
        auto const item = ItemOf(device, ReadItem);
        EXPECT_EQ(item->values.at(0), DeviceValue);
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    });

    auto const reads = rig.fake.OfType(Testing::ReadType, 1, 1s);
    ASSERT_EQ(reads.size(), 1u);
    auto const& read = reads[0];
    EXPECT_EQ(read.bytes.size(), sizeof(MSG_TestChannelRequest));
    EXPECT_EQ(read.Source(), rig.HostID());
    EXPECT_EQ(read.Destination(), LoopbackRig::FrameID);
    EXPECT_EQ(read.Get(16, 2), 6u);
    EXPECT_EQ(read.Get(18, 2), 2u);
    EXPECT_EQ(read.Get(20, 2), sizeof(MSG_TestChannelRequest));
    EXPECT_NE(read.Get(24, 4), 0u);
    EXPECT_EQ(read.Get(28, 4), 2u);
    EXPECT_TRUE(read.checksumOk);

    rig.WithDevice([](auto& device) {
        auto const item = ItemOf(device, ReadItem);
        item->value = 4.5f;
        item->ScheduleTransferToPhysical();
    });
    ASSERT_TRUE(rig.WaitUntil([](auto& device) { return device.Successes(ReadItem) == 2; }));
    auto const writes = rig.fake.OfType(Testing::ValueType, 1, 1s);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes.size(), sizeof(MSG_TestChannelValue));
    EXPECT_EQ(writes[0].Get(28, 4), 2u);
    EXPECT_EQ(writes[0].Get(32, 4), Bits(4.5f));
    EXPECT_TRUE(writes[0].checksumOk);
    rig.WithDevice([](auto& device) {
        EXPECT_EQ(ItemOf(device, ReadItem)->GetScheduledTransfer(), BaseVellItem::None);
        EXPECT_EQ(device.Failures(ReadItem), 0u);
    });
    EXPECT_EQ(rig.log.Count("[00000001:00000002] Warning, Message SetAmpChAttenuation Ack: -2"), 0);
}

TEST_F(ItemLoopbackTest, AReplyFromAnotherSourceNeverReachesTheItem)
{
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.WaitUntil([](auto& device) { return device.Failures(MisaddressedItem) == 1; }));
    // The fake did answer, with the request's message ID.
    auto const answered = rig.fake.OfType(MuteRead, 1, 1s);
    ASSERT_FALSE(answered.empty());
    rig.WithDevice([](auto& device) {
        auto const item = ItemOf(device, MisaddressedItem);
        EXPECT_TRUE(item->values.empty());
        EXPECT_EQ(device.Successes(MisaddressedItem), 0u);
    });
    EXPECT_EQ(rig.log.Count("Vell Network Error: 'Message GetAmpChMute failed.'."), 1);
}
} // namespace
