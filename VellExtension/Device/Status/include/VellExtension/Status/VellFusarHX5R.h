#pragma once

// The current limiter of the second hardware platform (product types 19 to
// 29): each read sends the fuse data read (251 -> 252) and the limited
// current read (261 -> 262) as two independent transfers, so a failure of
// one does not hold back the other.

#include <VellExtension/Status/VellFusar.h>

namespace VellExtension
{
class VellFusarHX5R : public VellFusar
{
public:
    using VellFusar::VellFusar;
    ~VellFusarHX5R() override;

    void TransferFromPhysical() override;
    // The actual current from its sensor (0 without a reading).
    FuseData TransferFromChildren() const override;
};
} // namespace VellExtension
