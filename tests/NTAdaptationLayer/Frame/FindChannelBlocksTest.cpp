// The channel blocks of a device instance in channel order: on fake trees
// for the members that count and those that do not, and on the real trees
// that the extension's factories build for each channel count.

#include <NTAL/Frame/FindChannelBlocks.h>

#include <Testing/FrameTree.h>
#include <Testing/ModelDevices.h>

#include <Common/DeviceInstanceEntry.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaDevice.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Fakes::FakeBlock;
using Fakes::FakeObject;
using NTAL::FindChannelBlocks;

// The role paths of the blocks found, in order.
std::vector<std::string> Roles(std::vector<std::weak_ptr<OCAModel::IOcaBlock>> const& blocks)
{
    std::vector<std::string> roles;
    for (auto const& weak : blocks)
    {
        // A weak pointer whose block has expired reports "<gone>" instead of a role, so a dead
        // block in the result makes the comparison fail visibly rather than dereferencing null.
        auto const block = weak.lock();
        std::string role = "<gone>";
        if (block)
        {
            block->GetRole(role);
        }
        roles.push_back(role);
    }
    return roles;
}

// The fake tree mixes real channel blocks with members that must be skipped: a plain object, a
// repeated channel number, a block whose role cannot be read, a vanished block, and blocks whose
// roles only resemble a channel path.
TEST(FindChannelBlocksTest, ChannelBlocksComeInChannelOrderAndOtherMembersAreSkipped)
{
    Testing::FrameTree tree;
    tree.Add<FakeBlock>("Dev.Channels.3");
    tree.Add<FakeBlock>("Dev.Channels.1");
    tree.Add<FakeObject>("Dev.Channels.5");       // not a block
    tree.Add<FakeBlock>("Dev.Channels.2");
    tree.Add<FakeBlock>("Dev.Channels.10");
    // "02" reads as channel number 2, which was already added above, so this later block is left
    // out of the result.
    tree.Add<FakeBlock>("Dev.Channels.02");       // the number of channel 2 again, later: dropped
    // Block 6's role read fails with ProcessingFailed, so the search cannot place it and leaves it
    // out.
    tree.Add<FakeBlock>("Dev.Channels.6").role.status = OCAModel::OcaStatusCode::ProcessingFailed;
    tree.Add<FakeBlock>("Dev.Channels.7");
    // Block 7 stays listed as a member of the channels block, but its object has gone, so it is
    // left out.
    tree.Vanish("Dev.Channels.7");
    // Blocks of the channels block whose roles only look like a channel's.
    int odd = 0;
    // None of these is "Dev.Channels." followed by only a number. They are a deeper path, a
    // non-digit, letters, a trailing space, an empty number, a minus sign, another prefix, and a
    // longer prefix.
    for (char const* role : {"Dev.Channels.1.Mute", "Dev.Channels.x", "Dev.Channels.QRM", "Dev.Channels.4 ",
                             "Dev.Channels.", "Dev.Channels.-4", "Mod.Channels.4", "XDev.Channels.4"})
    {
        tree.Add<FakeBlock>("Dev.Channels.odd" + std::to_string(++odd)).role.value = role;
    }

    // The 8 numbered members and the 8 odd ones make 16. This confirms that every member was
    // really added before the search filtered them.
    EXPECT_EQ(tree.Object<FakeBlock>("Dev.Channels").members.value.size(), 16u);
    // The order is by number, not by text or insertion: "10" comes after "3", and 3 was added
    // first.
    EXPECT_THAT(Roles(FindChannelBlocks(tree.SharedInstance())),
                ::testing::ElementsAre("Dev.Channels.1", "Dev.Channels.2", "Dev.Channels.3", "Dev.Channels.10"));
}

TEST(FindChannelBlocksTest, TheFirstBlockOfANumberStays)
{
    Testing::FrameTree tree;
    auto& first = tree.Add<FakeBlock>("Dev.Channels.2");
    auto& second = tree.Add<FakeBlock>("Dev.Channels.2");
    // Both blocks carry the role of channel 2, so the result keeps only the one added first.
    auto const blocks = FindChannelBlocks(tree.SharedInstance());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].lock().get(), &first);
    // This proves the two additions made distinct objects, so the identity check above actually
    // tells them apart.
    EXPECT_NE(&first, &second);
}

