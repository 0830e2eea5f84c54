#pragma once

// The backend: the object that owns every service of the server program. The
// getters hand out non-owning pointers that stay valid while the backend
// lives. GetDeviceComponentHost returns the device layer seen through its
// host face (the one device layer implements both).

namespace Common
{
class IBackendAPI;
class IDeviceComponentHost;
class IDeviceLayer;
class IProjectManager;
class ISubscriptionManager;
class ISystemLayer;

class ITolvoBackend
{
public:
    virtual ~ITolvoBackend() = default;

    virtual IBackendAPI* GetBackendAPI() const = 0;
    virtual ISystemLayer* GetSystemLayer() const = 0;
    virtual IDeviceLayer* GetDeviceLayer() const = 0;
    virtual ISubscriptionManager* GetSubscriptionManager() const = 0;
    virtual IProjectManager* GetProjectManager() const = 0;
    virtual IDeviceComponentHost* GetDeviceComponentHost() const = 0;
};
} // namespace Common
