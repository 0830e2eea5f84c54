#pragma once

// How a block that transfers its children in one record builds and finds
// them: each child takes the device's next object number, has the block as
// owner, is marked parent-managed (its scheduling lands on the block) and is
// added to the block; the block keeps the number to find it again.

#include <VellExtension/Items/VellBlock.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace VellExtension::Detail
{
// The new child's object number.
template <typename Child, typename... Args>
std::uint32_t AddParentManagedChild(VellBlock& block, OCAModel::SequentialOcaONoGenerator& numbers,
                                    std::string const& role, Args&&... args)
{
    auto child = std::make_shared<Child>(role, numbers.GenerateONo(), block.GetObjectNumber(),
                                         block.GetParentDevice(), std::forward<Args>(args)...);
    auto const number = child->GetObjectNumber();
    child->SetParentManagesPhysical(true);
    block.AddChild(std::move(child));
    return number;
}

// The child as its class; null when it is gone or of another class.
template <typename Child>
std::shared_ptr<Child> ChildAs(VellBlock const& block, std::uint32_t objectNumber)
{
    if (!block.HasChild(objectNumber))
    {
        return nullptr;
    }
    return std::dynamic_pointer_cast<Child>(block.GetChild(objectNumber));
}
} // namespace VellExtension::Detail