TEST(FindChannelBlocksTest, AChannelsBlockWithoutUsableMembersGivesNone)
{
    struct Case
    {
        char const* what;
        std::function<void(Testing::FrameTree&)> layOut;
    } const cases[] = {
        {"no members", [](auto& tree) { tree.template Add<FakeBlock>("Dev.Channels"); }},
        {"channels object not a block", [](auto& tree) { tree.template Add<FakeObject>("Dev.Channels"); }},
        {"members not readable",
         [](auto& tree) {
             tree.AddChannels(2);
             // The channels exist, but the member list cannot be read; the search returns nothing
             // rather than throwing.
             tree.template Object<FakeBlock>("Dev.Channels").members.status = OCAModel::OcaStatusCode::ProcessingFailed;
         }},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Testing::FrameTree tree;
        c.layOut(tree);
        EXPECT_TRUE(FindChannelBlocks(tree.SharedInstance()).empty());
    }
}

TEST(FindChannelBlocksTest, ADeviceWithoutChannelsFailsAsTheObjectLookupDoes)
{
    struct Case
    {
        char const* what;
        std::function<void(Testing::FrameTree&)> layOut;
    } const cases[] = {
        {"no Dev.Channels", [](auto& tree) { tree.template Add<FakeBlock>("Dev.PSU"); }},
        // The role search passes over members that have gone.
        {"Dev.Channels gone",
         [](auto& tree) {
             tree.AddChannels(2);
             tree.Vanish("Dev.Channels");
         }},
        {"a member the device does not know",
         [](auto& tree) {
             tree.AddChannels(2);
             // The member stays listed but the device cannot resolve it, so the whole search
             // throws instead of skipping that member.
             tree.Forget("Dev.Channels.2");
         }},
        {"no root block", [](auto& tree) { tree.Forget("Dev.Root"); }},
        {"a root that is gone", [](auto& tree) { tree.Vanish("Dev.Root"); }},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Testing::FrameTree tree;
        c.layOut(tree);
        EXPECT_THROW(FindChannelBlocks(tree.SharedInstance()), OCAModel::IOcaDevice::ObjectNotFoundException);
    }
    // A null instance throws a different exception from a failed lookup.
    EXPECT_THROW(FindChannelBlocks(nullptr), std::invalid_argument);
}

TEST(FindChannelBlocksTest, AChannelNumberBeyondTheConversionFails)
{
    Testing::FrameTree tree;
    tree.Add<FakeBlock>("Dev.Channels.99999999999999999999999");
    // The out_of_range from converting the oversized number propagates; the member is not skipped.
    EXPECT_THROW(FindChannelBlocks(tree.SharedInstance()), std::out_of_range);
}

TEST(FindChannelBlocksTest, RealTreesGiveOneBlockPerAmplifierChannel)
{
    Testing::ModelDevices models;
    struct Case
    {
        char const* model;
        std::vector<std::string> roles; // empty: no "Dev.Channels" at all
    } const cases[] = {
        {"JORVA 9N22", {"Dev.Channels.0", "Dev.Channels.1", "Dev.Channels.2", "Dev.Channels.3"}},
        {"JORVA 5200", {"Dev.Channels.0", "Dev.Channels.1"}},
        {"IVRA 31", {}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.model);
        auto const device = models.Create(c.model);
        // The device's mutex is held while its active instance and tree are read.
        std::lock_guard const lock(*device->GetMutex());
        auto const instance = device->GetActiveInstance().instance;
        if (c.roles.empty())
        {
            EXPECT_THROW(FindChannelBlocks(instance), OCAModel::IOcaDevice::ObjectNotFoundException);
        }
        else
        {
            // On real trees, channel roles are numbered from 0.
            EXPECT_EQ(Roles(FindChannelBlocks(instance)), c.roles);
        }
    }
}
} // namespace
