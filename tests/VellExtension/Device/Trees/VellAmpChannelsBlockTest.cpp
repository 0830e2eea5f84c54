// The channels block: what each model gets and its numbers, the bridged
// pairs' reads and writes against a scripted amplifier (the fake network's
// reply thread delivers the replies), the second channel of a bridged pair
// leaving and rejoining the members, and the block's stored form.

#include <VellExtension/Trees/VellAmpChannelsBlock.h>

#include <VellExtension/Channel/VellAmpChanLabel.h>
#include <VellExtension/Channel/VellAmpChanMute.h>
#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Trees/VellAmpChannel.h>

#include "ChannelItemRig.h"
#include "ChannelTree.h"
#include "ItemEvents.h"
#include "TestItem.h"

#include <Fakes/OcaEventHandler.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Testing::Int32At;
using Testing::TreeOf;
using Testing::TypeOf;
namespace StatusCode = OCAModel::OcaStatusCode;

// Prefix of every role the block builds: pairs are .BridgedPair.<2n>-<2n+1> and channels are .<n>.
constexpr char const* BlockRole = "Dev.Channels";
constexpr std::uint32_t RootNumber = 100;
// Request type of a pair read. The fake's replies to it carry PairType, the same type a pair write
// uses, so writes are told apart by their 40-byte length.
constexpr std::uint16_t ReadType = 342;
constexpr std::uint16_t PairType = 343;
// Mute message types, used only to see which channels had their mute read or written; Sent matches
// the channel at offset 28.
constexpr std::uint16_t MuteWriteType = 337;
constexpr std::uint16_t MuteReadType = 336;

// ---- what each model gets --------------------------------------------------

struct NumberingCase
{
    // Per product type and channel count: offsets of chosen roles past the block's number, roles
    // that must not exist, and the distance between consecutive channel numbers.
    int productType;
    short channels;
    std::vector<std::pair<char const*, std::uint32_t>> offsets;
    std::vector<char const*> absent;
    // Between consecutive channels.
    std::uint32_t channelStride;
};

// Channel numbers follow from the first channel and the stride: for type 21, .0 is at 5 with
// stride 49, so .1 is at 54 and .3 at 5 + 3 x 49 = 152. For types 9, 14, 21 and 25 the strides
// equal VellAmpChannelTest's per-channel strides. In these cases a pair appears only when both its
// channels do.
std::vector<NumberingCase> const Numbering{
    {21, 4,
     {{".QRM", 1}, {".QRM.Mode", 2}, {".BridgedPair.0-1", 3}, {".BridgedPair.2-3", 4}, {".0", 5}, {".1", 54},
      {".3", 152}},
     {},
     49},
    {9, 4, {{".BridgedPair.0-1", 1}, {".BridgedPair.2-3", 2}, {".0", 3}, {".1", 23}, {".3", 63}}, {".QRM"}, 20},
    {25, 4, {{".QRM", 1}, {".QRM.Mode", 2}, {".0", 3}, {".1", 51}}, {".BridgedPair.0-1"}, 48},
    {14, 4, {{".0", 1}, {".1", 20}, {".3", 58}}, {".QRM", ".BridgedPair.0-1"}, 19},
    {6, 2, {{".BridgedPair.0-1", 1}, {".0", 2}, {".1", 22}}, {".BridgedPair.2-3", ".2"}, 20},
    {9, 3, {{".BridgedPair.0-1", 1}, {".0", 2}, {".2", 42}}, {".BridgedPair.2-3", ".3"}, 20},
    {9, 1, {{".0", 1}}, {".BridgedPair.0-1", ".1"}, 20},
};

