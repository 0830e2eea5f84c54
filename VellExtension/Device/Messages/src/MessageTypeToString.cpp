#include <VellExtension/Messages/MessageTypeToString.h>

#include <VellExtension/Messages/MessageCatalogue.h>

#include <map>
#include <string_view>

namespace VellExtension
{
namespace
{
struct MessageTypeName
{
    std::uint16_t type;
    std::string_view name;
};

// Named types that no record of this extension sends or expects.
constexpr MessageTypeName NamesWithoutRecord[] = {
    {346, "GetAmpChPKLMActualProfile"},
    {347, "SetAmpChPKLMActualProfile"},
    {354, "GetQRMEnabled"},
    {355, "SetQRMEnabled"},
    {356, "GetQRMCapability"},
    {357, "SetQRMCapability"},
    {360, "GetQRMChProtected"},
    {361, "SetQRMChProtected"},
};

// The names of the catalogue's records and the names above. A record without
// a name (an empty one) adds nothing: its type is named by the fallback (367
// and 377 among the codes without any record).
std::map<std::uint16_t, std::string> BuildTable()
{
    std::map<std::uint16_t, std::string> names;
    auto const add = [&names](std::uint16_t type, std::string_view name) {
        if (!name.empty())
        {
            names.emplace(type, std::string(name));
        }
    };
    for (auto const& transfer : MessageTransfers())
    {
        add(transfer.requestType, transfer.requestName);
        add(transfer.replyType, transfer.replyName);
    }
    for (auto const& row : NamesWithoutRecord)
    {
        add(row.type, row.name);
    }
    return names;
}

std::map<std::uint16_t, std::string> const& Table()
{
    // Built on first use, which is before any caller can look a name up.
    static std::map<std::uint16_t, std::string> const table = BuildTable();
    return table;
}

// Built while the library loads, so no caller ever waits for the first use.
[[maybe_unused]] auto const& loadedTable = Table();
} // namespace

std::string MessageTypeToString::Map(std::uint16_t type)
{
    auto const& table = Table();
    if (auto const found = table.find(type); found != table.end())
    {
        return found->second;
    }
    return "Type " + std::to_string(type);
}
} // namespace VellExtension
