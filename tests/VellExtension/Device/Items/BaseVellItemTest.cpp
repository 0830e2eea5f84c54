// The item base: its scheduled-transfer mark, forwarding to a parent item,
// recursive scheduling, its update and its defaults. Transfers that these
// tests need in flight are reads that the fake network never answers.

#include <VellExtension/Items/BaseVellItem.h>

#include "TestItem.h"
#include "TestManagers.h"

#include <VellExtension/Items/IVellItemVisitor.h>

#include <Testing/ItemRig.h>

#include <OCAModel/IOcaDevice.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using Answer = Fakes::FakeVellNetwork::Answer;
using Testing::TestItem;
using Transfer = BaseVellItem::ScheduledTransfer;

// A block's walk: itself first, then its children.
class TestBlock : public TestItem
{
public:
    using TestItem::TestItem;

    // Visits the block before its children and passes up the first false answer at once, so a
    // false from the block means no child is visited and a false from a child skips the children
    // after it.
    bool Accept(VellExtension::IVellItemVisitor& visitor) override
    {
        if (!TestItem::Accept(visitor))
        {
            return false;
        }
        for (auto const& child : children)
        {
            if (!child->Accept(visitor))
            {
                return false;
            }
        }
        return true;
    }

    // Set directly by the tests and walked in vector order; the shared_ptrs keep the children
    // alive for as long as the block.
    std::vector<std::shared_ptr<BaseVellItem>> children;
};

// Each test gets a fresh rig, so items, logs and invalidation counts never carry over from another
// test.
class BaseVellItemTest : public ::testing::Test
{
protected:
    BaseVellItemTest()
    {
        // With no reply ever arriving, any change to an item's transfer state in these tests comes
        // only from the item's own calls, never from the network.
        rig.network->SetResponder([](auto const&) { return Answer::Of(Answer::Kind::Never); });
    }

    // A read that stays in flight, so that the item has an ongoing transfer.
    static void StartUnansweredRead(TestItem& item)
    {
        // Fatal assertions here need this void helper and return only from it, so a failed start
        // does not stop the caller by itself.
        ASSERT_TRUE(item.ReadValue());
        ASSERT_TRUE(item.IsOngoingTransfer());
    }

    Testing::ItemRig rig;
};

// Each action is one way to change an item's scheduled-transfer mark, and Apply maps it to its
// call.
enum class Action
{
    ScheduleRead,
    ScheduleWrite,
    Clear,
    DefaultRead,
    DefaultWrite,
    SetToPhysical,
    SetNone,
    Deserialize,
};

// One row of the schedule table: the mark before an unanswered read is started, the action, the
// mark expected afterwards, whether the action counts exactly one device invalidation (else none),
// and whether the ongoing read is gone afterwards.
struct ScheduleCase
{
    char const* name;
    Transfer start;
    Action action;
    Transfer expected;
    bool invalidates;
    bool clearsTransferState;
};

void Apply(Action action, TestItem& item)
{
    switch (action)
    {
    case Action::ScheduleRead:
        item.ScheduleTransferFromPhysical();
        break;
    case Action::ScheduleWrite:
        item.ScheduleTransferToPhysical();
        break;
    case Action::Clear:
        item.ClearScheduledTransfer();
        break;
    case Action::DefaultRead:
        // Qualified call, so BaseVellItem's own version runs even if TestItem overrides it; the
        // table expects it to reset the mark to None and drop the transfer state.
        item.BaseVellItem::TransferFromPhysical();
        break;
    case Action::DefaultWrite:
        item.BaseVellItem::TransferToPhysical();
        break;
    case Action::SetToPhysical:
        item.SetScheduledTransfer(BaseVellItem::ToPhysical);
        break;
    case Action::SetNone:
        item.SetScheduledTransfer(BaseVellItem::None);
        break;
    case Action::Deserialize:
        // The JSON's content is arbitrary; the table expects the mark to stay as it was while the
        // ongoing transfer is dropped.
        item.DeserializeItem(nlohmann::json{{"any", 1}});
        break;
    }
}

