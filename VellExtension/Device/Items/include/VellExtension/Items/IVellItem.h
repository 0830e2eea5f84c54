#pragma once

// One object of a device instance's tree: it mirrors one amplifier parameter,
// or a group of them, between the cached OCA model and the amplifier. Items are
// always owned by shared pointers (the tree, the device instance and visitors
// hold them that way), so an item can hand itself to a visitor. Every operation
// runs with the device's lock held.
//
// Stored data is a JSON value per item; SerializeItem and DeserializeItem are
// the pair that a device instance's store and recall use.

#include <VellExtension/Items/IVellEventListener.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace VellExtension
{
class IVellItemVisitor;

class IVellItem : public IVellEventListener, public std::enable_shared_from_this<IVellItem>
{
public:
    virtual ~IVellItem() = default;

    void HandleVellEvent() override = 0;
    // The item's OCA object number.
    virtual std::uint32_t GetID() const = 0;
    // The item's role path; the key of its data in stored JSON.
    virtual std::string GetVellClassID() const = 0;
    // Hands the item to the visitor (a block then its children); false when
    // the visitor asked to stop.
    virtual bool Accept(IVellItemVisitor& visitor) = 0;
    virtual void SetParentID(std::uint32_t parentID) = 0;
    virtual void AddChild(std::shared_ptr<IVellItem> child) = 0;
    virtual void RemoveChild(std::shared_ptr<IVellItem> child) = 0;
    // Runs the transfer that is scheduled for the item.
    virtual void Update() = 0;
    // Asks the device instance for an update.
    virtual void Invalidate() = 0;
    virtual bool Equals(IVellItem const& other) const = 0;
    // True once the item's first read is done or abandoned, or a write was
    // scheduled first.
    virtual bool IsInitialized() const = 0;
    virtual nlohmann::json SerializeItem() const = 0;
    virtual void DeserializeItem(nlohmann::json const& data) = 0;
    virtual void TransferFromPhysical() = 0;
    virtual void TransferToPhysical() = 0;
};
} // namespace VellExtension
