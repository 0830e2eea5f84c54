#pragma once

// Lookups in the OCA object tree of a device instance.
//
// The tree is reached only through OCAModel::IOcaDevice, which finds an object
// by its number, and OCAModel::IOcaBlock::GetMembers, which lists a block's
// members in the block's order. On top of those:
//
//   FindObject        one object by identification, held weakly;
//   GetRootBlock      the root block (number 100, class 1.1.3, version 1);
//   FindObjectIdentificationByRole
//                     the first member below a block, depth first (a member
//                     before its own members), whose role path ends with a
//                     text, for example ".Status.StatusReason";
//   RoleToOcaObjectIDLookupCache
//                     every role path of the tree mapped to its object, built
//                     by one depth-first walk and never changed afterwards.
//
// Objects that are no longer alive are skipped. The failures of
// IOcaDevice::GetObject (ObjectNotFoundException for an unknown number, or the
// instance's own errors) are not caught: they end the search or the build and
// reach the caller. A block that lists itself or one of its ancestors is
// walked only once, so a malformed tree cannot recurse without end.
//
// No lock is taken here: callers hold the device's mutex while they walk an
// instance's tree. A built cache is never written again and may be read from
// any thread; it holds its objects weakly, so lock each reference before use.

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaDevice.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaIdentifiers.h>

#include <map>
#include <memory>
#include <string>

namespace Common::DeviceUtils
{
// {class 1.1.3, version 1, object number 100}.
OCAModel::OcaObjectIdentification RootBlockIdentification();

// The object that device.GetObject yields for the identification, or an empty
// reference when that object is no longer alive.
std::weak_ptr<OCAModel::IOcaRoot> FindObject(OCAModel::IOcaDevice const& device,
                                             OCAModel::OcaObjectIdentification const& identification);

// The root block, or an empty reference when it is gone or is not a block.
// A device without object 100 throws IOcaDevice::ObjectNotFoundException.
std::weak_ptr<OCAModel::IOcaBlock> GetRootBlock(OCAModel::IOcaDevice const& device);

// The identification (as the block listed it) of the first member below
// `block`, depth first, whose role path ends with `roleSuffix`; an empty text
// matches every member. The block itself is not tested. Nothing found: the
// empty identification (empty class ID, version 0, number 0). Empty device or
// block references throw std::invalid_argument.
OCAModel::OcaObjectIdentification FindObjectIdentificationByRole(std::shared_ptr<OCAModel::IOcaDevice> const& device,
                                                                 std::shared_ptr<OCAModel::IOcaBlock> const& block,
                                                                 std::string const& roleSuffix);

class RoleToOcaObjectIDLookupCache
{
public:
    // Role path to object, ordered byte-wise.
    using Entries = std::map<std::string, std::weak_ptr<OCAModel::IOcaRoot>>;

    explicit RoleToOcaObjectIDLookupCache(Entries entries) : entries_(std::move(entries)) {}

    // The object entered under exactly `rolePath`; an empty reference when
    // the path is unknown (and an expired one when its object has gone).
    std::weak_ptr<OCAModel::IOcaRoot> Find(std::string const& rolePath) const;

    Entries const& GetEntries() const { return entries_; }

private:
    Entries const entries_;
};

// Walks the tree below the root block once; each live member is entered
// under its role path before its own members are walked, and the first
// object met keeps a role path that occurs twice. The root block itself is
// not entered; without a root block (gone, or not a block) the cache is
// empty. An empty device reference throws std::invalid_argument.
std::shared_ptr<RoleToOcaObjectIDLookupCache>
CreateRoleToOcaObjectIDLookupCache(std::shared_ptr<OCAModel::IOcaDevice> const& device);
} // namespace Common::DeviceUtils
