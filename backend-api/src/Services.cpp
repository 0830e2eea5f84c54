/*
 * Each accessor asks the global backend for its service on every call and turns a missing service
 * into std::runtime_error, so a caller gets either a reference or an exception, never a null
 * pointer.
 */
#include "Services.h"

#include <Common/BackendInstance.h>
#include <Common/IDeviceLayer.h>
#include <Common/IProjectManager.h>
#include <Common/ISubscriptionManager.h>
#include <DeviceLayer/IDeviceManager.h>

#include <stdexcept>

namespace BackendAPI::Detail
{
DeviceLayer::IDeviceManager& DeviceManager()
{
    Common::IDeviceLayer* const layer = Common::GetDeviceLayer();
    // A missing device layer and a layer without a device manager end in the same error.
    DeviceLayer::IDeviceManager* const manager = layer != nullptr ? layer->GetDeviceManager() : nullptr;
    if (manager == nullptr)
    {
        throw std::runtime_error("No device manager.");
    }
    return *manager;
}

Common::IProjectManager& ProjectManager()
{
    Common::IProjectManager* const manager = Common::GetProjectManager();
    if (manager == nullptr)
    {
        throw std::runtime_error("No project manager.");
    }
    return *manager;
}

Common::ISubscriptionManager& SubscriptionManager()
{
    Common::ISubscriptionManager* const manager = Common::GetSubscriptionManager();
    if (manager == nullptr)
    {
        throw std::runtime_error("No subscription manager.");
    }
    return *manager;
}
} // namespace BackendAPI::Detail
