#pragma once

// Walks the model adapter's frames for a list, the stored document, the sink
// or a job: a frame whose device has gone is dropped and passed over (see
// TolvoModelAdapter::DropIfDeviceGone), also when the visit fails because the
// device went meanwhile; any other failure passes on.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include <memory>
#include <utility>

namespace NTAL::Detail
{
// The frames given (taken from the map under the adapter mutex, which the
// visits run without).
template <typename Visit>
void ForEachFrame(TolvoModelAdapter& adapter, TolvoModelAdapter::Frames const& frames, Visit&& visit)
{
    for (auto const& frame : frames)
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

template <typename Visit>
void ForEachFrame(TolvoModelAdapter& adapter, Visit&& visit)
{
    ForEachFrame(adapter, adapter.GetLiveFrames(), std::forward<Visit>(visit));
}
} // namespace NTAL::Detail
