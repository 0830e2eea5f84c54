#pragma once

// Walks the model adapter's frames for a list, the stored document, the sink
// or a job: a frame whose device has gone is dropped and passed over (see
// TolvoModelAdapter::DropIfDeviceGone), also when the visit fails because the
// device went meanwhile; any other failure passes on.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include <memory>

namespace NTAL::Detail
{
template <typename Visit>
void ForEachFrame(TolvoModelAdapter& adapter, Visit&& visit)
{
    for (auto const& frame : adapter.GetLiveFrames())
    {
        try
        {
            visit(frame);
        }
        catch (...)
        {
            if (!adapter.DropIfDeviceGone(frame))
            {
                throw;
            }
        }
    }
}
} // namespace NTAL::Detail
