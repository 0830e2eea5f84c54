// The block: its children and members events, the walks over its subtree, the
// parent it gives its children, the stored form and its recall by role, and
// the comparison of two trees with its Debug trail.

#include <VellExtension/Items/VellBlock.h>

#include "TestItem.h"
#include "TestWorkers.h"

#include <Fakes/OcaEventHandler.h>
#include <Fakes/VellDeviceInstance.h>
#include <Testing/LogCapture.h>

#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/VellSubscriptionManager.h>

#include <OCAModel/IOcaDevice.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
using OCAModel::OcaObjectIdentification;
using OCAModel::OcaPropertyChangeType;
using Testing::TestWorker;
using VellExtension::BaseVellItem;
using VellExtension::IVellItem;
using VellExtension::VellBlock;
using GainWorker = TestWorker<OCAModel::IOcaGain>;
namespace Status = OCAModel::OcaStatusCode;

// The fixture constructor subscribes the handler to this number, so the fixture block's own
// members events are recorded.
constexpr std::uint32_t BlockNumber = 100;

class VellBlockTest : public ::testing::Test
{
public:
    // Blocks with other numbers are heard only if a test calls Subscribe for them.
    VellBlockTest() { Subscribe(BlockNumber); }

    void Subscribe(std::uint32_t emitter)
    {
        // Subscribes through the fake device's subscription manager with event ID {1, 1} and an
        // empty byte vector.
        device.GetSubscriptionManager()->AddSubscription({emitter, {1, 1}}, handler, {});
    }

    std::shared_ptr<GainWorker> MakeGain(std::string const& role, std::uint32_t number,
                                   std::uint32_t owner = BlockNumber)
    {
        // The owner defaults to BlockNumber, so a gain made without one belongs under the fixture
        // block.
        return std::make_shared<GainWorker>(role, number, owner, device);
    }

    // Root block "Dev.Root" (base + 0) holding "Dev.Gain" (base + 1) and
    // "Dev.Sub" (base + 2), which holds "Dev.Sub.Gain" (base + 3).
    std::shared_ptr<VellBlock> MakeTree(std::uint32_t base)
    {
        // Each child's owner is the number of the block it is added to. For example, base 100
        // gives root 100, gain 101, sub 102 and sub gain 103.
        auto root = std::make_shared<VellBlock>("Dev.Root", base, 0, device);
        auto sub = std::make_shared<VellBlock>("Dev.Sub", base + 2, base, device);
        root->AddChild(MakeGain("Dev.Gain", base + 1, base));
        root->AddChild(sub);
        sub->AddChild(MakeGain("Dev.Sub.Gain", base + 3, base + 2));
        return root;
    }

    // Follows path from block through GetChild, casting each step to a block so the next number is
    // looked up inside it, then reads the last item's label as an IOcaWorker. The path must be
    // non-empty, and every number except the last must name a block.
    static std::string LabelOf(VellBlock const& block, std::vector<std::uint32_t> const& path)
    {
        std::shared_ptr<IVellItem> item;
        VellBlock const* at = &block;
        for (auto const number : path)
        {
            item = at->GetChild(number);
            at = dynamic_cast<VellBlock const*>(item.get());
        }
        std::string label;
        dynamic_cast<OCAModel::IOcaWorker&>(*item).GetLabel(label);
        return label;
    }

    // Every block and gain in these tests is built on this one fake instance, so its subscription
    // manager and its invalidation counter see all of them.
    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    std::shared_ptr<Fakes::RecordingOcaEventHandler> handler = std::make_shared<Fakes::RecordingOcaEventHandler>();
    std::shared_ptr<VellBlock> block = std::make_shared<VellBlock>("Dev.Block", BlockNumber, 0, device);
};

TEST_F(VellBlockTest, ANewBlockHasNoMembers)
{
    // Starts with two default entries, so the check passes only if GetMembers replaces the
    // contents rather than appending to them.
    std::vector<OcaObjectIdentification> members(2);
    EXPECT_EQ(block->GetMembers(members), Status::OK);
    EXPECT_TRUE(members.empty());
    // An empty block serializes Children as null, not as an empty array.
    EXPECT_EQ(block->SerializeItem(), nlohmann::json::parse(R"({"Label":"","Children":null})"));
    EXPECT_EQ(block->GetType(), 1u);
    std::map<unsigned short, OCAModel::OcaSignalPath> paths;
    EXPECT_EQ(block->GetSignalPaths(paths), Status::NotImplemented);
    EXPECT_EQ(block->GetClassID(), (std::vector<std::uint16_t>{1, 1, 3}));
    EXPECT_FALSE(block->HasChild(4100));
    // GetChild throws std::logic_error for a number the block does not hold, rather than returning
    // null; HasChild is the non-throwing check.
    try
    {
        (void)block->GetChild(4100);
        ADD_FAILURE() << "found a child";
    }
    catch (std::logic_error const& error)
    {
        EXPECT_STREQ(error.what(), "Block child index out of range");
    }
}

