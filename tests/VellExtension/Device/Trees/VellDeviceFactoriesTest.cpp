// The device-instance factories of every model, as the manager registers
// them: the tree each builds (roles, classes, numbers and owners in build
// order, the module under "full" only), the model description, and the
// registrations with the instance (top-level meters, monitor-data and
// selection listeners, the temperature data item).

#include <VellExtension/Trees/VellDeviceFactories.h>

#include "ManagerFixture.h"
#include "ModuleMeters.h"

#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Instance/VellDeviceManager.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Instance/VellSelectFrame.h>
#include <VellExtension/Items/VellBlock.h>
#include <VellExtension/Module/VellMeter.h>
#include <VellExtension/Module/VellModuleGain.h>
#include <VellExtension/Status/VellDeviceStatusHX3R.h>
#include <VellExtension/Status/VellDeviceStatusHX5R.h>
#include <VellExtension/Status/VellFusar7400R.h>
#include <VellExtension/Status/VellFusarHX5R.h>
#include <VellExtension/Status/VellPSUStatus.h>
#include <VellExtension/Trees/VellAmpChannel.h>
#include <VellExtension/Trees/VellAmpChannelsBlock.h>

#include <OCAModel/IOcaWorker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;

// Which status class the model's "Dev.Status" item must be, checked by a cast in the build test.
enum class Status
{
    HX3R,
    HX5R,
};

// Which fusar item the model's PSU block must hold; None means the tree has no "Dev.PSU.Fusar"
// item at all.
enum class Fusar
{
    None,
    Jorva7400R,
    HX5R,
};

// The two feature sets the manager can recall; only Full builds the "Mod" subtree.
enum class FeatureSet
{
    Full,
    Nesk,
};

// One row of expectations per model, checked by every test below against what the registered
// factory builds.
struct ModelCase
{
    // Must equal the factory's GetTypeID exactly, since FactoryFor matches on it.
    char const* typeID;
    // Expected both from the factory's GetProductID and the built instance's GetProductType.
    int productID;
    Status status;
    // Whether one "Dev.PSU" block and one VellPSUStatus under it exist.
    bool psu;
    Fusar fusar;
    // Whether the instance returns a non-null temperature data item; IVRA rows differ only by
    // this.
    bool temperatureItem;
    // Number of VellAmpChannel children of "Dev.Channels"; zero means no channels block is built.
    short channels;
    // The root block's children in number order under "full".
    std::vector<std::string> rootChildren;
};

// Root-block children in number order; HX3R models place "Mod" before the PSU and channel blocks,
// HX5R models after them, so the two build orders differ.
std::vector<std::string> const Ivra{"Dev.Reset", "Dev.Selected", "Dev.Meter.Rate", "Dev.Status", "Mod"};
std::vector<std::string> const HX3R{"Dev.Reset", "Dev.Selected", "Dev.Meter.Rate", "Dev.Status",
                                    "Mod",       "Dev.PSU",      "Dev.Channels"};
std::vector<std::string> const HX5R{"Dev.Reset", "Dev.Selected", "Dev.Meter.Rate", "Dev.Status",
                                    "Dev.PSU",   "Dev.Channels", "Mod"};

// Holds each registered model once; the registration test fails if a factory's type ID is missing
// here or a row has no factory.
std::vector<ModelCase> const Models{
    {"JORVA 9N22", 20, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"JORVA 6N22", 19, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"JORVA 4N22", 24, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"JORVA 2N22", 28, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"RUNA 170:2V", 23, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"RUNA 95:2V", 22, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"RUNA 66:2V", 21, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"RUNA 39:2V", 29, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"RUNA 33:2V", 27, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"RUNA 14:2V", 26, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"RUNA 7:2V", 25, Status::HX5R, true, Fusar::HX5R, true, 4, HX5R},
    {"JORVA 3600R", 4, Status::HX3R, true, Fusar::None, true, 4, HX3R},
    {"JORVA 5200", 6, Status::HX3R, true, Fusar::None, true, 2, HX3R},
    {"JORVA 7400R", 9, Status::HX3R, true, Fusar::Jorva7400R, true, 4, HX3R},
    {"7400 SX", 14, Status::HX3R, true, Fusar::Jorva7400R, true, 4, HX3R},
    {"IVRA 31", 10, Status::HX3R, false, Fusar::None, false, 0, Ivra},
    {"IVRA 57", 12, Status::HX3R, false, Fusar::None, false, 0, Ivra},
    {"IVRA 31 FENNA", 11, Status::HX3R, false, Fusar::None, true, 0, Ivra},
    {"IVRA 57 FENNA", 13, Status::HX3R, false, Fusar::None, true, 0, Ivra},
};

