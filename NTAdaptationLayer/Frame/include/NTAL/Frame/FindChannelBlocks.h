#pragma once

// The channel blocks of a device instance, in channel order: the members of
// the block with the role "Dev.Channels" (found below the root block) that are
// live blocks, have a readable role, and whose role is exactly
// "Dev.Channels.<decimal number>". Other members are skipped; of two blocks
// with the same number the first in member order stays.
//
// An expired "Dev.Channels", or one that is not a block, gives no blocks. A
// device without such a member, or whose root block is missing, throws
// OCAModel::IOcaDevice::ObjectNotFoundException, as does a member number the
// device does not know; a channel number beyond an unsigned long throws
// std::out_of_range. No lock is taken: the caller holds the device's mutex.

#include <memory>
#include <vector>

namespace OCAModel
{
class IOcaBlock;
class IOcaDevice;
} // namespace OCAModel

namespace NTAL
{
std::vector<std::weak_ptr<OCAModel::IOcaBlock>> FindChannelBlocks(std::shared_ptr<OCAModel::IOcaDevice> const& device);
} // namespace NTAL
