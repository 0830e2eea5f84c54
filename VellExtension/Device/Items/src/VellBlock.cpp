/*
 * A block item that holds child items keyed by object number and passes events, visits,
 * invalidation, comparison and serialization on to them. Adding or removing a child tells the
 * device its item tree changed and publishes an ItemAdded or ItemDeleted change on the members
 * property. Each child derived from BaseVellItem gets the block's scheduling target as its parent.
 * A descendant's mark reaches the block through OnDescendantScheduled, which sets
 * childrenScheduled_ and tells the block's own parent only once. Update then runs only the
 * children that have work, using a thread-local stack of child copies that nested blocks share.
 */
#include <VellExtension/Items/VellBlock.h>

#include <VellExtension/Items/Detail/StoredJSON.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/PropertyChangedEvent.h>

#include <Logger/SeverityLogger.h>
#include <OCAModel/IOcaRoot.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace VellExtension
{
namespace
{
// The value GetType reports for every block.
constexpr std::uint32_t BlockType = 1;
// The block's members property.
constexpr OCAModel::OcaPropertyID MembersProperty{3, 2};

std::optional<OCAModel::OcaObjectIdentification> IdentificationOf(IVellItem const& item)
{
    // Items that are not OCA objects have no identification, so they are left out of the members
    // list and of membership events.
    auto const* const object = dynamic_cast<OCAModel::IOcaRoot const*>(&item);
    if (object == nullptr)
    {
        return std::nullopt;
    }
    return OCAModel::OcaObjectIdentification(object->GetClassID(), object->GetClassVersion(),
                                             object->GetObjectNumber());
}

// A child's OCA role, for the comparison's messages.
std::string ChildRoleOf(IVellItem const& item)
{
    auto const* const object = dynamic_cast<OCAModel::IOcaRoot const*>(&item);
    if (object == nullptr)
    {
        return "<Non-OCARoot>";
    }
    std::string role;
    object->GetRole(role);
    return role;
}

// Where a parent-managed child forwards its scheduling.
void SetSchedulingParent(IVellItem& child, std::weak_ptr<BaseVellItem> parent)
{
    // A child not derived from BaseVellItem gets no scheduling parent, so its marks never reach
    // the block.
    if (auto* const item = dynamic_cast<BaseVellItem*>(&child))
    {
        item->SetParentItem(std::move(parent));
    }
}
} // namespace

VellBlock::VellBlock(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                     IVellDeviceInstance& device)
    : VellItemWorker(role, objectNumber, owner, device),
      schedulingTarget_(std::make_shared<char>(), this)
{
}

VellBlock::~VellBlock() = default;

// Copies of the shared pointers, so a caller's loop survives children being added or removed while
// it runs.
std::vector<std::shared_ptr<IVellItem>> VellBlock::Children() const
{
    std::vector<std::shared_ptr<IVellItem>> children;
    children.reserve(children_.size());
    for (auto const& [number, child] : children_)
    {
        children.push_back(child.item);
    }
    return children;
}

std::string VellBlock::Role() const
{
    std::string role;
    GetRole(role);
    return role;
}

void VellBlock::HandleVellEvent()
{
    VellItemWorker::HandleVellEvent();
    for (auto const& child : Children())
    {
        child->HandleVellEvent();
    }
}

bool VellBlock::Accept(IVellItemVisitor& visitor)
{
    // The block is visited before its children, and the visit stops at the first false.
    if (!VellItemWorker::Accept(visitor))
    {
        return false;
    }
    for (auto const& child : Children())
    {
        if (!child->Accept(visitor))
        {
            return false;
        }
    }
    return true;
}

void VellBlock::AddChild(std::shared_ptr<IVellItem> child)
{
    // try_emplace leaves an existing child with the same ID in place, but the steps below still
    // run for the new one. The second member holds the item cast to BaseVellItem, null for other
    // items.
    children_.try_emplace(child->GetID(), Child{child, dynamic_cast<BaseVellItem*>(child.get())});
    GetParentDevice().OnItemTreeChanged();
    child->SetParentID(GetID());
    SetSchedulingParent(*child, schedulingTarget_);
    // The new child's subtree may hold marks that nobody has been told of.
    OnDescendantScheduled();
    if (auto const member = IdentificationOf(*child))
    {
        EmitMemberPropertyChangedEvent(OCAModel::OcaPropertyChangeType::ItemAdded, *member);
    }
}

void VellBlock::RemoveChild(std::shared_ptr<IVellItem> child)
{
    // Clearing the parent ID and the scheduling parent means the removed child's later marks no
    // longer reach this block.
    children_.erase(child->GetID());
    GetParentDevice().OnItemTreeChanged();
    child->SetParentID(0);
    SetSchedulingParent(*child, {});
    if (auto const member = IdentificationOf(*child))
    {
        EmitMemberPropertyChangedEvent(OCAModel::OcaPropertyChangeType::ItemDeleted, *member);
    }
}

void VellBlock::Update()
{
    VellItemWorker::Update();
    // With no child marked, only the block's own work runs.
    if (!childrenScheduled_)
    {
        return;
    }
    // Marks set during the walk set the flag again through
    // OnDescendantScheduled.
    childrenScheduled_ = false;
    // The copies keep the walk valid when an update changes the children. A
    // child is asked for work when its turn comes, so that a mark an earlier
    // child's update set on a later one is carried out in this update. They
    // sit above the copies of the blocks further up the walk and leave the
    // stack on every way out. The stack is indexed: a child block's walk may
    // grow it and so move it.
    auto& stack = WalkStack();
    std::size_t const start = stack.size();
    struct Pop
    {
        std::vector<Child>& stack;
        std::size_t start;
        // Trims the stack back to this walk's start on a normal return and on an exception alike.
        ~Pop() { stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(start), stack.end()); }
    } const pop{stack, start};
    for (auto const& [number, child] : children_)
    {
        stack.push_back(child);
    }
    // The end is fixed before the walk: nested blocks push and pop above it, and children added
    // during the walk are not visited.
    std::size_t const end = stack.size();
    try
    {
        for (std::size_t i = start; i < end; ++i)
        {
            if (!stack[i].HasWork())
            {
                continue;
            }
            // The item stays alive through its copy, wherever the copy moves.
            IVellItem& item = *stack[i].item;
            item.Update();
            // A child that still has work after its update keeps the block marked for the next
            // update.
            if (stack[i].HasWork())
            {
                childrenScheduled_ = true;
            }
        }
    }
    catch (...)
    {
        // A transfer that fails out of the update (a network error) keeps
        // its mark, and the children after it were not reached: the next
        // update walks them all again.
        childrenScheduled_ = true;
        throw;
    }
}