TEST_F(VellBlockTest, EveryAddAndRemovePublishesOneMembersEvent)
{
    struct Case
    {
        char const* name;
        std::function<std::shared_ptr<GainWorker>(VellBlockTest&)> act;
        OcaPropertyChangeType changeType;
        std::uint32_t parentAfter;
        std::vector<std::string> rolesAfter; // the members, by role
    };
    // Each case clears the handler just before the step under test, so only that step's event is
    // counted. Each case returns the child the event must identify.
    Case const cases[] = {
        {"add",
         [](VellBlockTest& t) {
             auto child = t.MakeGain("Dev.First", 4100);
             t.block->AddChild(child);
             return child;
         },
         OcaPropertyChangeType::ItemAdded, BlockNumber, {"Dev.First"}},
        {"add a second child under a number already held",
         [](VellBlockTest& t) {
             t.block->AddChild(t.MakeGain("Dev.First", 4100));
             t.handler->Clear();
             // A second add under 4100 still publishes ItemAdded for the newcomer and sets its
             // parent to BlockNumber. The members, however, still list only "Dev.First".
             auto child = t.MakeGain("Dev.Duplicate", 4100);
             t.block->AddChild(child);
             return child;
         },
         OcaPropertyChangeType::ItemAdded, BlockNumber, {"Dev.First"}},
        {"remove",
         [](VellBlockTest& t) {
             auto child = t.MakeGain("Dev.First", 4100);
             t.block->AddChild(child);
             t.handler->Clear();
             t.block->RemoveChild(child);
             return child;
         },
         OcaPropertyChangeType::ItemDeleted, 0, {}},
        {"remove a child the block does not hold",
         [](VellBlockTest& t) {
             t.block->AddChild(t.MakeGain("Dev.First", 4100));
             auto stranger = t.MakeGain("Dev.Stranger", 4101);
             // Setting the parent to 77 lets the test see RemoveChild reset it to 0 even for a
             // child the block never held. The event is still one ItemDeleted.
             stranger->SetParentID(77);
             t.handler->Clear();
             t.block->RemoveChild(stranger);
             return stranger;
         },
         OcaPropertyChangeType::ItemDeleted, 0, {"Dev.First"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh block per case keeps earlier members from carrying over. The new block still
        // reaches the handler because the subscription is keyed on BlockNumber.
        block = std::make_shared<VellBlock>("Dev.Block", BlockNumber, 0, device);
        handler->Clear();

        auto const child = c.act(*this);

        auto const changes = handler->PropertyChanges();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0]->EmitterONo, BlockNumber);
        EXPECT_EQ(changes[0]->EventID, OCAModel::OcaEventID(1, 1));
        // Each add or remove is reported as exactly one change of property {3, 2} on the block's
        // own object number.
        EXPECT_EQ(changes[0]->PropertyID, (OCAModel::OcaPropertyID{3, 2}));
        EXPECT_EQ(changes[0]->ChangeType, c.changeType);
        auto const* const member = boost::any_cast<OcaObjectIdentification>(&changes[0]->PropertyValue);
        ASSERT_NE(member, nullptr);
        // The expected identification is {1, 1, 1, 5}, 1 and the child's object number; only the
        // object number varies between cases.
        EXPECT_EQ(*member, OcaObjectIdentification({1, 1, 1, 5}, 1, child->GetObjectNumber()));
        EXPECT_EQ(child->GetParentID(), c.parentAfter);

        std::vector<OcaObjectIdentification> members;
        block->GetMembers(members);
        std::vector<std::string> roles;
        for (auto const& identification : members)
        {
            // Members are mapped back to roles through GetChild, so the comparison also checks the
            // order GetMembers gives.
            roles.push_back(block->GetChild(identification.ONo)->GetVellClassID());
        }
        EXPECT_EQ(roles, c.rolesAfter);
    }
}

