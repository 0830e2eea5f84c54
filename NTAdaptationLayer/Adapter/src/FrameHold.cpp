#include "FrameHold.h"

#include <NTAL/Base/INTALFrame.h>

#include <Common/IDevice.h>

namespace NTAL::Detail
{
namespace
{
std::shared_ptr<std::recursive_mutex> MutexOf(INTALFrame const& frame)
{
    auto const device = frame.GetDevice().lock();
    return device ? device->GetMutex() : nullptr;
}
} // namespace

FrameHold::FrameHold(INTALFrame const& frame) : mutex_(MutexOf(frame))
{
    if (mutex_)
    {
        lock_ = std::unique_lock(*mutex_);
    }
}

FrameHold::FrameHold(INTALFrame const& frame, std::try_to_lock_t) : mutex_(MutexOf(frame))
{
    if (mutex_)
    {
        lock_ = std::unique_lock(*mutex_, std::try_to_lock);
    }
}
} // namespace NTAL::Detail
