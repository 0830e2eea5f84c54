#pragma once

// What the adaptation layer uses of the backend: the device manager (frames
// and channels look their device up and read its state; the adapter creates,
// manages and unmanages devices), the subscription manager (where the event
// proxies of frames and channels subscribe), the project manager (store,
// recall, the project's name, the extension's component) and the device
// layer's update lock (held while the extension's network is replaced).
// The layer is handed one services object where it is built
// (NTALComponentLoader gives it the implementation over the running backend,
// NTALBackendServices.h, the one place of the layer that reaches the
// process-wide backend) and passes it to its adapter, frames, channels and
// event proxies, so tests build any of them on fakes of their own.
//
// Threads: every operation may be called from any thread and takes no lock
// of the layer. The references are good for the call that asked for them; a
// caller asks again for the next one (the backend's services go when the
// server stops). Each operation throws std::runtime_error when its service
// is not there (the backend's texts: "No instance." without a backend).

#include <memory>

namespace Common
{
class IAcquiredLock;
class IProjectManager;
class ISubscriptionManager;
} // namespace Common

namespace DeviceLayer
{
class IDeviceManager;
}

namespace NTAL
{
class INTALServices
{
public:
    virtual DeviceLayer::IDeviceManager& GetDeviceManager() const = 0;
    virtual Common::ISubscriptionManager& GetSubscriptionManager() const = 0;
    virtual Common::IProjectManager& GetProjectManager() const = 0;
    // While the lock is held no device update runs.
    virtual std::shared_ptr<Common::IAcquiredLock> AcquireDeviceUpdateLock() const = 0;

protected:
    ~INTALServices() = default;
};
} // namespace NTAL
