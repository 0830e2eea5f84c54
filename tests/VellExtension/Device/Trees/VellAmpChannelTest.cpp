// An amplifier channel's block: which items each model gets, their object
// numbers drawn depth-first, where the sweep's items live, the status as a
// monitor-data listener, and what the items show before any reply.

#include <VellExtension/Trees/VellAmpChannel.h>

#include <VellExtension/Channel/VellAmpChanAttenuation.h>
#include <VellExtension/Channel/VellAmpChanBridged.h>
#include <VellExtension/Channel/VellAmpChanDSPLabel.h>
#include <VellExtension/Channel/VellAmpChanGain.h>
#include <VellExtension/Channel/VellAmpChanLabel.h>
#include <VellExtension/Channel/VellAmpChanModuleLabel.h>
#include <VellExtension/Channel/VellAmpChanMute.h>
#include <VellExtension/Ohmwatch/VellImpedanceSweepDataSensor.h>
#include <VellExtension/Status/VellAmpChannelStatus.h>
#include <VellExtension/Trees/VellAmpChannelsBlock.h>

#include "ChannelTree.h"
#include "DeviceLevelInstance.h"

#include <Fakes/VellDeviceInstance.h>
#include <Testing/ItemRig.h>

#include <Vell/BroadcastRecords.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <boost/endian/conversion.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;
using Testing::TreeOf;

// Parent number handed to each channel built here. The tests check the children's parents against
// the channel's own number, never against this one.
constexpr std::uint32_t Owner = 4200;
// Every expected role is this prefix plus a suffix from the tables, and the channel built with it
// has index 2, matching the role's last part.
constexpr char const* ChannelRole = "Dev.Channels.2";

// One channel of index 2 on a fake device of the given product type, numbered from a generator
// that starts at 5000.
struct Built
{
    explicit Built(int productType) : device(productType, "VIRTUAL_1")
    {
        // Drawn in the body before the channel is made, so the channel takes 5000 and everything
        // it builds draws from 5001 on; the tables' offsets count from this number.
        number = numbers.GenerateONo();
        channel = std::make_shared<VellAmpChannel>(numbers, ChannelRole, number, Owner, device, short{2});
    }

    // The number the next item would get, less the channel's own.
    std::uint32_t Stride() { return numbers.GenerateONo() - number; }

    Fakes::FakeVellDeviceInstance device;
    OCAModel::SequentialOcaONoGenerator numbers{5000};
    std::uint32_t number = 0;
    std::shared_ptr<VellAmpChannel> channel;
};

// An item's role suffix and how far its object number lies past the channel's.
struct Offset
{
    char const* suffix;
    std::uint32_t offset;
};

// Per product type: the expected direct members, the offsets of some items (not all), and how many
// numbers the channel and its items use together.
struct ChannelModelCase
{
    int productType;
    std::set<std::string> members;
    std::vector<Offset> offsets;
    // The number after the channel's subtree, less the channel's own.
    std::uint32_t stride;
};

// The eight members every model's channel has; the cases add their extras through With.
std::set<std::string> const Always{".Label", ".Status", ".ModuleName", ".DspName", ".Mute", ".AmpGain",
                                   ".Attenuation", ".PKLM"};

// Takes the set by value, so Always itself is never changed by the additions.
std::set<std::string> With(std::set<std::string> set, std::initializer_list<char const*> more)
{
    set.insert(more.begin(), more.end());
    return set;
}

