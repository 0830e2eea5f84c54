#pragma once

// Rows of the message catalogue for the tests of its parts: the rows the
// channel items send (those whose request carries a channel handling, in the
// catalogue's order), and a check of a part's rows against the records the
// fake amplifier's catalogue has under their types. A row prints as its
// request type in test output.

#include "FakeCatalogue.h"

#include <VellExtension/Messages/MessageCatalogue.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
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

// A request record of a part's test, with its name as the code spells it:
// TOLVO_NAMED_TRANSFER(MSG_GetLoadMonReadings).
struct NamedTransfer
{
    ::VellExtension::MessageTransfer transfer;
    std::string_view record;
};

#define TOLVO_NAMED_TRANSFER(Record) ::Testing::NamedTransfer{::VellExtension::TransferOf<Record>(), #Record}

inline std::vector<::VellExtension::MessageTransfer> TransfersOf(std::vector<NamedTransfer> const& rows)
{
    std::vector<::VellExtension::MessageTransfer> transfers;
    for (auto const& row : rows)
    {
        transfers.push_back(row.transfer);
    }
    return transfers;
}

// The record of each row is the one the fake amplifier's catalogue has under
// the row's request type: the fake names it as the code does, or, for a
// record that travels under the name of a layout it shares, as `layouts`
// says (record -> the fake's name). Each row stands in the catalogue exactly
// once. So no test restates a type number: a record given the number of
// another fails here, whatever the sizes say.
inline void ExpectTheFakesRecordsOnceInTheCatalogue(std::vector<NamedTransfer> const& rows,
                                                    std::map<std::string_view, std::string_view> const& layouts = {})
{
    for (auto const& named : rows)
    {
        auto const& row = named.transfer;
        SCOPED_TRACE(std::string(named.record));
        auto const layout = layouts.find(named.record);
        auto const fakeName = layout == layouts.end() ? named.record : layout->second;
        EXPECT_EQ(FakeRecord(row.requestType).at("record").get<std::string>(), fakeName);
        auto const found =
            std::ranges::count_if(::VellExtension::MessageTransfers(), [&](::VellExtension::MessageTransfer const& other) {
                return other.requestType == row.requestType && other.kind == row.kind &&
                       other.replySize == row.replySize;
            });
        EXPECT_EQ(found, 1);
    }
}
} // namespace Testing
