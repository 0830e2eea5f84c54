/*
 * The top block of an item tree, with the class's fixed Role and ObjectNumber and owner 0; it
 * refuses any parent.
 */
#include <VellExtension/Instance/VellRootBlock.h>

#include <stdexcept>

namespace VellExtension
{
VellRootBlock::VellRootBlock(IVellDeviceInstance& device) : VellBlock(Role, ObjectNumber, 0, device)
{
}

VellRootBlock::~VellRootBlock() = default;

void VellRootBlock::SetParentID(std::uint32_t)
{
    throw std::logic_error("Root block shall not have a parent!");
}
} // namespace VellExtension
