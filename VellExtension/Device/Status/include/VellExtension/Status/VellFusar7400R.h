#pragma once

// The current limiter of the JORVA 7400R and 7400 SX (product types 9 and
// 14): the amplifier reports no limited current, so a read is the fuse data
// read alone (251 -> 252) and the nominal current is shown as the actual one.

#include <VellExtension/Status/VellFusar.h>

namespace VellExtension
{
class VellFusar7400R : public VellFusar
{
public:
    using VellFusar::VellFusar;
    ~VellFusar7400R() override;

    void TransferFromPhysical() override;
    // The actual current is the nominal one.
    FuseData TransferFromChildren() const override;
};
} // namespace VellExtension
