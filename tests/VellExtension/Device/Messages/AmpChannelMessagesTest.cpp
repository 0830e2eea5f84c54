// The channel items' rows of the message catalogue: sizes and addresses as
// the Python fake amplifier's own catalogue has them, and how each request is
// handled.

#include <VellExtension/Messages/AmpChannelMessages.h>

#include "CatalogueRows.h"
#include "FakeCatalogue.h"

#include <VellExtension/Messages/MessageTypeToString.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace
{
using namespace VellExtension;

using Testing::FakeCatalogue;
using Testing::FakeRecord;

class AmpChannelCatalogueTest : public testing::TestWithParam<MessageTransfer>
{
};

TEST_P(AmpChannelCatalogueTest, SizesAndAddressAgreeWithTheFakeAmplifier)
{
    auto const& transfer = GetParam();
    auto const request = FakeRecord(transfer.requestType);
    auto const reply = FakeRecord(transfer.replyType);
    EXPECT_EQ(transfer.requestSize, request.at("size").get<std::size_t>());
    EXPECT_EQ(transfer.replySize, reply.at("size").get<std::size_t>());

    auto const addressField = transfer.channel->address == AmpChannelAddress::Pair ? "pair" : "channel";
    EXPECT_EQ(request.at("fields").at(addressField), nlohmann::json::parse(R"([28, "i32"])"));
    if (transfer.kind == TransferKind::Read)
    {
        EXPECT_EQ(reply.at("fields").at(addressField).at(0), 28);
    }
}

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

TEST_P(AmpChannelCatalogueTest, EveryCheckHasItsTextAndThePairIsCheckedAsPair)
{
    auto const& handling = *GetParam().channel;
    EXPECT_EQ(handling.replyCheck == AmpChannelReplyCheck::None, handling.mismatchText.empty());
    EXPECT_EQ(handling.replyCheck == AmpChannelReplyCheck::Pair, handling.address == AmpChannelAddress::Pair);
}

std::string ChannelTransferName(testing::TestParamInfo<MessageTransfer> const& info)
{
    return (info.param.kind == TransferKind::Read ? "Read" : "Write") + std::to_string(info.param.requestType);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AmpChannelCatalogueTest, testing::ValuesIn(Testing::ChannelTransfers()),
                         ChannelTransferName);

// What the fake amplifier cannot say: how each request is handled. The sizes
// are the fake's (above).
TEST(AmpChannelCatalogue, HoldsEveryTransferOfTheChannelItemsOnce)
{
    struct Expected
    {
        std::uint16_t requestType;
        TransferKind kind;
        AmpChannelReplyCheck check;
        AmpChannelErrorHandling errors;
        char const* text;
    };
    using enum TransferKind;
    using enum AmpChannelErrorHandling;
    using C = AmpChannelReplyCheck;
    Expected const expected[] = {
        {332, Read, C::Channel, TolerantAck, "MsgGetAmpChGain: Unexpected channel index in response."},
        {334, Read, C::Channel, Default, "MsgGetAmpChAttenuation: Unexpected channel index in response."},
        {336, Read, C::Channel, Default, "MsgSetAmpChMute: Unexpected channel index in response!"},
        {338, Read, C::Channel, TolerantAck, "MsgGetAmpChPKLMThreshold: Unexpected channel index in response."},
        {340, Read, C::Channel, TolerantAck, "MsgGetAmpChPKLMProfile: Unexpected channel index in response!"},
        {342, Read, C::Pair, Default, "MsgGetAmpChBridged: Unexpected bridged channel pair in response!"},
        {344, Read, C::Channel, TolerantAck,
         "MsgGetAmpChPKLMActualThreshold: Unexpected channel index in response."},
        {348, Read, C::Channel, TolerantAck, "MsgGetAmpChModuleName: Unexpected channel index in response."},
        {350, Read, C::Channel, EmptyText, "MsgGetAmpChDSPOutChName: Unexpected channel index in response."},
        {872, Read, C::Channel, Default, "MsgGetAmpChLabel: Unexpected channel index in response."},
        {335, Write, C::None, Default, ""},
        {337, Write, C::None, Default, ""},
        {873, Write, C::None, Default, ""},
        {358, Read, C::Channel, Default, "MsgGetQRMChCrestFactor: Unexpected channel index in response."},
        {362, Read, C::Channel, Default, "MsgGetQRMChVPLThreshold: Unexpected channel index in response."},
        {364, Read, C::Channel, Default, "MsgGetQRMChNominalLoad: Unexpected channel index in response."},
        {359, Write, C::None, Default, ""},
        {363, Write, C::None, Default, ""},
        {365, Write, C::None, Default, ""},
    };
    auto const rows = Testing::ChannelTransfers();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (auto const& e : expected)
    {
        SCOPED_TRACE(e.requestType);
        auto const transfer = std::ranges::find(rows, e.requestType, &MessageTransfer::requestType);
        ASSERT_NE(transfer, rows.end());
        EXPECT_EQ(transfer->kind, e.kind);
        EXPECT_EQ(transfer->replyType, e.kind == Read ? e.requestType + 1 : 2);
        EXPECT_EQ(transfer->channel->replyCheck, e.check);
        EXPECT_EQ(transfer->channel->errorHandling, e.errors);
        EXPECT_EQ(transfer->channel->mismatchText, e.text);
    }
    EXPECT_EQ(std::ranges::find(rows, 333, &MessageTransfer::requestType), rows.end());
}

TEST(AmpChannelCatalogue, LabelMessagesHaveNoNameOfTheirOwn)
{
    // Texts about the label print its codes, as the name table has no entry.
    EXPECT_EQ(MessageTypeToString::Map(872), "Type 872");
    EXPECT_EQ(MessageTypeToString::Map(873), "Type 873");
    EXPECT_EQ(MessageTypeToString::Map(335), "SetAmpChAttenuation");
    EXPECT_EQ(MessageTypeToString::Map(350), "GetAmpChDspOutChName");
}
} // namespace
