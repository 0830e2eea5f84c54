#pragma once

// A lock on the device layer's operation mode, handed out by
// IDeviceLayer::AcquireInitializationLock and AcquireUpdateLock. It has no
// operation: releasing the last reference switches the layer back to normal
// operation.

namespace Common
{
class IAcquiredLock
{
public:
    virtual ~IAcquiredLock() = default;
};
} // namespace Common
