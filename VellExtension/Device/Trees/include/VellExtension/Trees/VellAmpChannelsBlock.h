#pragma once

// The block "Dev.Channels": the device-wide QRM block, one boolean actuator
// per pair of channels saying whether the pair runs bridged, and the
// channels. It builds them once, in this order, each with the device's next
// object number drawn just before it is made (numbers run depth-first):
//
//   ".QRM"                        only when the model supports QRM;
//   ".BridgedPair.<2i>-<2i+1>"    for i = 0 .. channels / 2 - 1, only when
//                                 the model supports bridge mode and has two
//                                 or more channels; starting false;
//   ".<i>"                        a VellAmpChannel for each channel i.
//
// Bridging. The pair actuators are parent-managed: whatever they schedule
// lands on the block, which reads every pair (342 -> 343) and writes every
// pair (343, acknowledged) with the pair index as both the record's pair
// field and the transfer's token, so the transfers of all pairs are
// outstanding together. A reply naming another pair fails that pair's
// transfer with "Unexpected bridged channel pair in response!" and changes
// nothing; a flag other than 1 reads as not bridged. A refused acknowledge
// warns and has every pair read back once the pass's last acknowledge is in,
// whichever pair was refused (the item base keeps a read asked for while its
// write is unanswered for after it).
//
// Visibility. The second channel of a bridged pair is not a member of the
// block: it keeps its subtree and its cached values, but no update, change
// notice or visitor of the block reaches it. After every read and write of
// the block and after a recall, AdjustChannelVisibilityBasedOnBridgeSetting
// makes the members agree with the pair settings; a channel shown again
// after a read has its subtree re-read, after a write its subtree written.
//
// Stored form: the worker's {"Label"} plus "Children" (members that are
// neither channel nor pair, null without any), "BridgeSettings" ({"ClassID":
// pair role, "Data": setting} in pair order, null without pairs) and
// "Channels" ({"ClassID": channel role, "Data": the channel's JSON} for every
// channel, hidden ones included). Recall matches entries by role and ignores
// those naming nothing here (pairs or channels another model has); a missing
// or null key counts as an empty list, a null entry is ignored, and so is a
// pair entry without "Data". A document of the wrong shape (a list that is
// not an array, an entry not an object, a pair's "Data" not a boolean) fails
// with the JSON library's type error.
//
// No lock of its own: every call holds the device's lock; replies land in
// the item's transfer state on the network's threads (the item base).

#include <VellExtension/Items/VellBlock.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OCAModel
{
class SequentialOcaONoGenerator;
}

namespace VellExtension
{
class VellAmpChannel;
class VellBooleanActuator;

class VellAmpChannelsBlock : public VellBlock
{
public:
    // Object numbers of the channels made members again, then of those
    // taken out, each in channel order.
    using VisibilityChanges = std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>;

    VellAmpChannelsBlock(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                         std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
                         short channelCount);
    ~VellAmpChannelsBlock() override;

    // The block alone, not its children.
    void Invalidate() override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    virtual VisibilityChanges AdjustChannelVisibilityBasedOnBridgeSetting();

private:
    enum class Direction : std::uint8_t
    {
        Read,
        Write,
    };

    // Schedules a read (or a write) of the subtree of every member named.
    void ScheduleShownChannels(std::vector<std::uint32_t> const& shown, Direction direction);

    // Index i holds channel i, member or not.
    std::vector<std::shared_ptr<VellAmpChannel>> channels_;
    // Index i holds the pair of channels 2i and 2i + 1.
    std::vector<std::shared_ptr<VellBooleanActuator>> bridgedPairs_;
};
} // namespace VellExtension
