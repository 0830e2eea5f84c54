/*
 * Locks in the constructor; the destructor records while hold_ still holds.
 */
#include "FrameWrite.h"

#include <NTAL/Base/INTALFrame.h>

namespace NTAL::Detail
{
FrameWrite::FrameWrite(INTALFrame& frame) : hold_(frame), frame_(frame)
{
}

FrameWrite::~FrameWrite()
{
    frame_.RecordDocuments();
}
} // namespace NTAL::Detail