// Listed offsets need not be consecutive; the gaps are items the table leaves out, which the test
// still counts. For type 9 the stride of 20 means the channel and nineteen items take 5000 to
// 5019, ending with .PKLM.Profile at offset 19.
std::vector<ChannelModelCase> const ChannelModels{
    // Bridge mode only.
    {9,
     With(Always, {".Bridged"}),
     {{".Label", 1}, {".Status", 2}, {".ModuleName", 10}, {".DspName", 11}, {".Mute", 12}, {".Bridged", 13},
      {".AmpGain", 14}, {".Attenuation", 15}, {".PKLM", 16}, {".PKLM.Profile", 19}},
     20},
    // Nothing optional.
    {14,
     Always,
     {{".Label", 1}, {".Status", 2}, {".ModuleName", 10}, {".Mute", 12}, {".AmpGain", 13}, {".PKLM", 15}},
     19},
    // Bridge mode, QRM and the load monitoring with its sweep.
    {21,
     With(Always, {".Bridged", ".QRM", ".Ohmwatch", ".ImpedanceSweep"}),
     {{".Label", 1}, {".Status", 2}, {".ModuleName", 10}, {".Mute", 12}, {".Bridged", 13}, {".PKLM", 16},
      {".QRM", 20}, {".QRM.ZNominalLoad", 23}, {".Ohmwatch", 24}, {".Ohmwatch.High.Frequency", 35},
      {".Ohmwatch.Low", 36}, {".Ohmwatch.Calibration", 45}, {".ImpedanceSweep", 46},
      {".ImpedanceSweep.Data", 47}, {".ImpedanceSweep.Measurement", 48}},
     49},
    // QRM and the load monitoring, no bridge mode.
    {25,
     With(Always, {".QRM", ".Ohmwatch", ".ImpedanceSweep"}),
     {{".Label", 1}, {".Status", 2}, {".ModuleName", 10}, {".Mute", 12}, {".AmpGain", 13}, {".PKLM", 15},
      {".QRM", 19}, {".Ohmwatch", 23}, {".ImpedanceSweep", 45}, {".ImpedanceSweep.Measurement", 47}},
     48},
};

TEST(VellAmpChannel, EachModelGetsItsItemsNumberedDepthFirst)
{
    for (auto const& model : ChannelModels)
    {
        SCOPED_TRACE(model.productType);
        Built built(model.productType);
        // MemberSuffixes sees only direct members, so nested roles such as .PKLM.Profile appear
        // among the offsets but never in the member sets.
        EXPECT_EQ(Testing::MemberSuffixes(*built.channel), model.members);
        auto const tree = TreeOf(*built.channel);
        for (auto const& offset : model.offsets)
        {
            SCOPED_TRACE(offset.suffix);
            auto const found = tree.find(std::string(ChannelRole) + offset.suffix);
            // ASSERT returns from the whole test body, so a missing role also skips the models
            // after it, not just this one.
            ASSERT_NE(found, tree.end());
            EXPECT_EQ(found->second.number, built.number + offset.offset);
        }
        // Every number of the subtree is drawn once, with none left out.
        std::set<std::uint32_t> numbers;
        for (auto const& [role, entry] : tree)
        {
            numbers.insert(entry.number);
        }
        // The map is keyed by role, so equal sizes mean no two items share a number.
        EXPECT_EQ(numbers.size(), tree.size());
        // Stride draws a number, so it is taken once and reused. For type 9 the next draw is 5020,
        // giving stride 20. The highest number must then be 5019, and twenty distinct numbers from
        // 5000 fill the range with no gap.
        auto const stride = built.Stride();
        EXPECT_EQ(*numbers.rbegin(), built.number + stride - 1);
        EXPECT_EQ(numbers.size(), stride);
        EXPECT_EQ(stride, model.stride);
    }
}

