#pragma once

// The backend object of the server program. Create composes it on the main
// thread, before any other server thread exists: project manager, API,
// subscription manager, device layer (given the subscription manager),
// system layer; then it stores the global backend instance, registers the
// device layer as component "DeviceLayerImpl" with a builtin loader, and takes
// and releases the device layer's initialization lock once, which switches
// the layer to its normal mode and starts its update threads. An exception
// from any step leaves Create; what was built is torn down with it.
//
// The process shell keeps the only owning reference. Teardown (the
// destructor, on the main thread after the HTTP server is gone) first disposes
// the device layer (its update threads are joined, its devices and instances
// released), as a recall does before it unloads: an instance keeps the
// extension that built it. Then it unloads every loaded component through its
// loader, so that the extension stops its network and unregisters its
// factories while the device layer still exists; then it disposes the project
// manager, the API and the system layer, and destroys them. Nothing of it
// throws: a failing unload is logged and the teardown goes on.
//
// Holds, in this order: the API, the device layer (shared: its component face
// is handed out weakly), the system layer, the subscription manager, the
// project manager, and the component loader of the device layer (shared).
// GetDeviceComponentHost is the device layer seen through its host face;
// nullptr while there is no device layer or it is not a host.

#include <Common/ITolvoBackend.h>

#include <memory>

namespace Common
{
class ISystemComponent;
class ISystemComponentLoader;

class TolvoBackend : public ITolvoBackend
{
public:
    static std::shared_ptr<TolvoBackend> Create();

    ~TolvoBackend() override;

    TolvoBackend(TolvoBackend const&) = delete;
    TolvoBackend& operator=(TolvoBackend const&) = delete;

    IBackendAPI* GetBackendAPI() const override;
    ISystemLayer* GetSystemLayer() const override;
    IDeviceLayer* GetDeviceLayer() const override;
    ISubscriptionManager* GetSubscriptionManager() const override;
    IProjectManager* GetProjectManager() const override;
    IDeviceComponentHost* GetDeviceComponentHost() const override;

protected:
    TolvoBackend();

    void RegisterDeviceLayerComponent(std::weak_ptr<ISystemComponent> deviceLayerComponent);

    std::unique_ptr<IBackendAPI> api_;
    std::shared_ptr<IDeviceLayer> deviceLayer_;
    std::unique_ptr<ISystemLayer> systemLayer_;
    std::unique_ptr<ISubscriptionManager> subscriptionManager_;
    std::unique_ptr<IProjectManager> projectManager_;
    std::shared_ptr<ISystemComponentLoader> deviceLayerLoader_;
};
} // namespace Common
