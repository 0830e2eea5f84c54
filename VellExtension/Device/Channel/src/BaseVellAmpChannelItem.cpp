/*
 * Each channel item is bound to one channel, and the index is checked when the item is built. The
 * code turns a request record's handling into the address the request carries (a channel or a
 * pair) and into the check applied to the address a reply carries.
 */
#include <VellExtension/Channel/BaseVellAmpChannelItem.h>

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <stdexcept>
#include <string>

namespace VellExtension
{
namespace
{
short CheckedChannel(short channel)
{
    // Valid channels run from 0 to ChannelCount - 1; any other index throws a logic_error while
    // the item is being constructed.
    if (channel < 0 || channel >= BaseVellAmpChannelItem::ChannelCount)
    {
        throw std::logic_error("Bad amp channel index!");
    }
    return channel;
}
} // namespace

BaseVellAmpChannelItem::BaseVellAmpChannelItem(short channel) : channel_(CheckedChannel(channel))
{
}

short BaseVellAmpChannelItem::GetChannelIndex() const
{
    return channel_;
}

short BaseVellAmpChannelItem::GetChannelPairIndex() const
{
    // Two channels make a pair, so channels 2 and 3 both give pair 1.
    return static_cast<short>(channel_ / 2);
}

std::int32_t BaseVellAmpChannelItem::RequestAddress(AmpChannelHandling const& handling) const
{
    return handling.address == AmpChannelAddress::Pair ? GetChannelPairIndex() : GetChannelIndex();
}

void BaseVellAmpChannelItem::CheckReplyAddress(AmpChannelHandling const& handling, std::int32_t replyAddress) const
{
    // None accepts any reply. Channel and Pair each require an exact match. Any failed match falls
    // through to the throw below, and the transfer routes that exception to its error handler.
    switch (handling.replyCheck)
    {
    case AmpChannelReplyCheck::None:
        return;
    case AmpChannelReplyCheck::Channel:
        if (replyAddress == GetChannelIndex())
        {
            return;
        }
        break;
    case AmpChannelReplyCheck::Pair:
        if (replyAddress == GetChannelPairIndex())
        {
            return;
        }
        break;
    }
    throw VellNetworkErrorException(std::string(handling.mismatchText));
}
} // namespace VellExtension