// One item of a tree: where the walk found it and what it says of itself.
struct Node
{
    // The item's Vell class ID, used as its role in every lookup.
    std::string role;
    std::uint32_t number;
    std::uint32_t parent; // the number of the block that holds it
    std::uint32_t owner;  // what the item reports as its owner
    // Kept only so tests can cast to the concrete item class; equality ignores it.
    std::shared_ptr<IVellItem> item;

    // Compares structure only, so trees of two separate instances compare equal when roles,
    // numbers, parents and owners match.
    bool operator==(Node const& other) const
    {
        return role == other.role && number == other.number && parent == other.parent && owner == other.owner;
    }
};

// Appends the item before its children (preorder), then recurses into a block's members, so a
// block's subtree lies contiguously after it in nodes.
void Walk(std::shared_ptr<IVellItem> const& item, std::uint32_t parent, std::vector<Node>& nodes)
{
    // Stays 0 for items that are not IOcaWorker; the status GetOwner returns is not checked.
    std::uint32_t owner = 0;
    if (auto* const object = dynamic_cast<OCAModel::IOcaWorker*>(item.get()))
    {
        object->GetOwner(owner);
    }
    nodes.push_back({item->GetVellClassID(), item->GetID(), parent, owner, item});
    auto const block = std::dynamic_pointer_cast<VellBlock>(item);
    if (!block)
    {
        return;
    }
    std::vector<OCAModel::OcaObjectIdentification> members;
    block->GetMembers(members);
    std::vector<std::uint32_t> numbers;
    for (auto const& member : members)
    {
        numbers.push_back(member.ONo);
    }
    // Sorting makes the walk follow member numbers whatever order GetMembers reports them in.
    std::sort(numbers.begin(), numbers.end());
    for (auto const number : numbers)
    {
        // Each child records this block's ID as its parent, which the build test compares with the
        // child's own reported owner.
        Walk(block->GetChild(number), block->GetID(), nodes);
    }
}

// The whole tree: the root items in their order, blocks depth-first with
// their children in number order.
std::vector<Node> Tree(VellDeviceInstance const& instance)
{
    std::vector<Node> nodes;
    for (auto const& item : instance.GetRootItems())
    {
        // Root items get parent 0, so ChildrenOf(tree, 0) would list them.
        Walk(item, 0, nodes);
    }
    return nodes;
}

// Keeps tree order, so several items with one role come back in walk order.
std::vector<Node> WithRole(std::vector<Node> const& tree, std::string const& role)
{
    std::vector<Node> found;
    std::copy_if(tree.begin(), tree.end(), std::back_inserter(found), [&](Node const& node) {
        return node.role == role;
    });
    return found;
}

// Direct children only, in number order because Walk sorted them; the second condition keeps a
// node whose number equals its parent number from being listed as its own child.
std::vector<Node> ChildrenOf(std::vector<Node> const& tree, std::uint32_t number)
{
    std::vector<Node> found;
    std::copy_if(tree.begin(), tree.end(), std::back_inserter(found), [&](Node const& node) {
        return node.parent == number && node.number != number;
    });
    return found;
}

// Projects nodes to their roles so whole child lists compare against expected vectors in one
// assertion.
std::vector<std::string> Roles(std::vector<Node> const& nodes)
{
    std::vector<std::string> roles;
    for (auto const& node : nodes)
    {
        roles.push_back(node.role);
    }
    return roles;
}

// Null when the role is absent, appears more than once, or the item is of another class, so a
// non-null result proves exactly one such item of that class.
template <typename Item>
std::shared_ptr<Item> Only(std::vector<Node> const& tree, std::string const& role)
{
    auto const found = WithRole(tree, role);
    return found.size() == 1 ? std::dynamic_pointer_cast<Item>(found[0].item) : nullptr;
}

class VellDeviceFactoriesTest : public Testing::ManagerFixture
{
public:
    // The manager is created and initialized once per test before any factory is made from it.
    VellDeviceFactoriesTest()
    {
        MakeManager();
        manager->Initialize(host, {});
    }

    void Use(FeatureSet featureSet)
    {
        // Later builds follow the recalled feature set; the tests call this before Build.
        manager->RecallSettings(Testing::Bytes(featureSet == FeatureSet::Nesk ? R"({"vell_feature_set":"nesk"})"
                                                                               : R"({"vell_feature_set":"full"})"));
    }

