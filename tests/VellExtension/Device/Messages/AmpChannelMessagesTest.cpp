// The channel items' rows of the message catalogue: sizes and addresses as
// the Python fake amplifier's own catalogue has them, and how each request is
// handled.

#include <VellExtension/Messages/AmpChannelMessages.h>

#include "CatalogueRows.h"
#include "FakeCatalogue.h"

#include <VellExtension/Messages/MessageTypeToString.h>
#include <VellExtension/Messages/QRMMessages.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;

using Testing::FakeCatalogue;
using Testing::FakeRecord;

// Parameterised over every channel transfer; each MessageTransfer's `channel` points to how that
// request is addressed and its reply checked.
class AmpChannelCatalogueTest : public testing::TestWithParam<MessageTransfer>
{
};

// Request and reply sizes must match the fake's records. The address field is named "pair" for
// pair-addressed rows and "channel" otherwise; in the request it must be an i32 at offset 28.
TEST_P(AmpChannelCatalogueTest, SizesAndAddressAgreeWithTheFakeAmplifier)
{
    auto const& transfer = GetParam();
    auto const request = FakeRecord(transfer.requestType);
    auto const reply = FakeRecord(transfer.replyType);
    EXPECT_EQ(transfer.requestSize, request.at("size").get<std::size_t>());
    EXPECT_EQ(transfer.replySize, reply.at("size").get<std::size_t>());

    auto const addressField = transfer.channel->address == AmpChannelAddress::Pair ? "pair" : "channel";
    EXPECT_EQ(request.at("fields").at(addressField), nlohmann::json::parse(R"([28, "i32"])"));
    // Reads also carry the address back in the reply; only its offset 28 is compared, not its
    // type.
    if (transfer.kind == TransferKind::Read)
    {
        EXPECT_EQ(reply.at("fields").at(addressField).at(0), 28);
    }
}

// Exactly one fake message must have the same request type and kind, "read" or "write"; for reads
// its reply type must match too.
TEST_P(AmpChannelCatalogueTest, TheFakeAmplifierKnowsTheExchange)
{
    auto const& transfer = GetParam();
    auto const kind = transfer.kind == TransferKind::Read ? "read" : "write";
    int found = 0;
    for (auto const& message : FakeCatalogue().at("messages"))
    {
        if (message.at("request") == transfer.requestType && message.at("kind") == kind)
        {
            ++found;
            if (transfer.kind == TransferKind::Read)
            {
                EXPECT_EQ(message.at("reply"), transfer.replyType);
            }
        }
    }
    EXPECT_EQ(found, 1);
}

// The mismatch text is empty exactly when the reply is not checked, and the check is a pair check
// exactly when the row is addressed by pair.
TEST_P(AmpChannelCatalogueTest, EveryCheckHasItsTextAndThePairIsCheckedAsPair)
{
    auto const& handling = *GetParam().channel;
    EXPECT_EQ(handling.replyCheck == AmpChannelReplyCheck::None, handling.mismatchText.empty());
    EXPECT_EQ(handling.replyCheck == AmpChannelReplyCheck::Pair, handling.address == AmpChannelAddress::Pair);
}

// Names each case by kind and request type; request type 335 (SetAmpChAttenuation) is a write, so
// it becomes "Write335".
std::string ChannelTransferName(testing::TestParamInfo<MessageTransfer> const& info)
{
    return (info.param.kind == TransferKind::Read ? "Read" : "Write") + std::to_string(info.param.requestType);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AmpChannelCatalogueTest, testing::ValuesIn(Testing::ChannelTransfers()),
                         ChannelTransferName);

