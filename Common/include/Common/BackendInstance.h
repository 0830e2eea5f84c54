#pragma once

// The global backend instance: one process-wide weak reference to the
// backend, so any code reaches the services without being handed the backend.
// The process shell owns the backend; the reference is set while the backend
// is built and expires when the shell releases it.
//
// Each accessor locks the reference for one getter call and returns the raw
// service pointer, valid while the backend lives. Before the backend is set,
// and after it is released, every accessor throws std::runtime_error
// "No instance.". The reference is guarded by a mutex, so the accessors may
// be called from any thread.

#include <memory>

namespace Common
{
class IBackendAPI;
class IDeviceComponentHost;
class IDeviceLayer;
class IProjectManager;
class ISubscriptionManager;
class ISystemLayer;
class ITolvoBackend;

void SetBackendInstance(std::weak_ptr<ITolvoBackend> backend);
std::weak_ptr<ITolvoBackend> GetBackendInstance();

// The live backend; throws std::runtime_error "No instance." when there is
// none.
std::shared_ptr<ITolvoBackend> LockBackendInstance();

IBackendAPI* GetBackendAPI();
ISystemLayer* GetSystemLayer();
IDeviceLayer* GetDeviceLayer();
ISubscriptionManager* GetSubscriptionManager();
IProjectManager* GetProjectManager();
IDeviceComponentHost* GetDeviceComponentHost();
} // namespace Common