std::vector<VellBlock::Child>& VellBlock::WalkStack()
{
    // Each thread has its own stack, shared by every nested block walk on that thread.
    thread_local std::vector<Child> stack;
    return stack;
}

bool VellBlock::HasScheduledWork() const
{
    // Pending work in any child counts as work for the block.
    return childrenScheduled_ || VellItemWorker::HasScheduledWork();
}

void VellBlock::OnDescendantScheduled()
{
    // Once marked, the parent is not told again until Update clears the flag.
    if (childrenScheduled_)
    {
        return;
    }
    childrenScheduled_ = true;
    TellParentScheduled();
}

void VellBlock::Invalidate()
{
    VellItemWorker::Invalidate();
    for (auto const& child : Children())
    {
        child->Invalidate();
    }
}

bool VellBlock::Equals(IVellItem const& other) const
{
    // Logs the reason with the block's role and returns false, so each check below can return it
    // directly.
    auto const fail = [this](std::string const& reason) {
        TOLVO_LOG(Common::Debug) << "'" << Role() << "'.Equals(): " << reason;
        return false;
    };
    auto const* const block = dynamic_cast<VellBlock const*>(&other);
    if (block == nullptr)
    {
        return fail("OcaBlock is not a VellBlock.");
    }
    if (!VellItemWorker::Equals(other))
    {
        return fail("OcaBlocks are not equal on OcaWorker level.");
    }
    std::string ownRole;
    std::string theirRole;
    auto const ownStatus = GetRole(ownRole);
    auto const theirStatus = block->GetRole(theirRole);
    // A role that cannot be read on either side counts as a mismatch.
    if (ownStatus != OCAModel::OcaStatusCode::OK || theirStatus != OCAModel::OcaStatusCode::OK ||
        ownRole != theirRole)
    {
        return fail("Role is different from their role '" + theirRole + "'.");
    }
    if (children_.size() != block->children_.size())
    {
        return fail("Different number of children.");
    }
    // With equal counts, finding each of our numbers in theirs with an equal item means both hold
    // the same set of children.
    for (auto const& [number, child] : children_)
    {
        auto const theirs = block->children_.find(number);
        if (theirs == block->children_.end())
        {
            return fail("Child with ONo '" + std::to_string(number) + "' not found.");
        }
        if (!child.item->Equals(*theirs->second.item))
        {
            return fail("Child '" + ChildRoleOf(*child.item) + "' is NOT equal.");
        }
    }
    return true;
}

nlohmann::json VellBlock::SerializeItem() const
{
    auto data = VellItemWorker::SerializeItem();
    nlohmann::json children;
    for (auto const& [number, child] : children_)
    {
        // Each entry pairs the child's class ID with its serialized data.
        children.push_back({{"ClassID", child.item->GetVellClassID()}, {"Data", child.item->SerializeItem()}});
    }
    data["Children"] = std::move(children);
    return data;
}

void VellBlock::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    // The stored entries are applied to the current children, each child reading its own Data
    // member.
    Detail::ApplyStoredEntries(Detail::StoredArray(data, "Children"), Children(),
                               [](IVellItem& child, nlohmann::json const& entry) {
                                   child.DeserializeItem(Detail::StoredMember(entry, "Data"));
                               });
}

std::uint32_t VellBlock::GetType() const
{
    return BlockType;
}

OCAModel::OcaStatus VellBlock::GetMembers(std::vector<OCAModel::OcaObjectIdentification>& members) const
{
    // Cleared first, so a reused vector holds only the current members.
    members.clear();
    for (auto const& [number, child] : children_)
    {
        if (auto member = IdentificationOf(*child.item))
        {
            members.push_back(std::move(*member));
        }
    }
    return OCAModel::OcaStatusCode::OK;
}

OCAModel::OcaStatus VellBlock::GetSignalPaths(std::map<unsigned short, OCAModel::OcaSignalPath>&)
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

std::shared_ptr<IVellItem> VellBlock::GetChild(std::uint32_t objectNumber) const
{
    auto const found = children_.find(objectNumber);
    if (found == children_.end())
    {
        // An unknown number throws; HasChild is the check to make beforehand.
        throw std::logic_error("Block child index out of range");
    }
    return found->second.item;
}

bool VellBlock::HasChild(std::uint32_t objectNumber) const
{
    return children_.contains(objectNumber);
}

void VellBlock::EmitMemberPropertyChangedEvent(OCAModel::OcaPropertyChangeType changeType,
                                               OCAModel::OcaObjectIdentification const& member)
{
    // The block is the emitter, and the member's identification is the property value.
    PublishPropertyChangedEvent(GetParentDevice(), GetObjectNumber(), MembersProperty, member, changeType);
}
} // namespace VellExtension
