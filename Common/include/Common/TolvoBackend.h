#pragma once

// The backend object of the server program. It is created empty and filled
// by its composition, which builds the services, stores the global backend
// instance and registers the device layer as a component; the process shell
// keeps the only owning reference.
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
class ISystemComponentLoader;

class TolvoBackend : public ITolvoBackend
{
public:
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

    std::unique_ptr<IBackendAPI> api_;
    std::shared_ptr<IDeviceLayer> deviceLayer_;
    std::unique_ptr<ISystemLayer> systemLayer_;
    std::unique_ptr<ISubscriptionManager> subscriptionManager_;
    std::unique_ptr<IProjectManager> projectManager_;
    std::shared_ptr<ISystemComponentLoader> deviceLayerLoader_;
};
} // namespace Common
