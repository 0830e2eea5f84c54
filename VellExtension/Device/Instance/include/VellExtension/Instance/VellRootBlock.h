#pragma once

// The block at the top of a device's item tree: "Dev.Root", object number
// 100, owner 0. It has no parent, so it refuses one: SetParentID always throws
// std::logic_error "Root block shall not have a parent!", which also makes any
// attempt to add it to another block fail. Used under the device's lock.

#include <VellExtension/Items/VellBlock.h>

#include <cstdint>

namespace VellExtension
{
class VellRootBlock : public VellBlock
{
public:
    static constexpr std::uint32_t ObjectNumber = 100;
    static constexpr char const* Role = "Dev.Root";

    explicit VellRootBlock(IVellDeviceInstance& device);
    ~VellRootBlock() override;

    void SetParentID(std::uint32_t parentID) override;
};
} // namespace VellExtension
