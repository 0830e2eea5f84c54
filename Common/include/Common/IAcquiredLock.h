#pragma once

// A held lock with no operation of its own: releasing its last reference lets
// go. The device layer hands one out for each of its operation modes
// (IDeviceLayer::AcquireInitializationLock and AcquireUpdateLock: the release
// switches the layer back to normal operation), the project manager one for a
// change of the project (IProjectManager::HoldProject).

namespace Common
{
class IAcquiredLock
{
public:
    virtual ~IAcquiredLock() = default;
};
} // namespace Common
