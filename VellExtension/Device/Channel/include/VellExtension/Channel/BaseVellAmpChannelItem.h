#pragma once

// Binds an item to one amplifier channel (0 to 3). It is the first base of
// every channel item, so a bad index throws std::logic_error "Bad amp channel
// index!" before the item base or its OCA part is built.
//
// The channel items' fillers and readers go through it: a request carries the
// channel (or, for the bridge, the channel pair) at offset 28 as its record's
// handling says, and a reader whose handling checks the reply's field at 28
// throws VellNetworkErrorException with the handling's text on a mismatch,
// before it takes anything from the reply. No virtual functions, no lock, no state but
// the index.

#include <VellExtension/Messages/AmpChannelMessages.h>

#include <cstdint>

namespace VellExtension
{
class BaseVellAmpChannelItem
{
public:
    static constexpr short ChannelCount = 4;

    explicit BaseVellAmpChannelItem(short channel);

    short GetChannelIndex() const;
    // Channels 0 and 1 are pair 0, channels 2 and 3 pair 1.
    short GetChannelPairIndex() const;

    // What a request of the handling carries at offset 28.
    std::int32_t RequestAddress(AmpChannelHandling const& handling) const;
    // Throws VellNetworkErrorException with the handling's text when the
    // reply's field at 28 names another channel or pair than the handling
    // checks; a handling without a check accepts any.
    void CheckReplyAddress(AmpChannelHandling const& handling, std::int32_t replyAddress) const;

private:
    short channel_;
};
} // namespace VellExtension
