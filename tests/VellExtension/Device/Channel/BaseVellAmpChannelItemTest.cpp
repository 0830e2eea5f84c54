/*
 * Checks BaseVellAmpChannelItem against the rows of Testing::ChannelTransfers. Construction must
 * refuse an index outside 0 to ChannelCount - 1 with a logic_error. A request is addressed to the
 * channel, except request type 342, which goes to the channel pair. A reply address other than the
 * item's own must be refused with the transfer's mismatch text, except where that transfer's
 * replyCheck is None.
 */
#include <VellExtension/Channel/BaseVellAmpChannelItem.h>

#include "CatalogueRows.h"

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace
{
using namespace VellExtension;

TEST(BaseVellAmpChannelItem, RefusesAnIndexOutsideTheFourChannels)
{
    // The values just past both ends and the two extremes of short; each must throw, so reaching
    // ADD_FAILURE means the index was accepted.
    for (short const channel : {short{-1}, short{4}, short{SHRT_MIN}, short{SHRT_MAX}})
    {
        SCOPED_TRACE(channel);
        try
        {
            BaseVellAmpChannelItem item(channel);
            ADD_FAILURE() << "built channel " << item.GetChannelIndex();
        }
        catch (std::logic_error const& error)
        {
            EXPECT_STREQ(error.what(), "Bad amp channel index!");
        }
    }
}

TEST(BaseVellAmpChannelItem, EveryRequestCarriesTheChannelOrForTheBridgeItsPair)
{
    for (short channel = 0; channel < BaseVellAmpChannelItem::ChannelCount; ++channel)
    {
        BaseVellAmpChannelItem const item(channel);
        for (auto const& transfer : Testing::ChannelTransfers())
        {
            SCOPED_TRACE(testing::Message() << "channel " << channel << ", request " << transfer.requestType);
            // For channel 3, request 342 goes to address 1 (3 / 2) and every other request goes to
            // 3.
            EXPECT_EQ(item.RequestAddress(*transfer.channel), transfer.requestType == 342 ? channel / 2 : channel);
        }
    }
}

TEST(BaseVellAmpChannelItem, TheReplyAddressIsCheckedOnlyWhereTheTransferChecksIt)
{
    for (short channel = 0; channel < BaseVellAmpChannelItem::ChannelCount; ++channel)
    {
        BaseVellAmpChannelItem const item(channel);
        for (auto const& transfer : Testing::ChannelTransfers())
        {
            auto const own = item.RequestAddress(*transfer.channel);
            // Own ± 1 and a negative address; for channel 0, own - 1 is -1 and is still a
            // mismatch.
            for (std::int32_t const address : {own, own + 1, own - 1, std::int32_t{-13}})
            {
                SCOPED_TRACE(testing::Message() << "channel " << channel << ", request " << transfer.requestType
                                                << ", reply address " << address);
                // A reply passes when its address matches, or when the transfer does not check the
                // address at all.
                bool const accepted = address == own || transfer.channel->replyCheck == AmpChannelReplyCheck::None;
                try
                {
                    item.CheckReplyAddress(*transfer.channel, address);
                    EXPECT_TRUE(accepted);
                }
                catch (VellNetworkErrorException const& error)
                {
                    EXPECT_FALSE(accepted);
                    // The refusal carries the transfer's own mismatchText, so each row's message
                    // is checked separately.
                    EXPECT_EQ(error.what(), std::string(transfer.channel->mismatchText));
                }
            }
        }
    }
}

TEST(BaseVellAmpChannelItem, ChannelsShareAPairTwoByTwo)
{
    // Channels 0 and 1 share pair 0, and channels 2 and 3 share pair 1, as channel / 2 gives.
    short const pairs[] = {0, 0, 1, 1};
    for (short channel = 0; channel < BaseVellAmpChannelItem::ChannelCount; ++channel)
    {
        EXPECT_EQ(BaseVellAmpChannelItem(channel).GetChannelPairIndex(), pairs[channel]);
    }
}
} // namespace