TEST_F(BaseVellItemTest, TheMarkFollowsTheScheduleTable)
{
    using B = BaseVellItem;
    // A read replaces only None, so any pending mark, even NotInitialized, wins over it and
    // nothing is invalidated; a write replaces every mark and invalidates each time. For example,
    // "write over a first read" turns NotInitialized into ToPhysical, counts one invalidation and
    // drops the unanswered read.
    ScheduleCase const cases[] = {
        {"read from None", B::None, Action::ScheduleRead, B::FromPhysical, true, true},
        {"read over a first read", B::NotInitialized, Action::ScheduleRead, B::NotInitialized, false, false},
        {"read over a read", B::FromPhysical, Action::ScheduleRead, B::FromPhysical, false, false},
        {"read over a write", B::ToPhysical, Action::ScheduleRead, B::ToPhysical, false, false},
        {"write from None", B::None, Action::ScheduleWrite, B::ToPhysical, true, true},
        {"write over a first read", B::NotInitialized, Action::ScheduleWrite, B::ToPhysical, true, true},
        {"write over a read", B::FromPhysical, Action::ScheduleWrite, B::ToPhysical, true, true},
        // The request in flight was sent by the write: it is kept, and the
        // write goes again once it is answered.
        {"write over a write", B::ToPhysical, Action::ScheduleWrite, B::ToPhysical, true, false},
        {"clear a first read", B::NotInitialized, Action::Clear, B::None, false, true},
        {"default read transfer", B::FromPhysical, Action::DefaultRead, B::None, false, true},
        {"default write transfer", B::ToPhysical, Action::DefaultWrite, B::None, false, true},
        {"set a write", B::None, Action::SetToPhysical, B::ToPhysical, false, true},
        {"set None over a first read", B::NotInitialized, Action::SetNone, B::None, false, true},
        {"deserialize keeps a write", B::ToPhysical, Action::Deserialize, B::ToPhysical, false, true},
        {"deserialize keeps a first read", B::NotInitialized, Action::Deserialize, B::NotInitialized, false, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new item for each row, so no row sees the mark or transfer left by an earlier one.
        auto const item = rig.AddRootItem<TestItem>();
        // Set before the read starts, so that the row's starting mark and an ongoing transfer are
        // both in place when the action runs.
        item->SetScheduledTransfer(c.start);
        StartUnansweredRead(*item);
        // Baseline taken after setup, so only invalidations caused by the action itself are
        // counted.
        auto const invalidations = rig.device->Invalidations();

        Apply(c.action, *item);

        EXPECT_EQ(item->GetScheduledTransfer(), c.expected);
        // IsInitialized is expected to follow the mark: false only while it is NotInitialized.
        EXPECT_EQ(item->IsInitialized(), c.expected != BaseVellItem::NotInitialized);
        EXPECT_EQ(rig.device->Invalidations() - invalidations, c.invalidates ? 1u : 0u);
        EXPECT_EQ(item->IsOngoingTransfer(), !c.clearsTransferState);
    }
}

TEST_F(BaseVellItemTest, ANewItemIsNotInitializedAndReadsOnItsFirstUpdate)
{
    auto const item = rig.AddRootItem<TestItem>();
    EXPECT_FALSE(item->IsInitialized());
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::NotInitialized);

    item->Update();

    // One true entry in results after the first update, and the only request sent is a read.
    EXPECT_EQ(item->results, std::vector<bool>{true});
    ASSERT_EQ(rig.network->Requests().size(), 1u);
    EXPECT_EQ(Testing::TypeOf(rig.network->Requests()[0]), Testing::ReadType);
}