TEST_F(VellBlockTest, AChildThatIsNoOcaObjectIsHeldButNeitherAnnouncedNorListed)
{
    // TestItem is no OCA object. It is held and gets its parent ID, but it never shows up in
    // GetMembers, and neither adding nor removing it sends an event.
    auto const item = std::make_shared<Testing::TestItem>(device, 4100u);
    block->AddChild(item);

    EXPECT_TRUE(block->HasChild(4100));
    EXPECT_EQ(item->GetParentID(), BlockNumber);
    std::vector<OcaObjectIdentification> members;
    block->GetMembers(members);
    EXPECT_TRUE(members.empty());

    block->RemoveChild(item);
    EXPECT_FALSE(block->HasChild(4100));
    EXPECT_EQ(handler->Count(), 0u);
}

// A block that adopts a parent-managed child while it is being built, as
// the blocks that transfer their children's values in one message do.
class ManagingBlock : public VellBlock
{
public:
    // The child is marked parent-managed before AddChild, so it is adopted already in that state.
    // Its object number is number + 1, and its owner is the block's number.
    ManagingBlock(std::uint32_t number, VellExtension::IVellDeviceInstance& device)
        : VellBlock("Dev.Managing", number, 0, device),
          child(std::make_shared<GainWorker>("Dev.Managing.Gain", number + 1, number, device))
    {
        child->SetParentManagesPhysical(true);
        AddChild(child);
    }

    // Public so tests can reach the adopted child after construction.
    std::shared_ptr<GainWorker> const child;
};

TEST_F(VellBlockTest, AParentManagedChildSchedulesThroughItsBlockUntilItIsLetGo)
{
    auto managing = std::make_shared<ManagingBlock>(200, device);
    auto const child = managing->child;
    for (auto const& item : std::vector<std::shared_ptr<BaseVellItem>>{managing, child})
    {
        // All marks are cleared first, so the assertions see only what the child's scheduling
        // does.
        item->SetScheduledTransfer(BaseVellItem::None);
    }

    // While the child is parent-managed, its schedule requests land on the block. ToPhysical then
    // overwrites the block's FromPhysical, and the child's own mark stays None.
    child->ScheduleTransferFromPhysical();
    EXPECT_EQ(managing->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    child->ScheduleTransferToPhysical();
    EXPECT_EQ(managing->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    EXPECT_EQ(child->GetScheduledTransfer(), BaseVellItem::None);

    struct Case
    {
        char const* name;
        std::function<void()> loseParent;
    };
    // Both ways of losing the block must make scheduling throw ObjectNotFoundException. In the
    // second case, the test's pointer is the block's last owner, so the child's link to its block
    // must not keep the block alive.
    Case const cases[] = {
        {"removed from its block", [&] { managing->RemoveChild(child); }},
        {"its block gone",
         [&] {
             managing->AddChild(child);
             managing.reset();
         }},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.loseParent();
        EXPECT_THROW(child->ScheduleTransferFromPhysical(), OCAModel::IOcaDevice::ObjectNotFoundException);
        EXPECT_THROW(child->ScheduleTransferToPhysical(), OCAModel::IOcaDevice::ObjectNotFoundException);
    }
}

TEST_F(VellBlockTest, UpdatesChangeNoticesAndInvalidationsReachTheBlockThenEveryChild)
{
    auto const root = MakeTree(BlockNumber);
    std::vector<std::shared_ptr<BaseVellItem>> items;
    // Descends through HasChild and GetChild over the tree's four numbers in ascending order, so
    // items ends up as root, gain, sub and sub gain.
    std::function<void(std::shared_ptr<IVellItem> const&)> collect = [&](std::shared_ptr<IVellItem> const& item) {
        items.push_back(std::dynamic_pointer_cast<BaseVellItem>(item));
        if (auto const* const sub = dynamic_cast<VellBlock const*>(item.get()))
        {
            for (std::uint32_t number = BlockNumber; number < BlockNumber + 4; ++number)
            {
                if (sub->HasChild(number))
                {
                    collect(sub->GetChild(number));
                }
            }
        }
    };
    collect(root);
    ASSERT_EQ(items.size(), 4u);
    for (auto const& item : items)
    {
        item->SetScheduledTransfer(BaseVellItem::None);
    }

    // A Vell event on the root must mark the root and every descendant FromPhysical.
    root->HandleVellEvent();
    for (auto const& item : items)
    {
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::FromPhysical) << item->GetVellClassID();
    }

    auto const invalidations = device.Invalidations();
    root->Invalidate();
    // The fake device's counter must rise by exactly four, one invalidation for each item in the
    // tree.
    EXPECT_EQ(device.Invalidations() - invalidations, 4u);

    Testing::LogCapture log;
    root->Update();
    std::vector<std::string> updated;
    // Each item's update logs one line from BaseVellItem.cpp. The root's line comes first and the
    // sub gain's follows its block's directly, but the order of the root's two children is left
    // open.
    for (auto const& line : log.LinesOf("BaseVellItem.cpp"))
    {
        updated.push_back(line.text);
    }
    ASSERT_EQ(updated.size(), 4u);
    EXPECT_EQ(updated[0], "[00000000:00000000] Update 'Dev.Root' From Physical.");
    auto const sub = std::find(updated.begin(), updated.end(), "[00000000:00000000] Update 'Dev.Sub' From Physical.");
    ASSERT_NE(sub, updated.end());
    ASSERT_NE(sub + 1, updated.end());
    EXPECT_EQ(*(sub + 1), "[00000000:00000000] Update 'Dev.Sub.Gain' From Physical.");
    for (auto const& item : items)
    {
        // One Update clears every mark it carried out.
        EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None) << item->GetVellClassID();
    }
}