    // The factory the manager registers for the model (whatever the feature
    // set: the IVRA factories build under "nesk" too when asked).
    std::shared_ptr<Common::IDeviceInstanceFactory> FactoryFor(std::string const& typeID)
    {
        // Each call makes a fresh factory from every registration until one matches; returns null
        // when no type ID matches.
        for (auto const& registration : VellFactoryRegistrations())
        {
            auto factory = registration.make(manager);
            if (factory->GetTypeID() == typeID)
            {
                return factory;
            }
        }
        return nullptr;
    }

    std::shared_ptr<VellDeviceInstance> Build(std::string const& typeID)
    {
        auto const factory = FactoryFor(typeID);
        // Null both when no factory matches and when the created instance is not a
        // VellDeviceInstance, which the tests then assert against.
        return factory ? std::dynamic_pointer_cast<VellDeviceInstance>(factory->CreateDeviceInstance()) : nullptr;
    }
};

// Sorting both lists before comparing catches a model registered twice or never, while the loop
// checks each product ID.
TEST_F(VellDeviceFactoriesTest, TheRegistrationsCoverEveryModelOnce)
{
    std::vector<std::string> registered;
    for (auto const& registration : VellFactoryRegistrations())
    {
        auto const factory = registration.make(manager);
        registered.push_back(factory->GetTypeID());
        auto const model = std::find_if(Models.begin(), Models.end(), [&](ModelCase const& row) {
            return row.typeID == factory->GetTypeID();
        });
        ASSERT_NE(model, Models.end()) << factory->GetTypeID();
        EXPECT_EQ(factory->GetProductID(), model->productID);
    }
    std::vector<std::string> expected;
    for (auto const& model : Models)
    {
        expected.push_back(model.typeID);
    }
    std::sort(registered.begin(), registered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(registered, expected);
}

TEST_F(VellDeviceFactoriesTest, EveryModelBuildsItsTreeInBuildOrder)
{
    // The whole build check runs once per feature set, and the same model must build both ways.
    for (auto const featureSet : {FeatureSet::Full, FeatureSet::Nesk})
    {
        Use(featureSet);
        for (auto const& model : Models)
        {
            SCOPED_TRACE(std::string(model.typeID) + (featureSet == FeatureSet::Nesk ? " nesk" : " full"));
            auto const instance = Build(model.typeID);
            ASSERT_NE(instance, nullptr);
            EXPECT_EQ(instance->GetProductType(), model.productID);
            auto const tree = Tree(*instance);

            // The root items at their fixed numbers, the root block with owner 0.
            std::vector<std::pair<std::string, std::uint32_t>> rootItems;
            for (auto const& item : instance->GetRootItems())
            {
                rootItems.emplace_back(item->GetVellClassID(), item->GetID());
            }
            EXPECT_EQ(rootItems, (std::vector<std::pair<std::string, std::uint32_t>>{{"Dev.FirmwareManager", 3},
                                                                                      {"Dev.DeviceManager", 1},
                                                                                      {"Dev.PowerManager", 5},
                                                                                      {"Dev.SubscriptionManager", 4},
                                                                                      {"Dev.Root", 100}}));
            // at(0) throws if no "Dev.Root" item was walked, failing the test instead of reading
            // past the vector.
            EXPECT_EQ(WithRole(tree, "Dev.Root").at(0).owner, 0u);

            // Depth-first, every item below the root block took the next
            // number, and each is owned by the block that holds it.
            auto const root = std::find_if(tree.begin(), tree.end(), [](Node const& node) { return node.number == 100; });
            // Below the root block numbering starts at 4096 and goes up by one in preorder: the
            // first root child gets 4096, and if it were a block with two children they would get
            // 4097 and 4098 before its next sibling.
            std::uint32_t next = 4096;
            // Valid only because "Dev.Root" is the last root item, so every later node lies
            // beneath it.
            for (auto node = std::next(root); node != tree.end(); ++node)
            {
                EXPECT_EQ(node->number, next++) << node->role;
                EXPECT_EQ(node->owner, node->parent) << node->role;
            }

            auto rootChildren = model.rootChildren;
            if (featureSet == FeatureSet::Nesk)
            {
                // Under "nesk" the module is left out and its siblings keep their relative order.
                rootChildren.erase(std::find(rootChildren.begin(), rootChildren.end(), "Mod"));
            }
            EXPECT_EQ(Roles(ChildrenOf(tree, 100)), rootChildren);
            // Confirms the root block's lowest-numbered child is the first number handed out.
            EXPECT_EQ(ChildrenOf(tree, 100).front().number, 4096u);

            if (model.status == Status::HX5R)
            {
                EXPECT_NE(Only<VellDeviceStatusHX5R>(tree, "Dev.Status"), nullptr);
            }
            else
            {
                EXPECT_NE(Only<VellDeviceStatusHX3R>(tree, "Dev.Status"), nullptr);
            }
            EXPECT_EQ(WithRole(tree, "Dev.PSU").size(), model.psu ? 1u : 0u);
            EXPECT_EQ(Only<VellPSUStatus>(tree, "Dev.PSU.Status") != nullptr, model.psu);
            // Exactly one of these two casts may succeed, and only for the matching Fusar value;
            // the size check below covers models with no fusar.
            EXPECT_EQ(Only<VellFusar7400R>(tree, "Dev.PSU.Fusar") != nullptr, model.fusar == Fusar::Jorva7400R);
            EXPECT_EQ(Only<VellFusarHX5R>(tree, "Dev.PSU.Fusar") != nullptr, model.fusar == Fusar::HX5R);
            EXPECT_EQ(WithRole(tree, "Dev.PSU.Fusar").size(), model.fusar == Fusar::None ? 0u : 1u);
            if (model.psu)
            {
                auto const psu = WithRole(tree, "Dev.PSU").at(0).number;
                // The PSU status is built first within the PSU block, so it holds the PSU's lowest
                // child number.
                EXPECT_EQ(Roles(ChildrenOf(tree, psu)).front(), "Dev.PSU.Status");
            }
            EXPECT_EQ(instance->GetTemperatureDataItem() != nullptr, model.temperatureItem);
            if (model.channels == 0)
            {
                EXPECT_TRUE(WithRole(tree, "Dev.Channels").empty());
            }
            else
            {
                auto const channelsBlock = WithRole(tree, "Dev.Channels");
                ASSERT_EQ(channelsBlock.size(), 1u);
                EXPECT_NE(std::dynamic_pointer_cast<VellAmpChannelsBlock>(channelsBlock[0].item), nullptr);
                auto const children = ChildrenOf(tree, channelsBlock[0].number);
                EXPECT_EQ(std::count_if(children.begin(), children.end(),
                                        [](Node const& node) {
                                            return std::dynamic_pointer_cast<VellAmpChannel>(node.item) != nullptr;
                                        }),
                          model.channels);
            }

            // rfind with position 0 only matches at the start, so this is a prefix test for any
            // module item.
            bool const anyModule = std::any_of(tree.begin(), tree.end(), [](Node const& node) {
                return node.role.rfind("Mod", 0) == 0;
            });
            EXPECT_EQ(anyModule, featureSet == FeatureSet::Full);

            // A second instance of the model: the same numbers for the same items.
            EXPECT_EQ(Tree(*Build(model.typeID)), tree);
        }
    }
}

// Runs under the settings the fixture leaves and expects exactly one module for every model.
TEST_F(VellDeviceFactoriesTest, TheModuleHasItsGainAndSevenMeterPointsOfTopLevelMeters)
{
    using Testing::MeterPoints;
    for (auto const& model : Models)
    {
        SCOPED_TRACE(model.typeID);
        auto const instance = Build(model.typeID);
        auto const tree = Tree(*instance);
        auto const modules = WithRole(tree, "Mod");
        ASSERT_EQ(modules.size(), 1u);
        EXPECT_EQ(Roles(ChildrenOf(tree, modules[0].number)), std::vector<std::string>{"Mod.A"});
        auto const module = WithRole(tree, "Mod.A").at(0);
        std::vector<std::string> expected{"Mod.A.Gain"};
        // One gain item, then one point block per MeterPoints entry, all in number order.
        expected.insert(expected.end(), std::size(MeterPoints), "Mod.A.Meter");
        EXPECT_EQ(Roles(ChildrenOf(tree, module.number)), expected);
        EXPECT_NE(Only<VellModuleGain>(tree, "Mod.A.Gain"), nullptr);

        // Every slot of the broadcast holds its own offset: each meter shows
        // the slot of its point and kind, so all fourteen are registered.
        instance->SetTopLevelData(Testing::TopLevel(0, [](std::size_t offset) { return float(offset); }));
        // Point blocks come back in walk order, which the loop pairs index-for-index with
        // MeterPoints.
        auto const pointBlocks = WithRole(tree, "Mod.A.Meter");
        ASSERT_EQ(pointBlocks.size(), std::size(MeterPoints));
        for (std::size_t index = 0; index < std::size(MeterPoints); ++index)
        {
            auto const& point = MeterPoints[index];
            std::string const base = std::string("Mod.A") + point.suffix;
            EXPECT_EQ(Roles(ChildrenOf(tree, pointBlocks[index].number)),
                      (std::vector<std::string>{base + ".Meter.RMS", base + ".Meter.Peak"}));
            auto const rms = Only<VellMeter>(tree, base + ".Meter.RMS");
            auto const peak = Only<VellMeter>(tree, base + ".Meter.Peak");
            ASSERT_NE(rms, nullptr);
            ASSERT_NE(peak, nullptr);
            // A meter wired to the wrong slot would read another slot's offset, so each point's
            // RMS and peak meters are told apart by value.
            EXPECT_EQ(rms->ReadPhysical(), float(point.rmsOffset)) << base;
            EXPECT_EQ(peak->ReadPhysical(), float(point.peakOffset)) << base;
        }
    }
}

TEST_F(VellDeviceFactoriesTest, TheDeviceManagerDescribesTheModel)
{
    for (auto const& model : Models)
    {
        SCOPED_TRACE(model.typeID);
        auto const tree = Tree(*Build(model.typeID));
        auto const deviceManager = Only<VellDeviceManager>(tree, "Dev.DeviceManager");
        ASSERT_NE(deviceManager, nullptr);
        OCAModel::OcaModelDescription description;
        // The description must be returned with OK before its fields are trusted.
        ASSERT_EQ(deviceManager->GetModelDescription(description), OCAModel::OcaStatusCode::OK);
        EXPECT_EQ(description.Manufacturer, "Dravik");
        // The model name reported is the factory's type ID; manufacturer and version are the same
        // for every model.
        EXPECT_EQ(description.Name, model.typeID);
        EXPECT_EQ(description.Version, "1.0a");
    }
    // Repeats one model comparing all three fields in a single assertion, so a mismatch prints
    // them together.
    auto const runa = Only<VellDeviceManager>(Tree(*Build("RUNA 66:2V")), "Dev.DeviceManager");
    OCAModel::OcaModelDescription description;
    runa->GetModelDescription(description);
    EXPECT_EQ(std::vector<std::string>({description.Manufacturer, description.Name, description.Version}),
              std::vector<std::string>({"Dravik", "RUNA 66:2V", "1.0a"}));
}

TEST_F(VellDeviceFactoriesTest, StatusBlocksAndTheTemperatureItemListenToMonitorDataAndTheSelectionItemToSelection)
{
    manager->RecallSettings(Testing::Bytes(R"({"network":"127.0.0.2"})"));
    constexpr std::uint64_t FrameID = 0x0000000A0000000B;
    for (auto const& model : Models)
    {
        SCOPED_TRACE(model.typeID);
        auto const instance = Build(model.typeID);
        instance->SetFrameID(FrameID);
        // Monitor data is applied with the frame ID and compatible firmware set first, as the
        // later transfer checks need.
        instance->SetFirmwareCompatibility(VellDeviceInstance::Compatible);
        auto const tree = Tree(*instance);
        std::vector<std::shared_ptr<BaseVellItem>> listeners{Only<BaseVellItem>(tree, "Dev.Status")};
        if (model.psu)
        {
            listeners.push_back(Only<BaseVellItem>(tree, "Dev.PSU.Status"));
        }
        if (auto const temperature = std::dynamic_pointer_cast<BaseVellItem>(instance->GetTemperatureDataItem()))
        {
            listeners.push_back(temperature);
        }
        auto const selected = Only<VellSelectFrame>(tree, "Dev.Selected");
        ASSERT_NE(selected, nullptr);
        for (auto const& item : listeners)
        {
            ASSERT_NE(item, nullptr);
            // Clearing first ensures any transfer scheduled while building does not count as a
            // response to the monitor data.
            item->ClearScheduledTransfer();
        }
        selected->ClearScheduledTransfer();

        auto message = std::make_shared<MSG_BroadcastJorvaStatusData>();
        // Zeroing the body keeps every other field of the status message defined.
        std::memset(message->body, 0, sizeof message->body);
        message->body[0] = 1; // powered
        // Every status block and the temperature item must schedule a FromPhysical transfer from
        // one monitor message.
        instance->SetMonitorData(message);
        for (auto const& item : listeners)
        {
            EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::FromPhysical) << item->GetVellClassID();
        }
        // Monitor data must not touch the selection item; only SetSelectedStatus schedules its
        // transfer.
        EXPECT_EQ(selected->GetScheduledTransfer(), BaseVellItem::None);

        instance->SetSelectedStatus(1);
        EXPECT_EQ(selected->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    }
}
} // namespace
