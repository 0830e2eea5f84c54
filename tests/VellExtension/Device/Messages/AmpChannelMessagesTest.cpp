#include <VellExtension/Messages/AmpChannelMessages.h>

#include "FakeCatalogue.h"

#include <VellExtension/Messages/MessageTypeToString.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

namespace VellExtension
{
// Names the parameter in test output instead of dumping its bytes (found by
// argument-dependent lookup, so it lives in the type's namespace).
void PrintTo(AmpChannelTransfer const& transfer, std::ostream* out)
{
    *out << transfer.requestType;
}
} // namespace VellExtension

namespace
{
using namespace VellExtension;

using Testing::FakeCatalogue;
using Testing::FakeRecord;

class AmpChannelCatalogueTest : public testing::TestWithParam<AmpChannelTransfer>
{
};

TEST_P(AmpChannelCatalogueTest, SizesAndAddressAgreeWithTheFakeAmplifier)
{
    auto const& transfer = GetParam();
    auto const request = FakeRecord(transfer.requestType);
    auto const reply = FakeRecord(transfer.replyType);
    EXPECT_EQ(transfer.requestSize, request.at("size").get<std::size_t>());
    EXPECT_EQ(transfer.replySize, reply.at("size").get<std::size_t>());

    auto const addressField = transfer.address == AmpChannelAddress::Pair ? "pair" : "channel";
    EXPECT_EQ(request.at("fields").at(addressField), nlohmann::json::parse(R"([28, "i32"])"));
    if (transfer.kind == AmpChannelTransferKind::Read)
    {
        EXPECT_EQ(reply.at("fields").at(addressField).at(0), 28);
    }
}

TEST_P(AmpChannelCatalogueTest, TheFakeAmplifierKnowsTheExchange)
{
    auto const& transfer = GetParam();
    auto const kind = transfer.kind == AmpChannelTransferKind::Read ? "read" : "write";
    int found = 0;
    for (auto const& message : FakeCatalogue().at("messages"))
    {
        if (message.at("request") == transfer.requestType && message.at("kind") == kind)
        {
            ++found;
            if (transfer.kind == AmpChannelTransferKind::Read)
            {
                EXPECT_EQ(message.at("reply"), transfer.replyType);
            }
        }
    }
    EXPECT_EQ(found, 1);
}

TEST_P(AmpChannelCatalogueTest, EveryCheckHasItsTextAndThePairIsCheckedAsPair)
{
    auto const& transfer = GetParam();
    EXPECT_EQ(transfer.replyCheck == AmpChannelReplyCheck::None, transfer.mismatchText.empty());
    EXPECT_EQ(transfer.replyCheck == AmpChannelReplyCheck::Pair, transfer.address == AmpChannelAddress::Pair);
}

std::string TransferName(testing::TestParamInfo<AmpChannelTransfer> const& info)
{
    return (info.param.kind == AmpChannelTransferKind::Read ? "Read" : "Write") +
           std::to_string(info.param.requestType);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AmpChannelCatalogueTest, testing::ValuesIn(AmpChannelTransfers()),
                         TransferName);

TEST(AmpChannelCatalogue, HoldsEveryTransferOfTheChannelItemsOnce)
{
    struct Expected
    {
        std::uint16_t requestType;
        AmpChannelTransferKind kind;
        std::size_t requestSize;
        std::size_t replySize;
        AmpChannelReplyCheck check;
        AmpChannelErrorHandling errors;
        char const* text;
    };
    using enum AmpChannelTransferKind;
    using enum AmpChannelErrorHandling;
    using C = AmpChannelReplyCheck;
    Expected const expected[] = {
        {332, Read, 36, 40, C::Channel, TolerantAck, "MsgGetAmpChGain: Unexpected channel index in response."},
        {334, Read, 36, 40, C::None, Default, ""},
        {336, Read, 36, 40, C::Channel, Default, "MsgSetAmpChMute: Unexpected channel index in response!"},
        {338, Read, 36, 40, C::Channel, TolerantAck, "MsgGetAmpChPKLMThreshold: Unexpected channel index in response."},
        {340, Read, 36, 40, C::Channel, TolerantAck, "MsgGetAmpChPKLMProfile: Unexpected channel index in response!"},
        {342, Read, 36, 40, C::Pair, Default, "MsgGetAmpChBridged: Unexpected bridged channel pair in response!"},
        {344, Read, 36, 40, C::None, TolerantAck, ""},
        {348, Read, 36, 164, C::Channel, TolerantAck, "MsgGetAmpChModuleName: Unexpected channel index in response."},
        {350, Read, 36, 164, C::Channel, EmptyText, "MsgGetAmpChDSPOutChName: Unexpected channel index in response."},
        {872, Read, 36, 164, C::Channel, Default, "MsgGetAmpChLabel: Unexpected channel index in response."},
        {335, Write, 40, 36, C::None, Default, ""},
        {337, Write, 40, 36, C::None, Default, ""},
        {873, Write, 164, 36, C::None, Default, ""},
        {358, Read, 36, 40, C::None, Default, ""},
        {362, Read, 36, 40, C::None, Default, ""},
        {364, Read, 36, 40, C::None, Default, ""},
        {359, Write, 40, 36, C::None, Default, ""},
        {363, Write, 40, 36, C::None, Default, ""},
        {365, Write, 40, 36, C::None, Default, ""},
    };
    ASSERT_EQ(AmpChannelTransfers().size(), std::size(expected));
    for (auto const& e : expected)
    {
        SCOPED_TRACE(e.requestType);
        auto const transfer = FindAmpChannelTransfer(e.requestType);
        ASSERT_TRUE(transfer);
        EXPECT_EQ(transfer->kind, e.kind);
        EXPECT_EQ(transfer->requestSize, e.requestSize);
        EXPECT_EQ(transfer->replySize, e.replySize);
        EXPECT_EQ(transfer->replyType, e.kind == Read ? e.requestType + 1 : 2);
        EXPECT_EQ(transfer->replyCheck, e.check);
        EXPECT_EQ(transfer->errorHandling, e.errors);
        EXPECT_EQ(transfer->mismatchText, e.text);
    }
    EXPECT_FALSE(FindAmpChannelTransfer(333));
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
