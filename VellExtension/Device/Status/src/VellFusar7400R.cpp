/*
 * A limiter whose actual current is not measured: both its reads and its stored or written values
 * take the actual current to be the nominal current.
 */
#include <VellExtension/Status/VellFusar7400R.h>

namespace VellExtension
{
VellFusar7400R::~VellFusar7400R() = default;

void VellFusar7400R::TransferFromPhysical()
{
    ReadFuseData(ActualCurrentSource::NominalCurrent);
}

VellFusar::FuseData VellFusar7400R::TransferFromChildren() const
{
    auto values = DesiredFromChildren();
    // Example: a nominal setting of 12.3 A gives 123 for both fields.
    values.ActualCurrent = values.NominalCurrent;
    return values;
}
} // namespace VellExtension
