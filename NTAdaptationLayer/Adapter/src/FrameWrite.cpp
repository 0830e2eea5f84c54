#include "FrameWrite.h"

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

FrameWrite::FrameWrite(INTALFrame& frame) : frame_(frame), mutex_(MutexOf(frame))
{
    if (mutex_)
    {
        lock_ = std::unique_lock(*mutex_);
    }
}

FrameWrite::~FrameWrite()
{
    frame_.RecordDocuments();
}
} // namespace NTAL::Detail