TEST(VellAmpChannelsBlock, EachModelGetsItsChildrenNumberedDepthFirst)
{
    for (auto const& c : Numbering)
    {
        SCOPED_TRACE(std::to_string(c.productType) + " with " + std::to_string(c.channels) + " channels");
        Fakes::FakeVellDeviceInstance device(c.productType, "VIRTUAL_1");
        OCAModel::SequentialOcaONoGenerator numbers{5000};
        // Drawn before the block, so the block's own number is the base the offsets count from.
        auto const number = numbers.GenerateONo();
        auto const block = std::make_shared<VellAmpChannelsBlock>(numbers, BlockRole, number, RootNumber, device,
                                                                  c.channels);
        auto const tree = TreeOf(*block);
        for (auto const& [suffix, offset] : c.offsets)
        {
            SCOPED_TRACE(suffix);
            auto const found = tree.find(std::string(BlockRole) + suffix);
            ASSERT_NE(found, tree.end());
            EXPECT_EQ(found->second.number, number + offset);
        }
        for (auto const* const suffix : c.absent)
        {
            EXPECT_FALSE(tree.contains(std::string(BlockRole) + suffix)) << suffix;
        }
        std::vector<std::uint32_t> channels;
        for (short channel = 0; channel < c.channels; ++channel)
        {
            auto const& entry = tree.at(std::string(BlockRole) + "." + std::to_string(channel));
            // Every channel is a direct child of the block, whatever the product type.
            EXPECT_EQ(entry.parent, number);
            channels.push_back(entry.number);
        }
        for (std::size_t i = 1; i < channels.size(); ++i)
        {
            EXPECT_EQ(channels[i] - channels[i - 1], c.channelStride);
        }
        // The last channel's subtree ends the block's numbering: for type 21, 5000 + 152 + 49 =
        // 5201 is the next draw.
        EXPECT_EQ(numbers.GenerateONo(), channels.back() + c.channelStride);
        for (auto const& [role, entry] : tree)
        {
            if (role.starts_with(std::string(BlockRole) + ".BridgedPair."))
            {
                auto const pair = std::dynamic_pointer_cast<VellBooleanActuator>(entry.item);
                ASSERT_TRUE(pair) << role;
                // Each pair leaves its physical transfer to its parent block, sits directly under
                // it, and starts unbridged; bridged is seeded true so the getter must write it.
                EXPECT_TRUE(pair->GetParentManagesPhysical());
                EXPECT_EQ(entry.parent, number);
                bool bridged = true;
                pair->GetSetting(bridged);
                EXPECT_FALSE(bridged);
            }
        }
    }
}

// A four-channel block records exactly one invalidation on the fake device, none for its children.
TEST(VellAmpChannelsBlock, InvalidatesItselfAlone)
{
    Fakes::FakeVellDeviceInstance device(21, "VIRTUAL_1");
    OCAModel::SequentialOcaONoGenerator numbers{5000};
    VellAmpChannelsBlock block(numbers, BlockRole, numbers.GenerateONo(), RootNumber, device, 4);
    block.Invalidate();
    EXPECT_EQ(device.Invalidations(), 1U);
}

// ---- the pairs against a scripted amplifier ------------------------------

// The amplifier's side of the bridged pairs: reads answer each pair's flag
// (from `replyPairShift` pairs further on, to name another pair); accepted
// writes change the flag. Everything else goes unanswered.
class PairAmplifier
{
public:
    // Runs for each request the fake network passes it, under the lock because the test thread
    // changes flags, codes and shift meanwhile. The pair index sits at offset 28. An index outside
    // 0 and 1, or any other type or size, is never answered, which a test sees as a request with
    // no reply.
    Answer operator()(Request const& request)
    {
        std::lock_guard const lock(mutex_);
        auto const pair = Int32At(request, 28);
        if (pair < 0 || pair >= static_cast<std::int32_t>(flags_.size()))
        {
            return Answer::Of(Answer::Kind::Never);
        }
        auto const index = static_cast<std::size_t>(pair);
        if (TypeOf(request) == ReadType)
        {
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(
                request, PairType, 40, Testing::ChannelIntPayload(pair + replyPairShift_, flags_[index])));
        }
        // A 40-byte PairType request is a write, with its flag at offset 32.
        if (TypeOf(request) == PairType && request.bytes.size() == 40)
        {
            // A refused write still gets an acknowledge carrying the refusing code but leaves the
            // stored flag, so a read-back shows the old value.
            if (ackCodes_[index] == AckAccepted)
            {
                flags_[index] = Int32At(request, 32);
            }
            return Answer::With(Fakes::FakeVellNetwork::AckTo(request, ackCodes_[index]));
        }
        return Answer::Of(Answer::Kind::Never);
    }

    void SetFlag(std::size_t pair, std::int32_t flag)
    {
        std::lock_guard const lock(mutex_);
        flags_.at(pair) = flag;
    }
    std::int32_t Flag(std::size_t pair) const
    {
        std::lock_guard const lock(mutex_);
        return flags_.at(pair);
    }
    void SetAckCode(std::size_t pair, std::int32_t code)
    {
        std::lock_guard const lock(mutex_);
        ackCodes_.at(pair) = code;
    }
    void SetReplyPairShift(std::int32_t shift)
    {
        std::lock_guard const lock(mutex_);
        replyPairShift_ = shift;
    }

