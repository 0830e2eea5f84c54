#pragma once

// What the channel tree's tests read back from a built block: every item
// below it by role (object number, parent), the roles of its members, and a
// walk that clears every pending transfer so that a test starts from a quiet
// tree.

#include <VellExtension/Items/BaseVellItem.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/VellBlock.h>

#include <OCAModel/IOcaRoot.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Testing
{
struct TreeEntry
{
    std::uint32_t number = 0;
    std::uint32_t parent = 0;
    std::shared_ptr<::VellExtension::IVellItem> item;
};

// Every item the walk reaches (the item and the members below it), by role.
inline std::map<std::string, TreeEntry> TreeOf(::VellExtension::IVellItem& root)
{
    struct Collector : ::VellExtension::IVellItemVisitor
    {
        bool Visit(std::shared_ptr<::VellExtension::IVellItem> item) override
        {
            auto const* const base = dynamic_cast<::VellExtension::BaseVellItem const*>(item.get());
            found[item->GetVellClassID()] = {item->GetID(), base != nullptr ? base->GetParentID() : 0, item};
            return true;
        }
        std::map<std::string, TreeEntry> found;
    } collector;
    root.Accept(collector);
    return collector.found;
}

// The roles of a block's members, each without the block's role.
inline std::set<std::string> MemberSuffixes(::VellExtension::VellBlock const& block)
{
    std::vector<OCAModel::OcaObjectIdentification> members;
    block.GetMembers(members);
    std::set<std::uint32_t> numbers;
    for (auto const& member : members)
    {
        numbers.insert(member.ONo);
    }
    std::string blockRole;
    block.GetRole(blockRole);
    std::set<std::string> suffixes;
    for (auto const number : numbers)
    {
        auto const role = block.GetChild(number)->GetVellClassID();
        suffixes.insert(role.substr(blockRole.size()));
    }
    return suffixes;
}

// Clears the pending transfer of every item the walk reaches.
inline void ClearEveryTransfer(::VellExtension::IVellItem& root)
{
    for (auto const& [role, entry] : TreeOf(root))
    {
        if (auto* const base = dynamic_cast<::VellExtension::BaseVellItem*>(entry.item.get()))
        {
            base->ClearScheduledTransfer();
        }
    }
}
} // namespace Testing