// A gain whose read waits for its "reply" (keeps its mark) until answered,
// may fail out of the update as a network error does (keeping its mark too),
// and may schedule another item when it runs.
class WaitingGain : public GainWorker
{
public:
    using GainWorker::GainWorker;

    // then is taken out with exchange before it runs, so a callback that schedules work fires only
    // once. A failure throws before the mark is cleared, and an unanswered read keeps its mark so
    // the next update visits it again.
    void TransferFromPhysical() override
    {
        if (then)
        {
            std::exchange(then, {})();
        }
        if (fails)
        {
            throw std::runtime_error("no route to the frame");
        }
        if (answered)
        {
            ClearScheduledTransfer();
        }
    }

    // Defaults to true, so a WaitingGain acts like a plain gain until a test makes it wait.
    bool answered = true;
    bool fails = false;
    std::function<void()> then;
};

// The roles whose update one update of the block logged.
std::set<std::string> WalkOf(VellBlock& block)
{
    // Takes the text between the first pair of single quotes in each BaseVellItem.cpp line logged
    // by one Update. For example, "[00000000:00000000] Update 'Dev.Sub' From Physical." gives
    // "Dev.Sub". The set drops both order and repeats.
    Testing::LogCapture log;
    block.Update();
    std::set<std::string> roles;
    for (auto const& line : log.LinesOf("BaseVellItem.cpp"))
    {
        auto const start = line.text.find('\'') + 1;
        roles.insert(line.text.substr(start, line.text.find('\'', start) - start));
    }
    return roles;
}

// Where the walks of a block's children put the child: the order of the
// block's members.
std::size_t PlaceOf(VellBlock const& block, std::uint32_t objectNumber)
{
    // Returns the member's index in GetMembers order, or members.size() when no member has that
    // number.
    std::vector<OcaObjectIdentification> members;
    block.GetMembers(members);
    auto const found = std::find_if(members.begin(), members.end(),
                                    [objectNumber](auto const& member) { return member.ONo == objectNumber; });
    return static_cast<std::size_t>(found - members.begin());
}

// "Dev.Root" (300) holding "Dev.Gain" (301) and "Dev.Sub" (302), which holds
// "Dev.Sub.Gain" (303) and "Dev.Sub.Other" (304), all read once.
struct WaitingTree
{
    explicit WaitingTree(Fakes::FakeVellDeviceInstance& device)
        : root(std::make_shared<VellBlock>("Dev.Root", 300, 0, device)),
          sub(std::make_shared<VellBlock>("Dev.Sub", 302, 300, device)),
          gain(std::make_shared<WaitingGain>("Dev.Gain", 301, 300, device)),
          subGain(std::make_shared<WaitingGain>("Dev.Sub.Gain", 303, 302, device)),
          other(std::make_shared<WaitingGain>("Dev.Sub.Other", 304, 302, device))
    {
        // Because the constructor's EXPECT runs a full walk, every test using WaitingTree also
        // checks that first read, and it starts with all five items unmarked.
        root->AddChild(gain);
        root->AddChild(sub);
        sub->AddChild(subGain);
        sub->AddChild(other);
        // New items are read on the first update.
        EXPECT_EQ(WalkOf(*root),
                  (std::set<std::string>{"Dev.Root", "Dev.Gain", "Dev.Sub", "Dev.Sub.Gain", "Dev.Sub.Other"}));
    }