private:
    mutable std::mutex mutex_;
    // Two pairs, for channels 0-1 and 2-3; the setters and Flag go through at, so an index past
    // them throws std::out_of_range.
    std::array<std::int32_t, 2> flags_{0, 0};
    std::array<std::int32_t, 2> ackCodes_{AckAccepted, AckAccepted};
    std::int32_t replyPairShift_ = 0;
};

// A channels block of `channels` on a rig of the product type, as the root
// item, with every item quiet but the block, which is due for its first read.
class ChannelsRig
{
public:
    // Order matters: the tree is taken and every item quieted before the block alone is marked
    // NotInitialized, so the first update sends only the block's own reads. The responder captures
    // this; the amplifier's mutex makes the rig neither copyable nor movable, so the capture
    // cannot dangle after a move. The subscription on the block's number feeds the recorder that
    // MemberChanges reads.
    explicit ChannelsRig(int productType, short channels = 4) : rig(productType)
    {
        number = numbers.GenerateONo();
        block = std::make_shared<VellAmpChannelsBlock>(numbers, BlockRole, number, RootNumber, *rig.device, channels);
        rig.device->AddRootItem(block);
        tree = TreeOf(*block);
        Testing::ClearEveryTransfer(*block);
        block->SetScheduledTransfer(BaseVellItem::NotInitialized);
        rig.network->SetResponder([this](Request const& request) { return amplifier(request); });
        rig.device->GetSubscriptionManager()->AddSubscription({number, OCAModel::IOcaRoot::Events[0]}, events, {});
    }

    template <typename Item = BaseVellItem>
    std::shared_ptr<Item> At(std::string const& suffix) const
    {
        auto item = std::dynamic_pointer_cast<Item>(tree.at(std::string(BlockRole) + suffix).item);
        EXPECT_TRUE(item) << suffix;
        return item;
    }
    std::shared_ptr<VellBooleanActuator> Pair(int pair) const
    {
        // Pair n covers channels 2n and 2n+1, so Pair(1) is .BridgedPair.2-3.
        return At<VellBooleanActuator>(".BridgedPair." + std::to_string(2 * pair) + "-" + std::to_string(2 * pair + 1));
    }
    bool Bridged(int pair) const
    {
        bool bridged = false;
        // Fails the test if the getter does not report OK, but still returns what it wrote.
        EXPECT_EQ(Pair(pair)->GetSetting(bridged), StatusCode::OK);
        return bridged;
    }
    std::uint32_t ChannelNumber(int channel) const
    {
        return tree.at(std::string(BlockRole) + "." + std::to_string(channel)).number;
    }
    std::set<std::string> Members() const { return Testing::MemberSuffixes(*block); }

    // Requests of `type` with `address` at offset 28.
    std::vector<Request> Sent(std::uint16_t type, std::int32_t address) const
    {
        std::vector<Request> found;
        for (auto const& request : rig.network->Requests())
        {
            if (TypeOf(request) == type && Int32At(request, 28) == address)
            {
                found.push_back(request);
            }
        }
        return found;
    }

    // The block's members events so far, as (added, object number).
    std::vector<std::pair<bool, std::uint32_t>> MemberChanges() const
    {
        std::vector<std::pair<bool, std::uint32_t>> changes;
        for (auto const& change : events->PropertyChanges())
        {
            // boost::any_cast throws bad_any_cast if a recorded change carries a value of another
            // type.
            auto const member = boost::any_cast<OCAModel::OcaObjectIdentification>(change->PropertyValue);
            changes.emplace_back(change->ChangeType == OCAModel::OcaPropertyChangeType::ItemAdded, member.ONo);
        }
        return changes;
    }

    // Failures the fake device counts against the block's own number only.
    std::size_t Failures() const { return rig.device->Failures(number); }

    PairAmplifier amplifier;
    Testing::ItemRig rig;
    OCAModel::SequentialOcaONoGenerator numbers{5000};
    std::uint32_t number = 0;
    std::shared_ptr<VellAmpChannelsBlock> block;
    std::map<std::string, Testing::TreeEntry> tree;
    std::shared_ptr<Fakes::RecordingOcaEventHandler> events = std::make_shared<Fakes::RecordingOcaEventHandler>();
};

// Direct members of a four-channel type 9 block, which has no QRM, with both pairs unbridged.
std::set<std::string> const AllFour{".BridgedPair.0-1", ".BridgedPair.2-3", ".0", ".1", ".2", ".3"};

std::set<std::string> Without(std::set<std::string> set, char const* suffix)
{
    set.erase(suffix);
    return set;
}