TEST_F(BaseVellItemTest, UpdateRunsTheScheduledTransferAndLogsIt)
{
    struct Case
    {
        Transfer mark;
        char const* text;
        int reads;
        int writes;
    };
    // NotInitialized and FromPhysical both log "From Physical" and run one read; ToPhysical logs
    // "TO Physical" and runs one write; None logs "(None)" and runs neither.
    Case const cases[] = {
        {BaseVellItem::NotInitialized, "[0000000A:0000000B] Update 'Non-OCA Item' From Physical.", 1, 0},
        {BaseVellItem::FromPhysical, "[0000000A:0000000B] Update 'Non-OCA Item' From Physical.", 1, 0},
        {BaseVellItem::ToPhysical, "[0000000A:0000000B] Update 'Non-OCA Item' TO Physical.", 0, 1},
        {BaseVellItem::None, "[0000000A:0000000B] Update 'Non-OCA Item' (None).", 0, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto const item = rig.AddRootItem<TestItem>();
        int reads = 0;
        int writes = 0;
        // The comma operator counts the call, then reports success to the item.
        item->fromPhysical = [&](TestItem&) { return ++reads, true; };
        item->toPhysical = [&](TestItem&) { return ++writes, true; };
        item->SetScheduledTransfer(c.mark);
        // Clearing here means lines logged while the item was added cannot match.
        rig.log.Clear();

        item->Update();

        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(rig.log.Count(c.text), 1);
    }
}

// The role in an OCA item's update line is its own.
TEST_F(BaseVellItemTest, AnOcaItemsUpdateNamesItsRole)
{
    // An OCA manager's update line carries its role rather than "Non-OCA Item", and its first read
    // leaves the mark at None.
    auto const item = rig.AddRootItem<Testing::TestPowerManager>();
    item->Update();
    EXPECT_EQ(rig.log.Count("[0000000A:0000000B] Update 'Dev.PowerManager' From Physical."), 1);
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
}

TEST_F(BaseVellItemTest, AParentManagedItemSchedulesItsParentItem)
{
    struct Case
    {
        char const* name;
        Action action;
        Transfer parentAfter;
    };
    Case const cases[] = {
        {"read", Action::ScheduleRead, BaseVellItem::FromPhysical},
        {"write", Action::ScheduleWrite, BaseVellItem::ToPhysical},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // parent <- child (managed) <- grandchild (managed): two levels.
        auto const parent = rig.AddRootItem<TestItem>(100u);
        auto const child = std::make_shared<TestItem>(*rig.device, 4097u);
        auto const grandchild = std::make_shared<TestItem>(*rig.device, 4098u);
        // Both links are wired the same way: each item names the level above by ID and by pointer
        // and leaves the physical transfer to it.
        for (auto const& [item, above] : {std::pair{child, parent}, std::pair{grandchild, child}})
        {
            item->SetParentID(above->GetID());
            item->SetParentItem(above);
            item->SetParentManagesPhysical(true);
            // Every mark starts at None, so the marks afterwards show only what forwarding did.
            item->SetScheduledTransfer(BaseVellItem::None);
        }
        parent->SetScheduledTransfer(BaseVellItem::None);
        // Only the child has a request in flight, to show that forwarding leaves it alone.
        StartUnansweredRead(*child);
        auto const invalidations = rig.device->Invalidations();

        // The grandchild forwards to the child, and the child forwards again, so both end on the
        // parent. For a write the parent is marked and invalidated twice, once per forward. For a
        // read the second forward finds FromPhysical already set and counts nothing.
        for (auto const& item : {child, grandchild})
        {
            Apply(c.action, *item);
        }

        EXPECT_EQ(parent->GetScheduledTransfer(), c.parentAfter);
        EXPECT_EQ(child->GetScheduledTransfer(), BaseVellItem::None);
        EXPECT_EQ(grandchild->GetScheduledTransfer(), BaseVellItem::None);
        // The child's own transfer state is not touched by its forwarding.
        EXPECT_TRUE(child->IsOngoingTransfer());
        // A read acts once; a write every time it is asked for.
        EXPECT_EQ(rig.device->Invalidations() - invalidations, c.action == Action::ScheduleRead ? 1u : 2u);
    }
}

// Three ways for a parent-managed item to have no live parent; in each, both a read and a write
// must throw.
TEST_F(BaseVellItemTest, ForwardingWithoutALiveParentFailsWithTheParentID)
{
    struct Case
    {
        char const* name;
        std::function<void(TestItem&)> loseParent;
    };
    Case const cases[] = {
        {"never adopted", [](TestItem&) {}},
        {"parent gone",
         [this](TestItem& item) {
             // Never added to the rig, so this local is the only owner the test keeps; the case
             // expects the parent to be gone once the lambda returns.
             auto parent = std::make_shared<TestItem>(*rig.device, 100u);
             item.SetParentItem(parent);
         }},
        {"let go by its block",
         [this](TestItem& item) {
             auto const parent = rig.AddRootItem<TestItem>(100u);
             item.SetParentItem(parent);
             // An empty pointer replaces the link while the parent itself stays alive in the rig.
             item.SetParentItem({});
         }},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (auto const action : {Action::ScheduleRead, Action::ScheduleWrite})
        {
            TestItem item(*rig.device, 4097u);
            item.SetParentID(100);
            item.SetParentManagesPhysical(true);
            c.loseParent(item);
            // The exception must carry the parent's object number 100; if the call returns
            // normally, the row fails.
            try
            {
                Apply(action, item);
                ADD_FAILURE() << "forwarding without a parent did not fail";
            }
            catch (OCAModel::IOcaDevice::ObjectNotFoundException const& error)
            {
                EXPECT_EQ(error.GetIdentification().ONo, 100u);
            }
            // A failed forward leaves the item's own mark at its starting NotInitialized.
            EXPECT_EQ(item.GetScheduledTransfer(), BaseVellItem::NotInitialized);
        }
    }
}

TEST_F(BaseVellItemTest, RecursiveSchedulingPassesOverItemsThatTheirParentManages)
{
    for (auto const action : {Action::ScheduleRead, Action::ScheduleWrite})
    {
        auto const block = rig.AddRootItem<TestBlock>(100u);
        auto const own = std::make_shared<TestItem>(*rig.device, 4097u);
        auto const managed = std::make_shared<TestItem>(*rig.device, 4098u);
        // Only the managed child is linked to the block and handed to it; the own child takes the
        // mark itself.
        managed->SetParentItem(block);
        managed->SetParentManagesPhysical(true);
        // The walk reaches the block, then own, then managed.
        block->children = {own, managed};
        for (auto const& item : std::vector<std::shared_ptr<BaseVellItem>>{block, own, managed})
        {
            item->SetScheduledTransfer(BaseVellItem::None);
        }
        auto const invalidations = rig.device->Invalidations();

        if (action == Action::ScheduleRead)
        {
            block->ScheduleTransferFromPhysicalRecursive();
        }
        else
        {
            block->ScheduleTransferToPhysicalRecursive();
        }

        // The block and its own child get the same mark; the managed child keeps None.
        auto const expected = action == Action::ScheduleRead ? BaseVellItem::FromPhysical : BaseVellItem::ToPhysical;
        EXPECT_EQ(block->GetScheduledTransfer(), expected);
        EXPECT_EQ(own->GetScheduledTransfer(), expected);
        EXPECT_EQ(managed->GetScheduledTransfer(), BaseVellItem::None);
        // The block and its own child; the managed child did not forward.
        EXPECT_EQ(rig.device->Invalidations() - invalidations, 2u);
    }
}

// Hands the visited item back and answers as told.
class RecordingVisitor : public VellExtension::IVellItemVisitor
{
public:
    // Every Visit returns this answer, so a test can drive Accept's result both ways.
    explicit RecordingVisitor(bool answer) : answer_(answer) {}
    bool Visit(std::shared_ptr<VellExtension::IVellItem> item) override
    {
        // Keeps the pointer handed over, so the test can compare it with the item that accepted.
        visited.push_back(item);
        return answer_;
    }
    std::vector<std::shared_ptr<VellExtension::IVellItem>> visited;

private:
    bool answer_;
};

TEST_F(BaseVellItemTest, AcceptHandsTheVisitorTheItemItself)
{
    auto const item = rig.AddRootItem<TestItem>();
    for (bool const answer : {true, false})
    {
        RecordingVisitor visitor(answer);
        EXPECT_EQ(item->Accept(visitor), answer);
        ASSERT_EQ(visitor.visited.size(), 1u);
        EXPECT_EQ(visitor.visited[0].get(), item.get());
    }
    // This stack object has no shared_ptr owning it, so it cannot hand itself to the visitor as
    // one; the test expects std::bad_weak_ptr, as thrown by shared_from_this on an unowned object.
    TestItem unowned(*rig.device);
    RecordingVisitor visitor(true);
    EXPECT_THROW(unowned.Accept(visitor), std::bad_weak_ptr);
}

TEST_F(BaseVellItemTest, TheDefaultsOfAnItemThatIsNoBlock)
{
    auto const item = rig.AddRootItem<TestItem>();
    auto const other = std::make_shared<TestItem>(*rig.device, 4097u);
    auto const block = std::make_shared<TestBlock>(*rig.device, 100u);
    struct Case
    {
        char const* text;
        std::function<void()> call;
    };
    // Each row pairs a call with the exact message it must throw, since an item that is no block
    // has no children.
    Case const unsupported[] = {
        {"Unsupported operation, AddChild", [&] { item->AddChild(other); }},
        {"Unsupported operation, RemoveChild", [&] { item->RemoveChild(other); }},
    };
    for (auto const& c : unsupported)
    {
        try
        {
            c.call();
            ADD_FAILURE() << c.text;
        }
        catch (std::runtime_error const& error)
        {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
    // Two plain items compare equal even though other was built with object number 4097, while a
    // block does not compare equal.
    EXPECT_TRUE(item->Equals(*other));
    EXPECT_FALSE(item->Equals(*block));
    // By default an item stores nothing: SerializeItem gives JSON null.
    EXPECT_TRUE(item->SerializeItem().is_null());
    item->SetParentID(100);
    EXPECT_EQ(item->GetParentID(), 100u);

    // A device's change notice schedules a read of a settled item.
    item->SetScheduledTransfer(BaseVellItem::None);
    item->HandleVellEvent();
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    // Each call to Invalidate adds exactly one to the device's count.
    auto const invalidations = rig.device->Invalidations();
    item->Invalidate();
    EXPECT_EQ(rig.device->Invalidations() - invalidations, 1u);
}
} // namespace
