#pragma once

// Rows of the message catalogue for the tests of its parts: the rows the
// channel items send (those whose request carries a channel handling, in the
// catalogue's order), and a check of a part's rows against what the test
// expects of them. A row prints as its request type in test output.

#include <VellExtension/Messages/MessageCatalogue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace VellExtension
{
// Found by argument-dependent lookup, so it lives in the row's namespace.
inline void PrintTo(MessageTransfer const& transfer, std::ostream* out)
{
    *out << transfer.requestType;
}
} // namespace VellExtension

namespace Testing
{
inline std::vector<::VellExtension::MessageTransfer> ChannelTransfers()
{
    std::vector<::VellExtension::MessageTransfer> rows;
    for (auto const& transfer : ::VellExtension::MessageTransfers())
    {
        if (transfer.channel != nullptr)
        {
            rows.push_back(transfer);
        }
    }
    return rows;
}

struct ExpectedTransfer
{
    std::uint16_t requestType;
    ::VellExtension::TransferKind kind;
    std::uint16_t replyType;
};

// Each row is the expected one, and stands in the catalogue exactly once.
inline void ExpectEachOnceInTheCatalogue(std::vector<::VellExtension::MessageTransfer> const& rows,
                                         std::vector<ExpectedTransfer> const& expected)
{
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].requestType, expected[i].requestType);
        EXPECT_EQ(rows[i].kind, expected[i].kind);
        EXPECT_EQ(rows[i].replyType, expected[i].replyType);
        auto const found =
            std::ranges::count_if(::VellExtension::MessageTransfers(), [&](::VellExtension::MessageTransfer const& row) {
                return row.requestType == rows[i].requestType && row.kind == rows[i].kind &&
                       row.replySize == rows[i].replySize;
            });
        EXPECT_EQ(found, 1);
    }
}
} // namespace Testing
