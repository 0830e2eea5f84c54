// The PUT and POST tables of the "ntal" face (see NTALRoutes.h).

#include "NTALRoutes.h"

#include <NTAL/NTAdaptationLayer.h>

#include <array>

namespace NTAL::Routes
{
namespace
{
// POST api/system: recall the package in the body. Another format is not a
// project package this row reads.
Common::RequestResult PostSystem(NTAdaptationLayer& layer, Request const& request)
{
    auto const format = FormatOf(request);
    if (format.empty() || format == "default")
    {
        return layer.RecallSystem(request.body);
    }
    return {4, {}, {}};
}

// No PUT row yet: every PUT path is answered code 4.
constexpr std::array<Route, 0> kPutRoutes{};

constexpr std::array kPostRoutes{
    Route{"api/system", PostSystem},
};
} // namespace

Table PutRoutes()
{
    return kPutRoutes;
}

Table PostRoutes()
{
    return kPostRoutes;
}
} // namespace NTAL::Routes
