/*
 * A limiter with a measured current. A read sends two requests, both with token 0: the fuse data,
 * with the actual current left alone, and the limited current, whose reply sets the actual-current
 * sensor. TransferFromChildren takes the actual current from that sensor's reading.
 */
#include <VellExtension/Status/VellFusarHX5R.h>

#include <VellExtension/Messages/StatusMessages.h>

namespace VellExtension
{
VellFusarHX5R::~VellFusarHX5R() = default;

void VellFusarHX5R::TransferFromPhysical()
{
    ReadFuseData(ActualCurrentSource::LimitedCurrent);
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetDravikFuseLimited>(
        0, [](MSG_GetDravikFuseLimited&) {},
        [this](MSG_SetDravikFuseLimited const& reply) {
            if (auto const child = GetActualCurrent())
            {
                // The reply is in device tenths, e.g. 87 shows as about 8.7 A.
                child->SetReadingProperty(CurrentFromDevice(reply.actualCurrent));
            }
        });
}

VellFusar::FuseData VellFusarHX5R::TransferFromChildren() const
{
    auto values = DesiredFromChildren();
    if (auto const child = GetActualCurrent())
    {
        float reading = 0.0F;
        float minReading = 0.0F;
        float maxReading = 0.0F;
        child->GetReading(reading, minReading, maxReading);
        // Converted back to tenths with the same truncation and saturation as the nominal current.
        values.ActualCurrent = CurrentToDevice(reading);
    }
    return values;
}
} // namespace VellExtension