// What the fake amplifier cannot say: how each request is handled. The rows
// are the fake's records of their types (the QRM channel reads under the
// layout they share there); sizes, kinds and replies are the fake's (above
// and the whole catalogue's test).
TEST(AmpChannelCatalogue, HoldsEveryTransferOfTheChannelItemsOnce)
{
    // One row as the catalogue must hold it: the fake's record name with its transfer, the reply
    // check, the error handling and the text logged on a mismatch.
    struct Expected
    {
        Testing::NamedTransfer row;
        AmpChannelReplyCheck check;
        AmpChannelErrorHandling errors;
        char const* text;
    };
    using enum AmpChannelErrorHandling;
    using C = AmpChannelReplyCheck;
    // 19 rows: ten amp-channel reads, three amp-channel writes, and three QRM reads and three QRM
    // writes. Every write has no check and empty text, and Bridged is the only pair check.
    Expected const expected[] = {
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChGain), C::Channel, TolerantAck,
         "MsgGetAmpChGain: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChAttenuation), C::Channel, Default,
         "MsgGetAmpChAttenuation: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChMute), C::Channel, Default,
         "MsgSetAmpChMute: Unexpected channel index in response!"},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChPKLMThreshold), C::Channel, TolerantAck,
         "MsgGetAmpChPKLMThreshold: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChPKLMProfile), C::Channel, TolerantAck,
         "MsgGetAmpChPKLMProfile: Unexpected channel index in response!"},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChBridged), C::Pair, Default,
         "MsgGetAmpChBridged: Unexpected bridged channel pair in response!"},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChPKLMActualThreshold), C::Channel, TolerantAck,
         "MsgGetAmpChPKLMActualThreshold: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChModuleName), C::Channel, TolerantAck,
         "MsgGetAmpChModuleName: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChDspOutChName), C::Channel, EmptyText,
         "MsgGetAmpChDSPOutChName: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_GetAmpChLabel), C::Channel, Default,
         "MsgGetAmpChLabel: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_SetAmpChAttenuation), C::None, Default, ""},
        {TOLVO_NAMED_TRANSFER(MSG_SetAmpChMute), C::None, Default, ""},
        {TOLVO_NAMED_TRANSFER(MSG_SetAmpChLabel), C::None, Default, ""},
        {TOLVO_NAMED_TRANSFER(MSG_GetQRMChCrestFactor), C::Channel, Default,
         "MsgGetQRMChCrestFactor: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_GetQRMChVPLThreshold), C::Channel, Default,
         "MsgGetQRMChVPLThreshold: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_GetQRMChNominalLoad), C::Channel, Default,
         "MsgGetQRMChNominalLoad: Unexpected channel index in response."},
        {TOLVO_NAMED_TRANSFER(MSG_SetQRMChCrestFactor), C::None, Default, ""},
        {TOLVO_NAMED_TRANSFER(MSG_SetQRMChVPLThreshold), C::None, Default, ""},
        {TOLVO_NAMED_TRANSFER(MSG_SetQRMChNominalLoad), C::None, Default, ""},
    };
    std::vector<Testing::NamedTransfer> rows;
    for (auto const& e : expected)
    {
        rows.push_back(e.row);
    }
    // The three QRM channel reads are checked against the fake's MSG_GetQRMChannelData record
    // rather than records under their own names.
    Testing::ExpectTheFakesRecordsOnceInTheCatalogue(rows, {{"MSG_GetQRMChCrestFactor", "MSG_GetQRMChannelData"},
                                                            {"MSG_GetQRMChVPLThreshold", "MSG_GetQRMChannelData"},
                                                            {"MSG_GetQRMChNominalLoad", "MSG_GetQRMChannelData"}});

    auto const channelRows = Testing::ChannelTransfers();
    // The catalogue must hold exactly 19 channel rows, the same number as listed above.
    ASSERT_EQ(channelRows.size(), std::size(expected));
    for (auto const& e : expected)
    {
        SCOPED_TRACE(std::string(e.row.record));
        // Each expected row is found by request type; its handling must then match the row.
        auto const transfer = std::ranges::find(channelRows, e.row.transfer.requestType, &MessageTransfer::requestType);
        ASSERT_NE(transfer, channelRows.end());
        EXPECT_EQ(transfer->channel->replyCheck, e.check);
        EXPECT_EQ(transfer->channel->errorHandling, e.errors);
        EXPECT_EQ(transfer->channel->mismatchText, e.text);
    }
    // The gain is read, never written.
    EXPECT_EQ(std::ranges::find(channelRows, MSG_SetAmpChGain::Type, &MessageTransfer::requestType),
              channelRows.end());
}

TEST(AmpChannelCatalogue, LabelMessagesHaveNoNameOfTheirOwn)
{
    // Texts about the label print its codes, as the name table has no entry.
    EXPECT_EQ(MessageTypeToString::Map(872), "Type 872");
    EXPECT_EQ(MessageTypeToString::Map(873), "Type 873");
    // The two named types are shown for contrast: their texts are names without the "Msg" prefix,
    // unlike the "Type N" fallback.
    EXPECT_EQ(MessageTypeToString::Map(335), "SetAmpChAttenuation");
    EXPECT_EQ(MessageTypeToString::Map(350), "GetAmpChDspOutChName");
}
} // namespace
