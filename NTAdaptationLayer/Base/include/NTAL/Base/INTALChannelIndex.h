#pragma once

// Where frames report the channels they have built, so that a channel is
// found by its ID without asking every frame for its channels. The model
// adapter keeps the index beside its frame map and hands it to every frame it
// enters there; a frame reports its channels at once and again each time it
// builds them anew (channel blocks added or deleted, an instance activated).
// Called under the frame's channel-list mutex, so one frame's reports arrive
// in the order it made them.

#include <memory>
#include <string>
#include <vector>

namespace NTAL
{
class INTALChannel;

class INTALChannelIndex
{
public:
    virtual ~INTALChannelIndex() = default;

    // The frame's channels are now these, in its order.
    virtual void IndexChannels(std::string const& frameID,
                               std::vector<std::shared_ptr<INTALChannel>> const& channels) = 0;
};
} // namespace NTAL
