// What the first step of a request of the "ntal" face waits for, by its row
// (see NTALRoutes.h).

#include "NTALRoutes.h"

namespace NTAL::Routes
{
Waits WaitsOf(Route const& route, Request const& request)
{
    return route.waitsBy != nullptr ? route.waitsBy(request) : route.waits;
}

Common::RequestKeys KeysOf(Waits waits)
{
    switch (waits)
    {
    case Waits::Nothing:
        return {};
    case Waits::LookUp:
        return {Common::RequestKeyOf::LayerLookUp()};
    case Waits::Device:
        // One look-up at a time: each hands its next step on in its turn.
        return {Common::RequestKeyOf::LayerLookUp(), Common::RequestKeyOf::FrameLookUp()};
    case Waits::LayerRun:
        return {Common::RequestKeyOf::LayerRun()};
    case Waits::ProjectChange:
        return {Common::RequestKeyOf::ProjectChange(), Common::RequestKeyOf::LayerRun()};
    }
    return {};
}
} // namespace NTAL::Routes
