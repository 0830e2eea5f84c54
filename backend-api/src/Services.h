#pragma once

// The services the routes work on, fetched from the global backend on every
// call (the face keeps no references). Each throws std::runtime_error when
// the backend has no such service, and "No instance." when there is no
// backend.

namespace Common
{
class IProjectManager;
class ISubscriptionManager;
} // namespace Common

namespace DeviceLayer
{
class IDeviceManager;
}

namespace BackendAPI::Detail
{
DeviceLayer::IDeviceManager& DeviceManager();
Common::IProjectManager& ProjectManager();
Common::ISubscriptionManager& SubscriptionManager();
} // namespace BackendAPI::Detail
