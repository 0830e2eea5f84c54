#pragma once

// The device-wide power-management (QRM) block, "<channels block>.QRM": it
// holds the mode switch "<role>.Mode", numbered right after the block and
// starting at "Auto". It sends nothing of its own. No lock of its own: every
// call holds the device's lock.

#include <VellExtension/Items/VellBlock.h>

#include <cstdint>
#include <string>

namespace OCAModel
{
class SequentialOcaONoGenerator;
}

namespace VellExtension
{
class VellQRM : public VellBlock
{
public:
    VellQRM(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, std::uint32_t objectNumber,
            std::uint32_t owner, IVellDeviceInstance& device);
    ~VellQRM() override;
};
} // namespace VellExtension
