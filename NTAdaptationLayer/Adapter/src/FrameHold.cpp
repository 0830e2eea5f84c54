#include "FrameHold.h"

#include <NTAL/Base/INTALFrame.h>

#include <Common/IDevice.h>

namespace NTAL::Detail
{
namespace
{
template <typename... Mode>
void Hold(std::optional<NTALDeviceLock>& lock, INTALFrame const& frame, Mode... mode)
{
    // Kept while the lock is taken, so the device cannot go meanwhile.
    if (std::shared_ptr<Common::IDevice> const device = frame.GetDevice().lock())
    {
        lock.emplace(device, frame.GetID(), mode...);
    }
}
} // namespace

FrameHold::FrameHold(INTALFrame const& frame)
{
    Hold(lock_, frame);
}

FrameHold::FrameHold(INTALFrame const& frame, std::try_to_lock_t)
{
    Hold(lock_, frame, std::try_to_lock);
}
} // namespace NTAL::Detail
