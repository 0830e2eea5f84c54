#pragma once

// The rows of the message catalogue that the channel items send: those whose
// request carries a channel handling, in the catalogue's order. A row prints
// as its request type in test output.

#include <VellExtension/Messages/MessageCatalogue.h>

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
inline std::vector<VellExtension::MessageTransfer> ChannelTransfers()
{
    std::vector<VellExtension::MessageTransfer> rows;
    for (auto const& transfer : VellExtension::MessageTransfers())
    {
        if (transfer.channel != nullptr)
        {
            rows.push_back(transfer);
        }
    }
    return rows;
}
} // namespace Testing
