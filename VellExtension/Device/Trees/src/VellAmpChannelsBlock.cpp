/*
 * Manages the channels block. channels_ and bridgedPairs_ are index-addressed lists kept beside
 * the block's member set, and they hold every channel and every pair actuator whether or not it is
 * currently a member. AdjustChannelVisibilityBasedOnBridgeSetting reconciles membership with the
 * pair settings and returns which channels came back and which left. Reads and writes use the
 * returned list to schedule the subtrees of channels shown again. Serialization walks both lists,
 * so hidden channels are stored too, and lists the remaining members apart from them.
 */
#include <VellExtension/Trees/VellAmpChannelsBlock.h>

#include <VellExtension/Channel/VellQRM.h>
#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Items/Detail/StoredJSON.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/AmpChannelMessages.h>
#include <VellExtension/Trees/VellAmpChannel.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <set>

namespace VellExtension
{
namespace
{
// The wire values of the bridge flag in both the get reply and the set request.
constexpr std::int32_t Bridged = 1;
constexpr std::int32_t NotBridged = 0;
constexpr bool InitiallyBridged = false;
constexpr int ChannelsPerPair = 2;

// Example: pair 2 has first channel 4, so its role is role + ".BridgedPair.4-5".
std::string PairRole(std::string const& role, std::size_t pair)
{
    auto const first = pair * ChannelsPerPair;
    return role + ".BridgedPair." + std::to_string(first) + "-" + std::to_string(first + 1);
}

// A GetSetting that fails counts as not bridged, both on the wire and for visibility.
bool SettingOf(VellBooleanActuator const& pair)
{
    bool setting = false;
    return pair.GetSetting(setting) == OCAModel::OcaStatusCode::OK && setting;
}
} // namespace

VellAmpChannelsBlock::VellAmpChannelsBlock(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                           std::uint32_t objectNumber, std::uint32_t owner,
                                           IVellDeviceInstance& device, short channelCount)
    : VellBlock(role, objectNumber, owner, device)
{
    // A negative count becomes 0, giving no pairs and no channels. With 5 channels there are 5 / 2
    // = 2 pairs (0-1 and 2-3), and channel 4 has no pair.
    auto const channels = static_cast<std::size_t>(std::max<short>(channelCount, 0));
    // Each number is drawn just before its child is made, in this order.
    if (device.SupportsQRM())
    {
        AddChild(std::make_shared<VellQRM>(numbers, role + ".QRM", numbers.GenerateONo(), objectNumber, device));
    }
    if (device.SupportsBridgeMode() && channels >= ChannelsPerPair)
    {
        for (std::size_t pair = 0; pair < channels / ChannelsPerPair; ++pair)
        {
            auto actuator = std::make_shared<VellBooleanActuator>(PairRole(role, pair), numbers.GenerateONo(),
                                                                  objectNumber, device, InitiallyBridged);
            // Set before AddChild, so the actuator is parent-managed from the moment it joins the
            // block.
            actuator->SetParentManagesPhysical(true);
            AddChild(actuator);
            bridgedPairs_.push_back(std::move(actuator));
        }
    }
    for (std::size_t channel = 0; channel < channels; ++channel)
    {
        auto item = std::make_shared<VellAmpChannel>(numbers, role + "." + std::to_string(channel),
                                                     numbers.GenerateONo(), objectNumber, GetParentDevice(),
                                                     static_cast<short>(channel));
        // The strong reference in channels_ is what keeps a channel alive after RemoveChild hides
        // it.
        channels_.push_back(item);
        AddChild(std::move(item));
    }
}

VellAmpChannelsBlock::~VellAmpChannelsBlock() = default;

void VellAmpChannelsBlock::Invalidate()
{
    BaseVellItem::Invalidate();
}

nlohmann::json VellAmpChannelsBlock::SerializeItem() const
{
    // Starts from the worker's part, not VellBlock's; this method assembles the children itself.
    auto data = VellItemWorker::SerializeItem();
    std::set<std::uint32_t> listedApart;
    // A default nlohmann::json is null and becomes an array on the first push_back, so with no
    // pairs (or no channels, or no other members) the key stays null.
    nlohmann::json bridgeSettings;
    for (auto const& pair : bridgedPairs_)
    {
        listedApart.insert(pair->GetID());
        bridgeSettings.push_back({{"ClassID", pair->GetVellClassID()}, {"Data", SettingOf(*pair)}});
    }
    nlohmann::json channels;
    for (auto const& channel : channels_)
    {
        listedApart.insert(channel->GetID());
        channels.push_back({{"ClassID", channel->GetVellClassID()}, {"Data", channel->SerializeItem()}});
    }
    nlohmann::json children;
    // Children() holds only current members, so hidden channels cannot appear twice; the QRM block
    // ends up here.
    for (auto const& child : Children())
    {
        if (!listedApart.contains(child->GetID()))
        {
            children.push_back({{"ClassID", child->GetVellClassID()}, {"Data", child->SerializeItem()}});
        }
    }
    data["Children"] = std::move(children);
    data["BridgeSettings"] = std::move(bridgeSettings);
    data["Channels"] = std::move(channels);
    return data;
}

void VellAmpChannelsBlock::DeserializeItem(nlohmann::json const& data)
{
    // The worker's part and "Children", matched among the current members.
    VellBlock::DeserializeItem(data);
    Detail::ApplyStoredEntries(Detail::StoredArray(data, "BridgeSettings"), bridgedPairs_,
                               [](VellBooleanActuator& pair, nlohmann::json const& entry) {
                                   auto const& setting = Detail::StoredMember(entry, "Data");
                                   if (!setting.is_null())
                                   {
                                       // Through the client's setter: the pair
                                       // forwards its write to this block.
                                       pair.SetSetting(setting.get<bool>());
                                   }
                               });
    // Hidden channels included.
    Detail::ApplyStoredEntries(Detail::StoredArray(data, "Channels"), channels_,
                               [](VellAmpChannel& channel, nlohmann::json const& entry) {
                                   channel.DeserializeItem(Detail::StoredMember(entry, "Data"));
                               });
    // Runs after the pair settings are applied. The returned lists are not used, so a recall
    // schedules no subtree transfers from here.
    AdjustChannelVisibilityBasedOnBridgeSetting();
}

void VellAmpChannelsBlock::TransferFromPhysical()
{
    // Without pairs there is nothing to read for the block, so it falls back to the item base.
    if (bridgedPairs_.empty())
    {
        BaseVellItem::TransferFromPhysical();
        return;
    }
    for (std::size_t index = 0; index < bridgedPairs_.size(); ++index)
    {
        auto const pair = static_cast<std::int32_t>(index);
        RequestDataFromPhysicalIfTransferAllowed<MSG_GetAmpChBridged>(
            static_cast<std::uint32_t>(pair),
            [pair](MSG_GetAmpChBridged& request) { request.channel = pair; },
            [this, pair](MSG_SetAmpChBridged const& reply) {
                if (reply.channel != pair)
                {
                    throw VellNetworkErrorException("Unexpected bridged channel pair in response!");
                }
                // Any value other than Bridged, for example 2, shows as not bridged.
                bridgedPairs_[static_cast<std::size_t>(pair)]->SetSettingProperty(reply.value == Bridged);
            });
    }
    // Only .first is used: channels made members again get a recursive read, while channels taken
    // out get nothing.
    ScheduleShownChannels(AdjustChannelVisibilityBasedOnBridgeSetting().first, Direction::Read);
}

void VellAmpChannelsBlock::TransferToPhysical()
{
    // A channel back from a bridged pair gets the settings the system holds.
    ScheduleShownChannels(AdjustChannelVisibilityBasedOnBridgeSetting().first, Direction::Write);
    if (bridgedPairs_.empty())
    {
        BaseVellItem::TransferToPhysical();
        return;
    }
    // Every pair, changed or not: the write of the item base, whose
    // acknowledge check warns and schedules a read of the block (which goes
    // once every pair's acknowledge is handled).
    for (std::size_t index = 0; index < bridgedPairs_.size(); ++index)
    {
        auto const pair = static_cast<std::int32_t>(index);
        // The setting is read here and captured by value, so the request carries the value held
        // when it was scheduled.
        auto const bridged = SettingOf(*bridgedPairs_[index]);
        SendDataToPhysicalIfTransferAllowed<MSG_SetAmpChBridged>(
            static_cast<std::uint32_t>(pair), [pair, bridged](MSG_SetAmpChBridged& request) {
                request.channel = pair;
                request.value = bridged ? Bridged : NotBridged;
            });
    }
}

VellAmpChannelsBlock::VisibilityChanges VellAmpChannelsBlock::AdjustChannelVisibilityBasedOnBridgeSetting()
{
    // Sized for every channel. Index pair * 2 + 1 is at most 2 * (channels / 2) - 1, so it stays
    // inside; with 5 channels only indexes 1 and 3 can be hidden.
    std::vector<bool> hidden(channels_.size(), false);
    for (std::size_t pair = 0; pair < bridgedPairs_.size(); ++pair)
    {
        // The second channel of a bridged pair; the first is never hidden.
        hidden[pair * ChannelsPerPair + 1] = SettingOf(*bridgedPairs_[pair]);
    }
    VisibilityChanges changes;
    for (std::size_t index = 0; index < channels_.size(); ++index)
    {
        auto const& channel = channels_[index];
        auto const number = channel->GetObjectNumber();
        // Membership is checked by object number, so a channel that is already where it should be
        // is neither added nor removed, and it is not reported.
        bool const member = HasChild(number);
        if (hidden[index] && member)
        {
            // RemoveChild only drops the channel from the member set; channels_ still holds it
            // with its subtree and cached values.
            RemoveChild(channel);
            changes.second.push_back(number);
        }
        else if (!hidden[index] && !member)
        {
            AddChild(channel);
            changes.first.push_back(number);
        }
    }
    return changes;
}

void VellAmpChannelsBlock::ScheduleShownChannels(std::vector<std::uint32_t> const& shown, Direction direction)
{
    for (auto const number : shown)
    {
        // Called only with numbers of channels just made members, so GetChild finds them; a child
        // that is not a BaseVellItem is skipped.
        auto const item = std::dynamic_pointer_cast<BaseVellItem>(GetChild(number));
        if (!item)
        {
            continue;
        }
        if (direction == Direction::Write)
        {
            item->ScheduleTransferToPhysicalRecursive();
        }
        else
        {
            item->ScheduleTransferFromPhysicalRecursive();
        }
    }
}
} // namespace VellExtension