// Type 21 has the sweep. Its two items hang under the sweep block, not the channel, and take the
// two numbers right after it, which are also the channel subtree's last.
TEST(VellAmpChannel, EveryChildIsOwnedByTheChannelAndTheSweepsItemsByTheSweep)
{
    Built built(21);
    auto const tree = TreeOf(*built.channel);
    auto const& sweep = tree.at(std::string(ChannelRole) + ".ImpedanceSweep");
    auto const& data = tree.at(std::string(ChannelRole) + ".ImpedanceSweep.Data");
    auto const& measurement = tree.at(std::string(ChannelRole) + ".ImpedanceSweep.Measurement");
    EXPECT_EQ(sweep.parent, built.number);
    EXPECT_EQ(data.parent, sweep.number);
    EXPECT_EQ(measurement.parent, sweep.number);
    EXPECT_EQ(data.number, sweep.number + 1);
    EXPECT_EQ(measurement.number, sweep.number + 2);
    EXPECT_EQ(built.Stride(), measurement.number + 1 - built.number);
    // HasChild looks at direct children only; the sweep's items are reached through the sweep.
    EXPECT_FALSE(built.channel->HasChild(data.number));
    EXPECT_FALSE(built.channel->HasChild(measurement.number));
    auto const sweepBlock = std::dynamic_pointer_cast<VellBlock>(sweep.item);
    ASSERT_TRUE(sweepBlock);
    EXPECT_EQ(Testing::MemberSuffixes(*sweepBlock), (std::set<std::string>{".Data", ".Measurement"}));
    // Held by its block and by this test: the measurement holds it weakly.
    EXPECT_TRUE(std::dynamic_pointer_cast<VellImpedanceSweepDataSensor>(data.item));
    // data is a reference into tree, so the count is the block's pointer plus the map's copy; any
    // further copy taken before this line would raise it.
    EXPECT_EQ(data.item.use_count(), 2) << "the block's and the test's";

    for (auto const& [role, entry] : tree)
    {
        // Keeps roles exactly one level below the channel. Dev.Channels.2.Mute passes;
        // Dev.Channels.2.ImpedanceSweep.Data has a second dot after the prefix and does not. The
        // channel's own role lacks the trailing dot.
        if (role.starts_with(std::string(ChannelRole) + ".") &&
            role.find('.', std::string(ChannelRole).size() + 1) == std::string::npos)
        {
            SCOPED_TRACE(role);
            EXPECT_EQ(entry.parent, built.number);
        }
    }
}

// Counts registrations on the fake device by call name, made while the channel is built; no
// monitor data is sent here.
TEST(VellAmpChannel, TheStatusAndTheReadImpedancesListenToMonitorData)
{
    struct Case
    {
        int productType;
        std::size_t listeners;
    };
    // The load monitoring's two read impedances listen too.
    for (auto const c : {Case{9, 1}, Case{14, 1}, Case{21, 3}, Case{25, 3}})
    {
        SCOPED_TRACE(c.productType);
        Built built(c.productType);
        EXPECT_EQ(built.device.Count("AddMonitorDataListener"), c.listeners);
    }
}

TEST(VellAmpChannel, OnARealInstanceEachStatusFollowsTheMonitorBroadcasts)
{
    Testing::ItemRig rig;
    std::shared_ptr<VellAmpChannelsBlock> channels;
    // The callback runs while the device-level instance is built, taking numbers from the
    // instance's own generator and putting the channels block under the real root block.
    Testing::DeviceLevelInstance built(rig.services, 21, "JORVA 21", [&](Testing::DeviceLevelInstance& instance) {
        auto& numbers = instance.instance->GetObjectNumberGenerator();
        channels = std::make_shared<VellAmpChannelsBlock>(numbers, "Dev.Channels", numbers.GenerateONo(),
                                                          VellRootBlock::ObjectNumber, *instance.instance, 4);
        instance.rootBlock->AddChild(channels);
    });
    built.instance->SetFirmwareCompatibility(VellDeviceInstance::Compatible);
    // Powered, with each channel's flags word at 4 + 8 x channel.
    auto message = std::make_shared<MSG_BroadcastJorvaStatusData>();
    // Zeroed first, so only the first byte and the four channel words are non-zero.
    std::memset(message->body, 0, sizeof message->body);
    message->body[0] = 1;
    for (std::uint32_t channel = 0; channel < 4; ++channel)
    {
        // Each channel gets its own value: channel 2 writes 0x102 at bytes 20 to 23, so a status
        // that handed back another channel's slot, or nothing, would fail.
        boost::endian::store_little_u32(message->body + 4 + 8 * channel, 0x100U + channel);
    }
    built.instance->SetMonitorData(message);

    auto const tree = TreeOf(*channels);
    for (std::uint32_t channel = 0; channel < 4; ++channel)
    {
        SCOPED_TRACE(channel);
        auto const status = std::dynamic_pointer_cast<VellAmpChannelStatus>(
            tree.at("Dev.Channels." + std::to_string(channel) + ".Status").item);
        ASSERT_TRUE(status);
        // The status's copy is read with the broadcast's layout, so the same offset must find the
        // same word. It is copied into bytes so load_little_u32 can read it at a byte offset.
        auto const data = status->ReadPhysicalMonitorData();
        unsigned char bytes[sizeof data];
        std::memcpy(bytes, &data, sizeof data);
        EXPECT_EQ(boost::endian::load_little_u32(bytes + 4 + 8 * channel), 0x100U + channel);
    }
    // One message was set, and the count stays at one after all four statuses have read it.
    EXPECT_EQ(built.monitorData->Count(), 1U);
}

