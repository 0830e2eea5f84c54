/*
 * Keeps two maps in step under one mutex: channelsByFrame_ holds what each frame last reported,
 * and framesByChannel_ is its inverse. Every change first goes through ForgetLocked, so a frame's
 * old report is gone before its new one is entered.
 */
#include "ChannelIndex.h"

#include <NTAL/Base/INTALChannel.h>

namespace NTAL
{
void ChannelIndex::IndexChannels(std::string const& frameID, std::vector<std::shared_ptr<INTALChannel>> const& channels)
{
    std::lock_guard const lock(mutex_);
    // A report replaces the frame's previous one; without this, a channel the frame no longer has
    // would still point at it.
    ForgetLocked(frameID);
    auto& reported = channelsByFrame_[frameID];
    for (auto const& channel : channels)
    {
        // Null channels are skipped.
        if (channel)
        {
            auto channelID = channel->GetID();
            framesByChannel_[channelID].insert(frameID);
            reported.push_back(std::move(channelID));
        }
    }
}

void ChannelIndex::Forget(std::string const& frameID)
{
    std::lock_guard const lock(mutex_);
    ForgetLocked(frameID);
}

void ChannelIndex::Clear()
{
    std::lock_guard const lock(mutex_);
    framesByChannel_.clear();
    channelsByFrame_.clear();
}

std::vector<std::string> ChannelIndex::FramesOf(std::string const& channelID) const
{
    std::lock_guard const lock(mutex_);
    auto const found = framesByChannel_.find(channelID);
    if (found == framesByChannel_.end())
    {
        return {};
    }
    return {found->second.begin(), found->second.end()};
}

void ChannelIndex::ForgetLocked(std::string const& frameID)
{
    auto const reported = channelsByFrame_.find(frameID);
    if (reported == channelsByFrame_.end())
    {
        return;
    }
    for (auto const& channelID : reported->second)
    {
        auto const frames = framesByChannel_.find(channelID);
        if (frames != framesByChannel_.end())
        {
            frames->second.erase(frameID);
            // An empty set is erased, so framesByChannel_ keeps only channel IDs that some frame
            // still reports.
            if (frames->second.empty())
            {
                framesByChannel_.erase(frames);
            }
        }
    }
    channelsByFrame_.erase(reported);
}
} // namespace NTAL
