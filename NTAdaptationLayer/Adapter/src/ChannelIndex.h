#pragma once

// The model adapter's index of channels by ID (INTALChannelIndex.h): for each
// channel ID, the IDs of the frames that last reported a channel of that ID.
// The adapter hands it to every frame it enters in its frame map and clears
// what a frame reported when the frame leaves the map. A look-up gives frame
// IDs only: the channel itself is taken from the frame in the map, so a
// frame that reported after it left the map is never answered.
//
// Threads: frames report on whichever thread builds their channels, under
// their channel-list mutex; the adapter looks up and forgets on the request
// threads. One mutex ("channel index mutex" in the layer's lock table,
// TolvoModelAdapter.h) guards both maps; channels are asked only for their
// IDs under it.

#include <NTAL/Base/INTALChannelIndex.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace NTAL
{
class ChannelIndex final : public INTALChannelIndex
{
public:
    void IndexChannels(std::string const& frameID,
                       std::vector<std::shared_ptr<INTALChannel>> const& channels) override;
    // Drops what the frame reported.
    void Forget(std::string const& frameID);
    void Clear();
    // The frames that reported a channel of that ID, in frame-ID order (the
    // frame map's).
    std::vector<std::string> FramesOf(std::string const& channelID) const;

private:
    void ForgetLocked(std::string const& frameID);

    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>> framesByChannel_;
    std::map<std::string, std::vector<std::string>> channelsByFrame_;
};
} // namespace NTAL