    std::shared_ptr<VellBlock> root;
    std::shared_ptr<VellBlock> sub;
    std::shared_ptr<WaitingGain> gain;
    std::shared_ptr<WaitingGain> subGain;
    std::shared_ptr<WaitingGain> other;
};

TEST_F(VellBlockTest, AnUpdateWalksOnlyTheBranchesThatHoldAMark)
{
    WaitingTree const tree(device);
    // Binds the tree's five public members in declaration order.
    auto const& [root, sub, gain, subGain, other] = tree;
    auto const walk = [&] { return WalkOf(*root); };
    using Roles = std::set<std::string>;

    // Once read, nothing is left to walk.
    EXPECT_EQ(walk(), (Roles{"Dev.Root"}));

    // A mark on a grandchild walks only the chain from the root down to it. The root's line
    // appears in every walk, marked or not.
    subGain->ScheduleTransferToPhysical();
    EXPECT_EQ(walk(), (Roles{"Dev.Root", "Dev.Sub", "Dev.Sub.Gain"}));
    EXPECT_EQ(subGain->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_EQ(walk(), (Roles{"Dev.Root"}));

    // A transfer waiting for its reply is visited by every update until it
    // ends.
    subGain->answered = false;
    subGain->ScheduleTransferFromPhysical();
    // While unanswered, the read keeps its mark, so each walk returns to it. Once answered, one
    // more walk clears it.
    EXPECT_EQ(walk(), (Roles{"Dev.Root", "Dev.Sub", "Dev.Sub.Gain"}));
    EXPECT_EQ(walk(), (Roles{"Dev.Root", "Dev.Sub", "Dev.Sub.Gain"}));
    subGain->answered = true;
    EXPECT_EQ(walk(), (Roles{"Dev.Root", "Dev.Sub", "Dev.Sub.Gain"}));
    EXPECT_EQ(walk(), (Roles{"Dev.Root"}));

    // A mark that one item's update sets on another is carried out in the
    // same update when the other comes later in the walk, as a walk of every
    // child did, and in the next one when the walk had passed it.
    bool const subComesLater = PlaceOf(*root, 302) > PlaceOf(*root, 301);
    // The root walks its children in GetMembers order, so subComesLater, taken from PlaceOf,
    // decides which case is carried out within the same update.
    Roles const gainPath{"Dev.Gain"};
    Roles const subGainPath{"Dev.Sub", "Dev.Sub.Gain"};
    struct Case
    {
        std::shared_ptr<WaitingGain> from;
        Roles fromPath;
        std::shared_ptr<WaitingGain> to;
        Roles toPath;
        bool toComesLater;
    };
    // In each case, from schedules to during its own transfer. If to comes later in the walk, it
    // appears in the first walk; otherwise only in the next. For example, when Dev.Sub follows
    // Dev.Gain, the first case walks Root, Gain, Sub and Sub.Gain at once.
    for (auto const& [from, fromPath, to, toPath, toComesLater] :
         {Case{gain, gainPath, subGain, subGainPath, subComesLater},
          Case{subGain, subGainPath, gain, gainPath, !subComesLater}})
    {
        SCOPED_TRACE(from->GetID());
        from->ScheduleTransferFromPhysical();
        // to is captured by value, which keeps its shared_ptr alive inside the callback.
        from->then = [to = to] { to->ScheduleTransferFromPhysical(); };
        Roles first{"Dev.Root"};
        first.insert(fromPath.begin(), fromPath.end());
        Roles next{"Dev.Root"};
        (toComesLater ? first : next).insert(toPath.begin(), toPath.end());
        EXPECT_EQ(walk(), first);
        EXPECT_EQ(walk(), next);
        EXPECT_EQ(to->GetScheduledTransfer(), BaseVellItem::None);
        EXPECT_EQ(walk(), (Roles{"Dev.Root"}));
    }

    // A child added to an idle block is read on the next update.
    sub->AddChild(std::make_shared<WaitingGain>("Dev.Sub.Late", 305, 302, device));
    // Adding the child to an idle block is enough for the next update to walk that branch and read
    // it.
    EXPECT_EQ(walk(), (Roles{"Dev.Root", "Dev.Sub", "Dev.Sub.Late"}));
    EXPECT_EQ(walk(), (Roles{"Dev.Root"}));
}

TEST_F(VellBlockTest, AnUpdateThatFailsOutOfTheWalkLeavesTheChildrenItDidNotReachDue)
{
    WaitingTree const tree(device);
    auto const& [root, sub, gain, a, b] = tree;
    using Roles = std::set<std::string>;

    // The first of the two in the walk fails; the second is not reached.
    auto const& failing = PlaceOf(*sub, 303) < PlaceOf(*sub, 304) ? a : b;
    // failing is whichever sub gain comes first in the sub block's member order, so its exception
    // ends the walk before the other is reached.
    auto const& unreached = failing == a ? b : a;
    a->ScheduleTransferFromPhysical();
    b->ScheduleTransferFromPhysical();
    failing->fails = true;
    // The exception leaves Update, so the unreached gain keeps its FromPhysical mark; the failing
    // gain threw before clearing its own mark.
    EXPECT_THROW(root->Update(), std::runtime_error);
    EXPECT_EQ(unreached->GetScheduledTransfer(), BaseVellItem::FromPhysical);

    failing->fails = false;
    // Once the failure stops, the next update reads both marked gains and clears them.
    EXPECT_EQ(WalkOf(*root), (Roles{"Dev.Root", "Dev.Sub", "Dev.Sub.Gain", "Dev.Sub.Other"}));
    EXPECT_EQ(a->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_EQ(b->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_EQ(WalkOf(*root), (Roles{"Dev.Root"}));
}

// Records the roles it visits and stops at one.
class StoppingVisitor : public VellExtension::IVellItemVisitor
{
public:
    // A stopAt of 0 never equals a count of at least one, so that visitor never stops.
    explicit StoppingVisitor(std::size_t stopAt) : stopAt_(stopAt) {}

    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        visited.push_back(item->GetVellClassID());
        // Returns false on the stopAt-th visit, which Accept takes as the request to stop.
        return visited.size() != stopAt_;
    }

    std::vector<std::string> visited;

private:
    std::size_t stopAt_;
};

TEST_F(VellBlockTest, AcceptVisitsTheBlockFirstAndStopsWhereTheVisitorAsks)
{
    for (std::uint32_t number = 4100; number < 4103; ++number)
    {
        block->AddChild(MakeGain("Dev.Child" + std::to_string(number), number));
    }
    struct Case
    {
        char const* name;
        std::size_t stopAt;
        bool result;
        std::size_t visits;
    };
    // With three children, stopping at 3 means the block plus two children; never stopping visits
    // all four and makes Accept return true.
    Case const cases[] = {
        {"at the block", 1, false, 1},
        {"at the second child", 3, false, 3},
        {"never", 0, true, 4},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoppingVisitor visitor(c.stopAt);
        EXPECT_EQ(block->Accept(visitor), c.result);
        ASSERT_EQ(visitor.visited.size(), c.visits);
        EXPECT_EQ(visitor.visited[0], "Dev.Block");
    }
}

// Keeps what it is handed.
class KeepingVisitor : public VellExtension::IVellItemVisitor
{
public:
    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        // Keeps the shared pointer itself, so every item handed out stays owned by the visitor.
        kept.push_back(std::move(item));
        return true;
    }

    std::vector<std::shared_ptr<IVellItem>> kept;
};

TEST_F(VellBlockTest, WhatAcceptHandsOutOwnsTheBlockAsItsOwnersDo)
{
    auto managing = std::make_shared<ManagingBlock>(200, device);
    std::weak_ptr<VellBlock> const watch = managing;
    KeepingVisitor visitor;
    managing->Accept(visitor);
    // Two items are kept: the block and its one adopted child.
    ASSERT_EQ(visitor.kept.size(), 2u);

    // After the test drops its pointer, the block lives on through the visitor's copy. Clearing
    // the kept items ends it, so Accept hands out an owning pointer to the block itself.
    managing.reset();
    EXPECT_FALSE(watch.expired());
    visitor.kept.clear();
    EXPECT_TRUE(watch.expired());
}

TEST_F(VellBlockTest, AStoredTreeIsRecalledByRoleIntoATreeWithOtherNumbers)
{
    // The stored tree (100 to 103) and the rebuilt one (5000 to 5003) share only roles, so recall
    // must match children by role rather than by number.
    auto const stored = MakeTree(100);
    stored->SetLabel("Root");
    dynamic_cast<GainWorker&>(*stored->GetChild(101)).SetLabel("Gain");
    auto const sub = std::dynamic_pointer_cast<VellBlock>(stored->GetChild(102));
    sub->SetLabel("Sub");
    dynamic_cast<GainWorker&>(*sub->GetChild(103)).SetLabel("Sub gain");
    auto const data = stored->SerializeItem();
    ASSERT_EQ(data["Children"].size(), 2u);

    auto const rebuilt = MakeTree(5000);
    auto const gain = std::dynamic_pointer_cast<GainWorker>(rebuilt->GetChild(5001));
    // Clearing the gain's mark first means the ToPhysical seen afterwards comes from
    // DeserializeItem.
    gain->SetScheduledTransfer(BaseVellItem::None);
    rebuilt->DeserializeItem(data);

    EXPECT_EQ(LabelOf(*rebuilt, {5001}), "Gain");
    EXPECT_EQ(LabelOf(*rebuilt, {5002}), "Sub");
    EXPECT_EQ(LabelOf(*rebuilt, {5002, 5003}), "Sub gain");
    std::string label;
    rebuilt->GetLabel(label);
    EXPECT_EQ(label, "Root");
    // The recalled gain writes its setting to the amplifier.
    EXPECT_EQ(gain->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    // Reserializing the recalled tree gives back the stored data exactly, even though the numbers
    // differ, so object numbers are not part of the stored form.
    EXPECT_EQ(rebuilt->SerializeItem(), data);
}

TEST_F(VellBlockTest, RecallIgnoresWhatMatchesNoChildAndRefusesTheWrongShape)
{
    struct Case
    {
        char const* name;
        char const* data;
        char const* error; // empty: accepted
        char const* gainLabel;
    };
    // Accepted inputs may omit Children, make it null, or hold entries that are null, name no
    // child's role or carry a non-string ClassID. Rejected inputs fail with
    // nlohmann::json::type_error, matched on part of its message. gainLabel is the label
    // "Dev.Gain" (101) must end with.
    Case const cases[] = {
        {"no Children", R"({"Label":"L"})", "", ""},
        {"null Children", R"({"Label":"L","Children":null})", "", ""},
        {"a role no child has, and a null entry",
         R"({"Label":"L","Children":[{"ClassID":"Dev.Nobody","Data":{"Label":"x"}},null,{"ClassID":5}]})", "", ""},
        {"the first entry of a role", R"({"Label":"L","Children":[{"ClassID":"Dev.Gain","Data":{"Label":"G"}}]})",
         "", "G"},
        {"Children an object", R"({"Label":"L","Children":{"ClassID":"Dev.Gain","Data":{"Label":"G"}}})",
         "type must be array, but is object", ""},
        {"Children a string", R"({"Label":"L","Children":"Dev.Gain"})", "type must be array, but is string", ""},
        {"an entry that is a number", R"({"Label":"L","Children":[5]})",
         "cannot use operator[] with a string argument with number", ""},
        {"a matched entry without Data", R"({"Label":"L","Children":[{"ClassID":"Dev.Gain"}]})",
         "cannot use operator[] with a string argument with null", ""},
        {"a block that is no object", R"(["Dev.Gain"])", "cannot use operator[] with a string argument with array",
         ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const root = MakeTree(100);
        auto const data = nlohmann::json::parse(c.data);
        // An empty error string marks a case that must be accepted.
        if (std::string(c.error).empty())
        {
            EXPECT_NO_THROW(root->DeserializeItem(data));
        }
        else
        {
            try
            {
                root->DeserializeItem(data);
                ADD_FAILURE() << "accepted";
            }
            catch (nlohmann::json::type_error const& error)
            {
                EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
            }
        }
        // Checked for rejected cases too; an empty string means the gain kept its empty label.
        EXPECT_EQ(LabelOf(*root, {101}), c.gainLabel);
    }
}

TEST_F(VellBlockTest, TreesDifferingInAGrandchildLogOneDebugRecordPerLevel)
{
    auto const mine = MakeTree(100);
    auto const theirs = MakeTree(100);
    Testing::LogCapture log;
    // Equal trees log nothing from VellBlock.cpp.
    EXPECT_TRUE(mine->Equals(*theirs));
    EXPECT_TRUE(log.LinesOf("VellBlock.cpp").empty());

    auto const sub = std::dynamic_pointer_cast<VellBlock>(theirs->GetChild(102));
    dynamic_cast<GainWorker&>(*sub->GetChild(103)).SetLabel("changed");

    EXPECT_FALSE(mine->Equals(*theirs));
    // The innermost differing block logs first, then each enclosing block names the child that
    // differed, giving one Debug line per level up to the root.
    std::vector<Testing::LogLine> const expected{
        {Common::Debug, "VellBlock.cpp", "'Dev.Sub'.Equals(): Child 'Dev.Sub.Gain' is NOT equal."},
        {Common::Debug, "VellBlock.cpp", "'Dev.Root'.Equals(): Child 'Dev.Sub' is NOT equal."},
    };
    EXPECT_EQ(log.LinesOf("VellBlock.cpp"), expected);
}

TEST_F(VellBlockTest, EachFailingStepOfTheComparisonSaysWhy)
{
    struct Case
    {
        char const* name;
        std::function<std::shared_ptr<IVellItem>(VellBlockTest&)> other;
        std::string reason;
    };
    // Each other item differs from the fixture block (one "Dev.Gain" at 4100) in one respect, and
    // the comparison must log exactly one Debug line giving that reason.
    Case const cases[] = {
        {"a gain", [](VellBlockTest& t) { return t.MakeGain("Dev.Block", 100); }, "OcaBlock is not a VellBlock."},
        {"another label",
         [](VellBlockTest& t) {
             auto other = std::make_shared<VellBlock>("Dev.Block", 100, 0, t.device);
             other->SetLabel("other");
             return other;
         },
         "OcaBlocks are not equal on OcaWorker level."},
        {"another role",
         [](VellBlockTest& t) { return std::make_shared<VellBlock>("Dev.Other", 100, 0, t.device); },
         "Role is different from their role 'Dev.Other'."},
        {"more children",
         [](VellBlockTest& t) {
             auto other = std::make_shared<VellBlock>("Dev.Block", 100, 0, t.device);
             other->AddChild(t.MakeGain("Dev.Gain", 4100));
             other->AddChild(t.MakeGain("Dev.Extra", 4101));
             return other;
         },
         "Different number of children."},
        {"a child under another number",
         [](VellBlockTest& t) {
             auto other = std::make_shared<VellBlock>("Dev.Block", 100, 0, t.device);
             other->AddChild(t.MakeGain("Dev.Gain", 4200));
             return other;
         },
         "Child with ONo '4100' not found."},
        {"an unequal child",
         [](VellBlockTest& t) {
             auto other = std::make_shared<VellBlock>("Dev.Block", 100, 0, t.device);
             auto gain = t.MakeGain("Dev.Gain", 4100);
             gain->SetLabel("other");
             other->AddChild(gain);
             return other;
         },
         "Child 'Dev.Gain' is NOT equal."},
    };
    // The fixture block gets its single child once, before the loop, and every case is compared
    // against it.
    block->AddChild(MakeGain("Dev.Gain", 4100));
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const other = c.other(*this);
        Testing::LogCapture log;
        EXPECT_FALSE(block->Equals(*other));
        auto const lines = log.LinesOf("VellBlock.cpp");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, Common::Debug);
        EXPECT_EQ(lines[0].text, "'Dev.Block'.Equals(): " + c.reason);
    }

    // A child that is no OCA object is named as such.
    auto const mine = std::make_shared<VellBlock>("Dev.Block", 100, 0, device);
    auto const theirs = std::make_shared<VellBlock>("Dev.Block", 100, 0, device);
    // Their child at 4100 is a gain while ours is a TestItem; the message names ours as
    // '<Non-OCARoot>'.
    mine->AddChild(std::make_shared<Testing::TestItem>(device, 4100u));
    theirs->AddChild(MakeGain("Dev.Gain", 4100));
    Testing::LogCapture log;
    EXPECT_FALSE(mine->Equals(*theirs));
    ASSERT_EQ(log.LinesOf("VellBlock.cpp").size(), 1u);
    EXPECT_EQ(log.LinesOf("VellBlock.cpp")[0].text, "'Dev.Block'.Equals(): Child '<Non-OCARoot>' is NOT equal.");
}
} // namespace