TEST(VellAmpChannel, ABadChannelIndexBuildsNothing)
{
    // 4 is one past the last of four channels and -1 is below the first; both must throw before
    // anything is drawn or registered.
    for (short const channel : {short{4}, short{-1}})
    {
        SCOPED_TRACE(channel);
        Fakes::FakeVellDeviceInstance device(21, "VIRTUAL_1");
        OCAModel::SequentialOcaONoGenerator numbers{5000};
        auto const number = numbers.GenerateONo();
        try
        {
            auto const made = std::make_shared<VellAmpChannel>(numbers, ChannelRole, number, Owner, device, channel);
            // Reached only if construction did not throw; GetID makes the message name what was
            // built.
            ADD_FAILURE() << "built " << made->GetID();
        }
        catch (std::logic_error const& error)
        {
            EXPECT_STREQ(error.what(), "Bad amp channel index!");
        }
        // The channel's number was drawn outside the constructor, so a next draw of number + 1
        // shows the failed constructor drew none.
        EXPECT_EQ(numbers.GenerateONo(), number + 1);
        EXPECT_EQ(device.Count("AddMonitorDataListener"), 0U);
    }
}

template <typename Item>
std::shared_ptr<Item> ItemAt(std::map<std::string, Testing::TreeEntry> const& tree, char const* suffix)
{
    // tree.at throws std::out_of_range for a role not in the tree; a wrong type is reported by
    // EXPECT_TRUE and the empty pointer is returned.
    auto item = std::dynamic_pointer_cast<Item>(tree.at(std::string(ChannelRole) + suffix).item);
    EXPECT_TRUE(item) << suffix;
    return item;
}

TEST(VellAmpChannel, ItemsShowTheirInitialValuesBeforeAnyReply)
{
    Built built(21);
    auto const tree = TreeOf(*built.channel);
    // Each out value is seeded with something other than the expected result, so a getter that
    // wrote nothing would be caught.
    std::string text = "x";
    ItemAt<VellAmpChanLabel>(tree, ".Label")->GetSetting(text);
    EXPECT_EQ(text, "");
    text = "x";
    ItemAt<VellAmpChanModuleLabel>(tree, ".ModuleName")->GetString(text);
    EXPECT_EQ(text, "");
    text = "x";
    ItemAt<VellAmpChanDSPLabel>(tree, ".DspName")->GetString(text);
    EXPECT_EQ(text, "");
    bool flag = false;
    ItemAt<VellAmpChanMute>(tree, ".Mute")->GetSetting(flag);
    EXPECT_TRUE(flag);
    flag = true;
    ItemAt<VellAmpChanBridged>(tree, ".Bridged")->GetReading(flag);
    EXPECT_FALSE(flag);
    float value = 0.0F;
    float min = 0.0F;
    float max = 0.0F;
    ItemAt<VellAmpChanGain>(tree, ".AmpGain")->GetReading(value, min, max);
    // Compared within 1e-5 rather than exactly, as a float result.
    EXPECT_NEAR(value, 35.003666F, 1e-5F);
    value = 1.0F;
    ItemAt<VellAmpChanAttenuation>(tree, ".Attenuation")->GetGain(value, min, max);
    EXPECT_EQ(value, 0.0F);
}
} // namespace