TEST(VellAmpChannelsBlockPairs, EveryPairIsReadWithItsIndexAsTokenAllOutstandingTogether)
{
    ChannelsRig channels(9);
    channels.amplifier.SetFlag(1, 1);
    // Held replies let a single update show that both reads leave before either answer; the log
    // lines show each read's token is its pair index.
    channels.rig.network->HoldReplies();
    channels.rig.Update();

    auto const requests = channels.rig.network->Requests();
    ASSERT_EQ(requests.size(), 2U) << "both sent before either reply";
    for (std::int32_t pair = 0; pair < 2; ++pair)
    {
        SCOPED_TRACE(pair);
        EXPECT_EQ(TypeOf(requests[static_cast<std::size_t>(pair)]), ReadType);
        EXPECT_EQ(requests[static_cast<std::size_t>(pair)].bytes.size(), 36U);
        EXPECT_EQ(Int32At(requests[static_cast<std::size_t>(pair)], 28), pair);
        EXPECT_EQ(channels.rig.log.Count("Set Item Message GetAmpChBridged Token " + std::to_string(pair) +
                                         " TransferState = WaitingForResponse"),
                  1);
    }
    // The block is not initialised until the replies are handled.
    EXPECT_FALSE(channels.block->IsInitialized());

    channels.rig.network->ReleaseReplies();
    channels.rig.Pump();
    // Flags 0 and 1: pair 1 is bridged, so channel 3, its second channel, leaves the members.
    // There are two successes, one per reply.
    EXPECT_FALSE(channels.Bridged(0));
    EXPECT_TRUE(channels.Bridged(1));
    EXPECT_EQ(channels.Members(), Without(AllFour, ".3"));
    EXPECT_EQ(channels.block->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_EQ(channels.rig.device->Successes(channels.number), 2U);
    EXPECT_TRUE(channels.rig.Warnings().empty());
}

TEST(VellAmpChannelsBlockPairs, ABridgedPairHidesItsSecondChannelUntilItIsReadUnbridged)
{
    ChannelsRig channels(9);
    Testing::ItemEvents pairEvents(*channels.rig.device, channels.Pair(1)->GetObjectNumber());
    // Both flags start at 0, matching the pairs' initial setting, so the first read changes
    // nothing and raises no event.
    channels.rig.Pump();
    EXPECT_EQ(channels.Members(), AllFour);
    EXPECT_TRUE(channels.MemberChanges().empty());
    EXPECT_TRUE(pairEvents.Values<bool>().empty()) << "read as it was";

    struct Step
    {
        std::int32_t flag;
        bool bridged;
    };
    // Flag 2 reads as unbridged, so only 1 counts as bridged here; the steps alternate, so each
    // changes the members exactly once.
    for (auto const step : {Step{1, true}, Step{2, false}, Step{1, true}, Step{0, false}})
    {
        SCOPED_TRACE(step.flag);
        auto const changesBefore = channels.MemberChanges().size();
        auto const readsBefore = channels.Sent(MuteReadType, 3).size();
        // Channel 3 is quieted first, so its mute reads count only those caused by its being shown
        // again.
        Testing::ClearEveryTransfer(*channels.At(".3"));
        channels.amplifier.SetFlag(1, step.flag);
        channels.block->ScheduleTransferFromPhysical();
        channels.rig.Pump();

        EXPECT_EQ(channels.Bridged(1), step.bridged);
        EXPECT_FALSE(channels.Bridged(0));
        EXPECT_EQ(channels.Members(), step.bridged ? Without(AllFour, ".3") : AllFour);
        auto const changes = channels.MemberChanges();
        ASSERT_EQ(changes.size(), changesBefore + 1);
        // The change is an addition when unbridged and a removal when bridged, and it always names
        // channel 3's number.
        EXPECT_EQ(changes.back(), std::make_pair(!step.bridged, channels.ChannelNumber(3)));
        // Shown again: everything under the channel is read afresh.
        EXPECT_EQ(channels.Sent(MuteReadType, 3).size(), readsBefore + (step.bridged ? 0 : 1));
        // Channel 1 is never hidden or shown, and its items were quieted by the rig, so its mute
        // is never read.
        EXPECT_TRUE(channels.Sent(MuteReadType, 1).empty());
    }
    EXPECT_EQ(pairEvents.Values<bool>(), (std::vector<bool>{true, false, true, false}));

    // Read as it is: no event, and the members stay.
    channels.block->ScheduleTransferFromPhysical();
    channels.rig.Pump();
    // A read that finds the flag unchanged adds neither a pair event nor a member change.
    EXPECT_EQ(pairEvents.Values<bool>().size(), 4U);
    EXPECT_EQ(channels.MemberChanges().size(), 4U);
    EXPECT_EQ(channels.Failures(), 0U);
}

TEST(VellAmpChannelsBlockPairs, AHiddenChannelIsNotUpdatedAndKeepsItsSubtree)
{
    ChannelsRig channels(9);
    channels.amplifier.SetFlag(0, 1);
    channels.rig.Pump();
    // Pair 0 bridged hides channel 1.
    ASSERT_EQ(channels.Members(), Without(AllFour, ".1"));

    // Device-dirty notices and updates reach members only: the hidden
    // channel's pending read waits for the channel to be shown.
    auto const mute = channels.At<VellAmpChanMute>(".1.Mute");
    mute->ScheduleTransferFromPhysical();
    // After this notice and the pump, channel 0's mute is read once but hidden channel 1's is not,
    // and its FromPhysical stays pending.
    channels.block->HandleVellEvent();
    channels.rig.Pump();
    EXPECT_TRUE(channels.Sent(MuteReadType, 1).empty());
    EXPECT_EQ(channels.Sent(MuteReadType, 0).size(), 1U);
    EXPECT_EQ(mute->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    EXPECT_EQ(mute->GetParentID(), channels.ChannelNumber(1));
    // The hidden channel reports parent 0 while its own items keep it as their parent, so the
    // subtree is intact for when it is shown.
    EXPECT_EQ(channels.At(".1")->GetParentID(), 0U);
    EXPECT_EQ(channels.Members(), Without(AllFour, ".1"));
}

TEST(VellAmpChannelsBlockPairs, AReplyNamingAnotherPairFailsAndChangesNothing)
{
    ChannelsRig channels(9);
    channels.amplifier.SetFlag(0, 1);
    channels.amplifier.SetFlag(1, 1);
    // Both flags are 1, so a wrongly accepted reply would bridge a pair; with the shift, both
    // replies name the wrong pair.
    channels.amplifier.SetReplyPairShift(1);
    channels.rig.Pump();

    EXPECT_FALSE(channels.Bridged(0));
    EXPECT_FALSE(channels.Bridged(1));
    EXPECT_EQ(channels.Members(), AllFour);
    EXPECT_TRUE(channels.MemberChanges().empty());
    // Pair 1's reply names pair 2, which no request was for, as pair 0's names 1.
    EXPECT_EQ(channels.Failures(), 2U);
    EXPECT_EQ(channels.rig.Warnings(),
              std::vector<std::string>(2, "Vell Network Error: 'Unexpected bridged channel pair in response!'."));
    // Even with both exchanges failed, the block's transfer ends rather than staying pending.
    EXPECT_EQ(channels.block->GetScheduledTransfer(), BaseVellItem::None);
}

TEST(VellAmpChannelsBlockPairs, SettingAPairWritesEveryPairAndHidesTheChannelAtTheNextUpdate)
{
    ChannelsRig channels(9);
    channels.rig.Pump();
    // The requests so far are the two initial reads; the writes follow them.
    auto const writesBefore = channels.rig.network->Requests().size();

    ASSERT_EQ(channels.Pair(0)->SetSetting(true), StatusCode::OK);
    // Setting one pair schedules the block's write; the members change only once the update runs.
    EXPECT_EQ(channels.block->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    EXPECT_EQ(channels.Members(), AllFour) << "not before the update";
    channels.rig.Pump();

    EXPECT_EQ(channels.Members(), Without(AllFour, ".1"));
    auto const requests = channels.rig.network->Requests();
    ASSERT_EQ(requests.size(), writesBefore + 2);
    for (std::int32_t pair = 0; pair < 2; ++pair)
    {
        SCOPED_TRACE(pair);
        auto const& write = requests[writesBefore + static_cast<std::size_t>(pair)];
        EXPECT_EQ(TypeOf(write), PairType);
        EXPECT_EQ(write.bytes.size(), 40U);
        EXPECT_EQ(Int32At(write, 28), pair);
        // Both pairs are written, in order, each with its current setting: pair 0 with the new 1,
        // pair 1 with the 0 it read.
        EXPECT_EQ(Int32At(write, 32), pair == 0 ? 1 : 0);
    }
    EXPECT_EQ(channels.amplifier.Flag(0), 1);
    // Two reads from the first pump plus two acknowledged writes.
    EXPECT_EQ(channels.rig.device->Successes(channels.number), 2U + 2U);
    EXPECT_EQ(channels.block->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_TRUE(channels.rig.Warnings().empty());
}

TEST(VellAmpChannelsBlockPairs, EachAcknowledgeIsCheckedAndARefusalReadsEveryPairBack)
{
    // Pair 1 is set; one of the two writes is refused. Either way the block
    // reads both pairs back and shows what the amplifier kept.
    for (std::size_t const refused : {std::size_t{0}, std::size_t{1}})
    {
        SCOPED_TRACE(refused);
        ChannelsRig channels(9);
        channels.rig.Pump();
        // Set after the first pump so the initial reads are accepted; code 0 refuses.
        channels.amplifier.SetAckCode(refused, 0);

        ASSERT_EQ(channels.Pair(1)->SetSetting(true), StatusCode::OK);
        channels.rig.Pump();

        // One warning for the single refused acknowledge, whichever pair it was.
        EXPECT_EQ(channels.rig.log.Count("[0000000A:0000000B] Warning, Message SetAmpChBridged Ack: 0"), 1);
        // Pair 1's write is kept unless it was the refused one, and pair 0 stays 0 either way.
        // There are two reads of pair 0: the initial one and the read-back.
        bool const kept = refused == 0;
        EXPECT_EQ(channels.amplifier.Flag(0), 0);
        EXPECT_EQ(channels.amplifier.Flag(1), kept ? 1 : 0);
        EXPECT_EQ(channels.Sent(ReadType, 0).size(), 2U) << "read back";
        EXPECT_EQ(channels.Bridged(1), kept);
        EXPECT_EQ(channels.Members(), kept ? Without(AllFour, ".3") : AllFour);
        EXPECT_EQ(channels.block->GetScheduledTransfer(), BaseVellItem::None);
    }
}

// The amplifier unbridges a pair after it took the write that bridged it, and
// its change notice comes before the update that handles the write's
// acknowledges: the pairs are read once the write is done, and the hidden
// channel is shown again and read afresh.
TEST(VellAmpChannelsBlockPairs, AnUnbridgingNoticedBeforeTheWriteIsDoneShowsTheChannelAgain)
{
    // The block's reads of pair 1 (token 1; a channel's own bridged sensor
    // reads with token 0).
    auto const pairReads = [](ChannelsRig const& rig) {
        return rig.rig.log.Count("Set Item Message GetAmpChBridged Token 1 TransferState = WaitingForResponse");
    };
    ChannelsRig channels(9);
    channels.rig.Pump();
    ASSERT_EQ(channels.Members(), AllFour);
    // The first pump read pair 1 once.
    ASSERT_EQ(pairReads(channels), 1);

    ASSERT_EQ(channels.Pair(1)->SetSetting(true), StatusCode::OK);
    channels.rig.network->HoldReplies();
    // The fake applies a write as it is sent, so the amplifier already holds 1 and the block
    // already hides channel 3 while the acknowledge is held.
    channels.rig.Update();
    ASSERT_EQ(channels.Sent(PairType, 1).size(), 1U);
    ASSERT_EQ(channels.amplifier.Flag(1), 1);
    ASSERT_EQ(channels.Members(), Without(AllFour, ".3"));

    channels.amplifier.SetFlag(1, 0);
    // The change notice arrives while the write's acknowledges are still held.
    channels.block->HandleVellEvent();
    channels.rig.network->ReleaseReplies();
    channels.rig.Pump();

    // Only one write of pair 1 and a second pair-1 read are expected in the end.
    EXPECT_EQ(pairReads(channels), 2) << "read once the write was done";
    EXPECT_FALSE(channels.Bridged(1));
    EXPECT_EQ(channels.Members(), AllFour);
    EXPECT_EQ(channels.Sent(MuteReadType, 3).size(), 1U) << "shown again: read afresh";
    EXPECT_EQ(channels.Sent(PairType, 1).size(), 1U) << "not written again";
    EXPECT_EQ(channels.block->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_TRUE(channels.rig.Warnings().empty());
}

TEST(VellAmpChannelsBlockPairs, AChannelShownByAWriteGetsItsSettingsWritten)
{
    ChannelsRig channels(9);
    channels.amplifier.SetFlag(0, 1);
    channels.rig.Pump();
    ASSERT_EQ(channels.Members(), Without(AllFour, ".1"));

    ASSERT_EQ(channels.Pair(0)->SetSetting(false), StatusCode::OK);
    channels.rig.Pump();
    EXPECT_EQ(channels.Members(), AllFour);
    // Only the channel that was shown gets its settings written; channel 0 was always a member and
    // gets no mute write.
    EXPECT_EQ(channels.Sent(MuteWriteType, 1).size(), 1U);
    EXPECT_TRUE(channels.Sent(MuteWriteType, 0).empty());
    EXPECT_EQ(channels.amplifier.Flag(0), 0);
}

TEST(VellAmpChannelsBlockPairs, ThreeChannelsHaveOnePairAndTheThirdIsNeverHidden)
{
    ChannelsRig channels(9, 3);
    // Both flags are set, but a three-channel block has only pair 0, so pair 1 is never read and
    // channel 2 is never hidden.
    channels.amplifier.SetFlag(0, 1);
    channels.amplifier.SetFlag(1, 1);
    channels.rig.Pump();
    EXPECT_EQ(channels.Members(), (std::set<std::string>{".BridgedPair.0-1", ".0", ".2"}));
    EXPECT_EQ(channels.Sent(ReadType, 0).size(), 1U);
    EXPECT_TRUE(channels.Sent(ReadType, 1).empty());
}

TEST(VellAmpChannelsBlockPairs, WithoutPairsAReadSendsNothingAndStoresNoSettings)
{
    // Types 25 and 14 have no pairs: reads and writes send nothing, the block counts as
    // initialised after one pump, and BridgeSettings is stored as null.
    for (int const productType : {25, 14})
    {
        SCOPED_TRACE(productType);
        ChannelsRig channels(productType);
        channels.rig.Pump();
        EXPECT_TRUE(channels.rig.network->Requests().empty());
        EXPECT_TRUE(channels.block->IsInitialized());
        EXPECT_EQ(channels.block->GetScheduledTransfer(), BaseVellItem::None);
        channels.block->ScheduleTransferToPhysical();
        channels.rig.Pump();
        EXPECT_TRUE(channels.rig.network->Requests().empty());
        EXPECT_EQ(channels.block->GetScheduledTransfer(), BaseVellItem::None);
        EXPECT_TRUE(channels.block->SerializeItem().at("BridgeSettings").is_null());
    }
}

// ---- the stored form ----------------------------------------------------------

TEST(VellAmpChannelsBlockJSON, KeepsQRMPairsAndEveryChannelApart)
{
    ChannelsRig channels(21);
    channels.amplifier.SetFlag(0, 1);
    channels.rig.Pump();
    ASSERT_FALSE(channels.Members().contains(".1"));
    // Set on the hidden channel to show that its items still reach the stored form.
    channels.At<VellAmpChanLabel>(".1.Label")->SetStringProperty("Left");

    auto const stored = channels.block->SerializeItem();
    EXPECT_EQ(stored.at("Label"), "");
    // Children holds only the QRM. Pairs and channels go in their own lists, every channel listed
    // even when hidden, each with its own serialised form.
    ASSERT_EQ(stored.at("Children").size(), 1U);
    EXPECT_EQ(stored.at("Children")[0].at("ClassID"), "Dev.Channels.QRM");
    EXPECT_EQ(stored.at("BridgeSettings"),
              (nlohmann::json{{{"ClassID", "Dev.Channels.BridgedPair.0-1"}, {"Data", true}},
                              {{"ClassID", "Dev.Channels.BridgedPair.2-3"}, {"Data", false}}}));
    auto const& storedChannels = stored.at("Channels");
    ASSERT_EQ(storedChannels.size(), 4U);
    for (std::size_t channel = 0; channel < 4; ++channel)
    {
        EXPECT_EQ(storedChannels[channel].at("ClassID"), "Dev.Channels." + std::to_string(channel));
        EXPECT_EQ(storedChannels[channel].at("Data"), channels.At(("." + std::to_string(channel)))->SerializeItem());
    }

    Fakes::FakeVellDeviceInstance device(9, "VIRTUAL_1");
    OCAModel::SequentialOcaONoGenerator numbers{5000};
    VellAmpChannelsBlock withoutQRM(numbers, BlockRole, numbers.GenerateONo(), RootNumber, device, 4);
    // Without a QRM, as for type 9, Children is null rather than an empty list.
    EXPECT_TRUE(withoutQRM.SerializeItem().at("Children").is_null());
}

TEST(VellAmpChannelsBlockJSON, ARecalledBridgedPairHidesItsChannelAndIsWritten)
{
    ChannelsRig source(9);
    source.amplifier.SetFlag(0, 1);
    source.rig.Pump();
    source.At<VellAmpChanLabel>(".1.Label")->SetStringProperty("Left");
    auto const stored = source.block->SerializeItem();

    ChannelsRig target(9);
    // Cleared so the ToPhysical checked below comes from the recall, not from the rig's
    // NotInitialized.
    target.block->ClearScheduledTransfer();
    target.block->DeserializeItem(stored);
    // The recall bridges pair 0, hides channel 1, restores its label and schedules a write; the
    // following pump writes both pairs once each.
    EXPECT_TRUE(target.Bridged(0));
    EXPECT_FALSE(target.Bridged(1));
    EXPECT_EQ(target.Members(), Without(AllFour, ".1"));
    EXPECT_EQ(target.block->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    std::string label;
    target.At<VellAmpChanLabel>(".1.Label")->GetSetting(label);
    EXPECT_EQ(label, "Left");

    target.rig.Pump();
    EXPECT_EQ(target.amplifier.Flag(0), 1);
    EXPECT_EQ(target.Sent(PairType, 0).size(), 1U);
    EXPECT_EQ(target.Sent(PairType, 1).size(), 1U);

    // Recalled again while the channel is hidden: its items still reach
    // their blocks.
    EXPECT_NO_THROW(target.block->DeserializeItem(stored));
    EXPECT_EQ(target.Members(), Without(AllFour, ".1"));
}

TEST(VellAmpChannelsBlockJSON, EntriesThisModelLacksAreIgnored)
{
    ChannelsRig source(9);
    source.amplifier.SetFlag(0, 1);
    source.amplifier.SetFlag(1, 1);
    source.rig.Pump();
    source.At<VellAmpChanLabel>(".3.Label")->SetStringProperty("Rear");
    auto const stored = source.block->SerializeItem();

    // No pairs, and only two channels.
    ChannelsRig noPairs(25, 2);
    // Type 25 with two channels has no pairs: BridgeSettings is skipped and both channels stay
    // members.
    EXPECT_NO_THROW(noPairs.block->DeserializeItem(stored));
    EXPECT_EQ(noPairs.Members(), (std::set<std::string>{".QRM", ".0", ".1"}));

    // Two channels with one pair: pair 2-3 and the channels 2 and 3 match
    // nothing.
    ChannelsRig onePair(6, 2);
    // For type 6 with two channels, pair 0-1 and channels 0 and 1 are recalled; the rest matches
    // nothing and is skipped without error.
    EXPECT_NO_THROW(onePair.block->DeserializeItem(stored));
    EXPECT_TRUE(onePair.Bridged(0));
    EXPECT_EQ(onePair.Members(), (std::set<std::string>{".BridgedPair.0-1", ".0"}));
}

TEST(VellAmpChannelsBlockJSON, AMissingOrNullListIsEmptyAndAWrongShapeFails)
{
    ChannelsRig channels(9);
    channels.At<VellAmpChanLabel>(".2.Label")->SetStringProperty("Kept");
    // Pair 1 is bridged and the label set before the recalls, and the scheduled write is cleared
    // so none goes out.
    ASSERT_EQ(channels.Pair(1)->SetSetting(true), StatusCode::OK);
    channels.block->ClearScheduledTransfer();

    // A missing or null list, or a null or incomplete entry such as one without Data or with a
    // non-string ClassID, leaves pair 1 bridged, the label kept and channel 3 hidden.
    for (auto const& stored :
         {nlohmann::json{{"Label", "Amp"}},
          nlohmann::json{{"Label", "Amp"}, {"Children", nullptr}, {"BridgeSettings", nullptr}, {"Channels", nullptr}},
          nlohmann::json{{"Label", "Amp"},
                         {"BridgeSettings", {nullptr, {{"ClassID", "Dev.Channels.BridgedPair.2-3"}}}},
                         {"Channels", {nullptr, {{"ClassID", 3}}}}}})
    {
        SCOPED_TRACE(stored.dump());
        EXPECT_NO_THROW(channels.block->DeserializeItem(stored));
        EXPECT_TRUE(channels.Bridged(1));
        std::string label;
        channels.At<VellAmpChanLabel>(".2.Label")->GetSetting(label);
        EXPECT_EQ(label, "Kept");
        EXPECT_EQ(channels.Members(), Without(AllFour, ".3"));
    }

    // A list that is not an array, or an entry of the wrong type such as a number as Data or a
    // bare number as a channel, throws nlohmann's type_error.
    for (auto const& stored :
         {nlohmann::json{{"Label", ""},
                         {"BridgeSettings", {{{"ClassID", "Dev.Channels.BridgedPair.0-1"}, {"Data", 1}}}}},
          nlohmann::json{{"Label", ""}, {"BridgeSettings", true}}, nlohmann::json{{"Label", ""}, {"Channels", {5}}},
          nlohmann::json{{"Label", ""}, {"Channels", "Dev.Channels.0"}}})
    {
        SCOPED_TRACE(stored.dump());
        EXPECT_THROW(channels.block->DeserializeItem(stored), nlohmann::json::type_error);
    }
}
} // namespace
