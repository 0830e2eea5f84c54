// The whole message catalogue against the Python fake amplifier's own
// catalogue, written from the byte layouts on its own: every exchange the
// extension starts is one the fake knows, with the same kind, sizes and
// reply, and every exchange the fake knows is one the extension starts.

#include <VellExtension/Messages/MessageCatalogue.h>

#include "CatalogueRows.h"
#include "FakeCatalogue.h"

#include <VellExtension/Messages/MessageTypeToString.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace VellExtension;
using Testing::FakeCatalogue;
using Testing::FakeRecord;

// Maps a transfer kind to the fake's kind string; "?" equals no fake kind, so a row with any other
// value would match nothing.
char const* FakeKind(TransferKind kind)
{
    switch (kind)
    {
    case TransferKind::Read:
        return "read";
    case TransferKind::Write:
        return "write";
    case TransferKind::Command:
        return "command";
    }
    return "?";
}

// The sizes the fake gives the hardware status reply, one per platform.
std::vector<std::size_t> FakeHardwareStatusSizes()
{
    // Collects the distinct hw_status_size values in first-seen order, skipping products that do
    // not give one.
    std::vector<std::size_t> sizes;
    for (auto const& product : FakeCatalogue().at("products"))
    {
        if (product.contains("hw_status_size") &&
            std::ranges::find(sizes, product.at("hw_status_size").get<std::size_t>()) == sizes.end())
        {
            sizes.push_back(product.at("hw_status_size").get<std::size_t>());
        }
    }
    return sizes;
}

class MessageCatalogueTest : public testing::TestWithParam<MessageTransfer>
{
};

TEST_P(MessageCatalogueTest, SizesAgreeWithTheFakeAmplifier)
{
    auto const& transfer = GetParam();
    EXPECT_EQ(transfer.requestSize, FakeRecord(transfer.requestType).at("size").get<std::size_t>());
    auto const reply = FakeRecord(transfer.replyType).at("size");
    // A null size in the fake's reply record means the size depends on the product.
    if (reply.is_null())
    {
        // A size by product: the reply's is one of the platforms'.
        auto const sizes = FakeHardwareStatusSizes();
        EXPECT_NE(std::ranges::find(sizes, transfer.replySize), sizes.end());
    }
    else
    {
        EXPECT_EQ(transfer.replySize, reply.get<std::size_t>());
    }
}

TEST_P(MessageCatalogueTest, TheFakeAmplifierKnowsTheExchange)
{
    auto const& transfer = GetParam();
    int found = 0;
    for (auto const& message : FakeCatalogue().at("messages"))
    {
        if (message.at("request") == transfer.requestType && message.at("kind") == FakeKind(transfer.kind))
        {
            ++found;
            // A fake message without "reply" is answered by the catalogue's ack type, so such rows
            // must expect the ack.
            EXPECT_EQ(message.value("reply", FakeCatalogue().at("ack").at("type").get<std::uint16_t>()),
                      transfer.replyType);
        }
    }
    EXPECT_EQ(found, 1);
}

TEST_P(MessageCatalogueTest, NamesAreTheNameTables)
{
    auto const& transfer = GetParam();
    for (auto const& [type, name] : {std::pair{transfer.requestType, transfer.requestName},
                                     std::pair{transfer.replyType, transfer.replyName}})
    {
        SCOPED_TRACE(type);
        // A row's empty name means the type has no entry in the name table, so the map's "Type N"
        // fallback is expected instead.
        EXPECT_EQ(MessageTypeToString::Map(type), name.empty() ? "Type " + std::to_string(type) : std::string(name));
    }
}

std::string TransferName(testing::TestParamInfo<MessageTransfer> const& info)
{
    // The two hardware status forms share their request type.
    auto const shared = std::ranges::count(MessageTransfers(), info.param.requestType, &MessageTransfer::requestType);
    return std::string(FakeKind(info.param.kind)) + std::to_string(info.param.requestType) +
           (shared > 1 ? "Reply" + std::to_string(info.param.replySize) : "");
}

INSTANTIATE_TEST_SUITE_P(Catalogue, MessageCatalogueTest, testing::ValuesIn(MessageTransfers()), TransferName);

// The opposite direction: each fake message's request type and kind must match at least one
// catalogue row.
TEST(MessageCatalogue, EveryExchangeTheFakeAmplifierKnowsIsInTheCatalogue)
{
    for (auto const& message : FakeCatalogue().at("messages"))
    {
        auto const type = message.at("request").get<std::uint16_t>();
        auto const kind = message.at("kind").get<std::string>();
        SCOPED_TRACE(std::to_string(type) + " " + kind);
        EXPECT_TRUE(std::ranges::any_of(MessageTransfers(), [&](MessageTransfer const& transfer) {
            return transfer.requestType == type && FakeKind(transfer.kind) == kind;
        }));
    }
}

TEST(MessageCatalogue, TheNameTableHoldsTheRecordsNamesAndEightMore)
{
    int named = 0;
    // A 32-bit counter lets the loop cover all 65536 types and still end; a type counts as named
    // when its text is not the "Type N" fallback.
    for (std::uint32_t type = 0; type <= 0xFFFF; ++type)
    {
        auto const text = MessageTypeToString::Map(static_cast<std::uint16_t>(type));
        named += text != "Type " + std::to_string(type) ? 1 : 0;
    }
    // 57 named types: the records' names and the eight names checked below.
    EXPECT_EQ(named, 57);
    for (auto const& [type, name] : {std::pair{346, "GetAmpChPKLMActualProfile"}, {347, "SetAmpChPKLMActualProfile"},
                                     {354, "GetQRMEnabled"}, {355, "SetQRMEnabled"}, {356, "GetQRMCapability"},
                                     {357, "SetQRMCapability"}, {360, "GetQRMChProtected"},
                                     {361, "SetQRMChProtected"}})
    {
        EXPECT_EQ(MessageTypeToString::Map(static_cast<std::uint16_t>(type)), name);
    }
}
} // namespace
