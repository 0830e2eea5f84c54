// The status items' transfers as one table: sizes and kinds as the byte
// layouts give them, and the Python fake amplifier's catalogue agreeing.

#include <VellExtension/Messages/StatusMessages.h>

#include "FakeCatalogue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
using namespace VellExtension;
using Testing::FakeCatalogue;
using Testing::FakeRecord;

// The hardware status reply's size of a product type, as the fake has it.
std::size_t FakeHardwareStatusSize(nlohmann::json const& type)
{
    std::size_t size = 0;
    for (auto const& product : FakeCatalogue().at("products"))
    {
        if (product.at("type").is_null() || product.at("type") == type)
        {
            size = product.value("hw_status_size", size);
        }
    }
    return size;
}

TEST(StatusMessages, TheTableHoldsEveryTransferOfTheStatusItems)
{
    struct Expected
    {
        std::uint16_t requestType;
        StatusTransferKind kind;
        std::size_t requestSize;
        std::uint16_t replyType;
        std::size_t replySize;
    };
    using enum StatusTransferKind;
    Expected const expected[] = {
        {330, Read, 32, 331, 56},      {251, Read, 32, 252, 40},      {261, Read, 32, 262, 36},
        {252, Write, 40, 2, 36},       {805, Blocking, 32, 806, 156}, {805, Blocking, 32, 806, 176},
    };
    auto const transfers = StatusTransfers();
    ASSERT_EQ(transfers.size(), std::size(expected));
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(transfers[i].requestType, expected[i].requestType);
        EXPECT_EQ(transfers[i].kind, expected[i].kind);
        EXPECT_EQ(transfers[i].requestSize, expected[i].requestSize);
        EXPECT_EQ(transfers[i].replyType, expected[i].replyType);
        EXPECT_EQ(transfers[i].replySize, expected[i].replySize);
    }
}

TEST(StatusMessages, TheFakeAmplifierAgreesOnEveryTransfer)
{
    // The two hardware status forms: a product of the first platform, one
    // of the second.
    nlohmann::json const platforms[] = {4, 20};
    std::size_t blocking = 0;
    for (auto const& transfer : StatusTransfers())
    {
        SCOPED_TRACE(transfer.requestType);
        EXPECT_EQ(FakeRecord(transfer.requestType).at("size").get<std::size_t>(), transfer.requestSize);
        auto const reply = FakeRecord(transfer.replyType).at("size");
        auto const replySize = reply.is_null() ? FakeHardwareStatusSize(platforms[blocking++])
                                               : reply.get<std::size_t>();
        EXPECT_EQ(replySize, transfer.replySize);
        auto const kind = transfer.kind == StatusTransferKind::Write ? "write" : "read";
        int found = 0;
        for (auto const& message : FakeCatalogue().at("messages"))
        {
            if (message.at("request") == transfer.requestType && message.at("kind") == kind)
            {
                ++found;
                EXPECT_EQ(message.value("reply", std::uint16_t{2}), transfer.replyType);
            }
        }
        EXPECT_EQ(found, 1);
    }
    EXPECT_EQ(blocking, 2U);
}
} // namespace
