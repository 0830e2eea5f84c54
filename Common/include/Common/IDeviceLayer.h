#pragma once

// The device layer as the backend and the components see it. One object
// implements this face together with the device manager, the state-change
// handler, the component host and the system component; the getters return
// faces of that same object (or its factory registry) without ownership.

#include <Common/DeviceID.h>

#include <memory>
#include <vector>

namespace DeviceLayer
{
class IDeviceManager;
class IDeviceInstanceFactoryRegistry;
class IDeviceStateChangeHandler;
} // namespace DeviceLayer

namespace Common
{
class IAcquiredLock;

class IDeviceLayer
{
public:
    virtual ~IDeviceLayer() = default;

    // Drops all devices and factories; update requests are dropped until the
    // next lock is acquired.
    virtual void Dispose() = 0;
    // While held, update requests are collected and run only after release.
    virtual std::shared_ptr<IAcquiredLock> AcquireInitializationLock() = 0;
    // While held, no device update runs.
    virtual std::shared_ptr<IAcquiredLock> AcquireUpdateLock() = 0;
    virtual DeviceLayer::IDeviceManager* GetDeviceManager() = 0;
    virtual DeviceLayer::IDeviceInstanceFactoryRegistry* GetDeviceInstanceFactoryRegistry() = 0;
    virtual DeviceLayer::IDeviceStateChangeHandler* GetDeviceStateChangeHandler() = 0;
    // The IDs of the managed devices followed by those of the unmanaged ones.
    virtual std::vector<DeviceID> GetDevices() = 0;
};
} // namespace Common
