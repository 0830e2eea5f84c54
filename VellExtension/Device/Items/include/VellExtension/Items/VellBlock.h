#pragma once

// The OCA block of a device's item tree (class 1.1.3, version 1): it owns its
// child items, keyed by the object number each had when it was added, passes
// updates, change notices, invalidations and visitors down to them, lists
// them to OCA clients as its members, announces additions and removals, and
// stores and recalls the whole subtree. Every grouping item is a VellBlock or
// derives from one; a block that transfers several children in one message
// marks them parent-managed and overrides the transfers (the plain block
// transfers nothing of its own).
//
// Children. AddChild keeps the first child stored under a number (a second
// one with that number is not stored) and RemoveChild erases the number; both
// tell the device instance that its tree changed, and still tell the given
// child about its parent (its parent ID, and the item the
// child forwards its scheduling to while its parent manages its transfers) and
// publish a members event when the child is an OCA object: property 3.2 of the
// block, change type 4 (added) or 6 (deleted), the child's identification as
// the value. Walks follow the map's order, which nobody relies on.
//
// Stored form: the worker's {"Label"} plus "Children", an array of
// {"ClassID": child's role, "Data": child's JSON}, or null without children.
// Recall matches entries to children by role, never by object number, so a
// stored tree fits a tree rebuilt with other numbers; an entry that names no
// child, and a null entry, are ignored; a missing "Children" counts as null.
// A document of the wrong shape ("Children" neither null nor an array, an
// entry neither null nor an object) fails with the JSON library's type error;
// children recalled before it keep their new state.
//
// Updates pass only into children with something to do. A block keeps a
// flag that its subtree may hold a marked item: set when a child is added and
// when an item below it gets a mark (BaseVellItem tells its block, which tells
// its own when its flag was clear), cleared when an update of the block
// starts, and set again when a child still has work after its update (a
// transfer waiting for its reply). Update walks the children only while the
// flag is set, and of them only those with work (HasScheduledWork), so an
// update caused by one write costs a walk down that write's branch, not the
// whole tree; a skipped child would only have logged its unmarked update.
// The walk's copies of the children go on a stack per thread that the
// blocks of one walk share, so a walk allocates nothing once it has grown.
//
// Equals compares two trees and logs at Debug why it says no ("'<role>'.
// Equals(): ..."), one record per level on the way down.
//
// No lock of its own: the children map is guarded by the device's lock, held
// by every caller; members events go out on the calling thread.

#include <VellExtension/Items/VellItemWorker.h>

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/OcaEnums.h>
#include <OCAModel/OcaIdentifiers.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace VellExtension
{
class VellBlock : public VellItemWorker<OCAModel::IOcaBlock>
{
public:
    VellBlock(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device);
    ~VellBlock() override;

    // IVellItem: the block itself first, then each child.
    void HandleVellEvent() override;
    // Visits the block, then each child, stopping at the first that asks to.
    bool Accept(IVellItemVisitor& visitor) override;
    void AddChild(std::shared_ptr<IVellItem> child) override;
    void RemoveChild(std::shared_ptr<IVellItem> child) override;
    void Update() override;
    void Invalidate() override;
    // BaseVellItem: the block's own mark, or a child that may have work.
    bool HasScheduledWork() const override;
    void OnDescendantScheduled() override;
    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    // IOcaBlock: type 1; the members are the children that are OCA objects;
    // signal paths are not implemented (8).
    std::uint32_t GetType() const override;
    OCAModel::OcaStatus GetMembers(std::vector<OCAModel::OcaObjectIdentification>& members) const override;
    OCAModel::OcaStatus GetSignalPaths(std::map<unsigned short, OCAModel::OcaSignalPath>& signalPaths) override;

    // The child stored under the number; throws std::logic_error "Block child
    // index out of range" when there is none.
    std::shared_ptr<IVellItem> GetChild(std::uint32_t objectNumber) const;
    bool HasChild(std::uint32_t objectNumber) const;

    void EmitMemberPropertyChangedEvent(OCAModel::OcaPropertyChangeType changeType,
                                        OCAModel::OcaObjectIdentification const& member);

protected:
    // The children as they are now, for walks into code that may change them.
    std::vector<std::shared_ptr<IVellItem>> Children() const;

private:
    std::string Role() const;

    struct Child
    {
        std::shared_ptr<IVellItem> item;
        // The item as a BaseVellItem, found once; null for another kind.
        BaseVellItem* base;

        // Whether Update has anything to do there; a child of another kind
        // cannot tell and is always updated.
        bool HasWork() const { return base == nullptr || base->HasScheduledWork(); }
    };
    // This thread's stack of the children copied by the walks under way.
    static std::vector<Child>& WalkStack();

    std::unordered_map<std::uint32_t, Child> children_;
    // What parent-managed children forward their scheduling to: the block,
    // through a token of its own life that expires when the block goes. Not
    // the block's shared pointer, as blocks adopt children in their
    // constructors, before anyone owns them; and not a shared pointer made
    // from `this`, which would take over the block's shared_from_this.
    std::shared_ptr<BaseVellItem> const schedulingTarget_;
    // Some child may have work for Update (see above); guarded by the device
    // lock like the children.
    bool childrenScheduled_ = true;
};
} // namespace VellExtension
