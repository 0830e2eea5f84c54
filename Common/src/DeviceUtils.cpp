/*
 * Helpers that navigate a device's OCA object tree. They resolve an identification to its object,
 * fetch the root block, search below a block for the first member whose role ends with a suffix,
 * and build a cache mapping every role path below the root to its object. The search and the cache
 * walk share one depth-first shape: list a block's members, look each up on the device, read its
 * role, and recurse into members that are blocks. A set of visited blocks makes a block reached
 * twice, or through a cycle, walked only once. Members that cannot be found, or whose role cannot
 * be read, are skipped.
 */
#include <Common/DeviceUtils.h>

#include <OCAModel/OcaStatus.h>

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Common::DeviceUtils
{
namespace
{
// Blocks already walked by one search or build; holding them keeps their
// addresses unique for the walk's duration.
using VisitedBlocks = std::set<std::shared_ptr<OCAModel::IOcaBlock>>;

std::vector<OCAModel::OcaObjectIdentification> MembersOf(OCAModel::IOcaBlock const& block)
{
    std::vector<OCAModel::OcaObjectIdentification> members;
    // A failed read yields an empty list, so a block that cannot list its members looks the same
    // as an empty one.
    if (block.GetMembers(members) != OCAModel::OcaStatusCode::OK)
    {
        // Out-parameters are valid only after success.
        return {};
    }
    return members;
}

// The object's role path; false when the object does not answer one.
bool ReadRole(OCAModel::IOcaRoot const& object, std::string& role)
{
    std::string read;
    if (object.GetRole(read) != OCAModel::OcaStatusCode::OK)
    {
        return false;
    }
    role = std::move(read);
    return true;
}

OCAModel::OcaObjectIdentification SearchByRole(OCAModel::IOcaDevice const& device,
                                               std::shared_ptr<OCAModel::IOcaBlock> const& block,
                                               std::string const& roleSuffix, VisitedBlocks& visited)
{
    // insert fails for a block already in visited, which ends recursion on cycles and on
    // sub-blocks shared between parents.
    if (!visited.insert(block).second)
    {
        return {};
    }
    for (auto const& member : MembersOf(*block))
    {
        auto const object = FindObject(device, member).lock();
        if (!object)
        {
            continue;
        }
        std::string role;
        // The role is checked before recursing, so a matching block wins over its own members;
        // ends_with compares characters, so the suffix "Gain" matches both "Gain" and "PreGain".
        if (ReadRole(*object, role) && role.ends_with(roleSuffix))
        {
            return member;
        }
        if (auto nested = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(object))
        {
            auto found = SearchByRole(device, nested, roleSuffix, visited);
            // A result with ONo 0 is taken as not found, like the empty results above, and the
            // search moves on to the next member.
            if (found.ONo != 0)
            {
                return found;
            }
        }
    }
    return {};
}

void Walk(OCAModel::IOcaDevice const& device, std::shared_ptr<OCAModel::IOcaBlock> const& block,
          RoleToOcaObjectIDLookupCache::Entries& entries, VisitedBlocks& visited)
{
    if (!visited.insert(block).second)
    {
        return;
    }
    for (auto const& member : MembersOf(*block))
    {
        auto const object = FindObject(device, member).lock();
        if (!object)
        {
            continue;
        }
        std::string role;
        if (ReadRole(*object, role))
        {
            // emplace keeps the entry that is already there.
            entries.emplace(std::move(role), object);
        }
        // Recursion happens even when the role could not be read, so members of a block without a
        // role still get entries.
        if (auto nested = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(object))
        {
            Walk(device, nested, entries, visited);
        }
    }
}
} // namespace

OCAModel::OcaObjectIdentification RootBlockIdentification()
{
    // GetRootBlock and the cache build always start from this identification.
    return OCAModel::OcaObjectIdentification({1, 1, 3}, 1, 100);
}

std::weak_ptr<OCAModel::IOcaRoot> FindObject(OCAModel::IOcaDevice const& device,
                                             OCAModel::OcaObjectIdentification const& identification)
{
    auto found = device.GetObject(identification);
    if (found.expired())
    {
        return {};
    }
    return found;
}

std::weak_ptr<OCAModel::IOcaBlock> GetRootBlock(OCAModel::IOcaDevice const& device)
{
    // Empty when the object is missing or is not a block: the dynamic cast gives null, which
    // converts to an empty weak pointer.
    return std::dynamic_pointer_cast<OCAModel::IOcaBlock>(FindObject(device, RootBlockIdentification()).lock());
}

OCAModel::OcaObjectIdentification FindObjectIdentificationByRole(std::shared_ptr<OCAModel::IOcaDevice> const& device,
                                                                 std::shared_ptr<OCAModel::IOcaBlock> const& block,
                                                                 std::string const& roleSuffix)
{
    // Null inputs throw std::invalid_argument here, while a missing root in the cache builder
    // gives an empty cache instead.
    if (!device || !block)
    {
        throw std::invalid_argument("No device or block to search.");
    }
    VisitedBlocks visited;
    return SearchByRole(*device, block, roleSuffix, visited);
}

std::weak_ptr<OCAModel::IOcaRoot> RoleToOcaObjectIDLookupCache::Find(std::string const& rolePath) const
{
    // Exact match on the full role path, unlike the suffix search.
    auto const found = entries_.find(rolePath);
    if (found == entries_.end())
    {
        return {};
    }
    // The object may have expired since the walk, so callers must lock the result and check it.
    return found->second;
}

std::shared_ptr<RoleToOcaObjectIDLookupCache>
CreateRoleToOcaObjectIDLookupCache(std::shared_ptr<OCAModel::IOcaDevice> const& device)
{
    if (!device)
    {
        throw std::invalid_argument("No device to walk.");
    }
    RoleToOcaObjectIDLookupCache::Entries entries;
    // A device without a readable root block yields an empty cache rather than an error.
    if (auto root = GetRootBlock(*device).lock())
    {
        VisitedBlocks visited;
        Walk(*device, root, entries, visited);
    }
    return std::make_shared<RoleToOcaObjectIDLookupCache>(std::move(entries));
}
} // namespace Common::DeviceUtils
