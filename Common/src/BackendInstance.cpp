/*
 * Keeps one process-wide weak reference to the backend and hands out its layers.
 * SetBackendInstance and GetBackendInstance replace and copy the weak pointer under one mutex.
 * LockBackendInstance turns that pointer into a shared pointer, or throws std::runtime_error when
 * none is set or the backend has expired. Each layer getter holds the backend only for one member
 * call and returns the raw pointer the backend gives, so that pointer's lifetime rests on the
 * backend, not on the lock.
 */
#include <Common/BackendInstance.h>

#include <Common/ITolvoBackend.h>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace Common
{
namespace
{
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::weak_ptr<ITolvoBackend>& Instance()
{
    static std::weak_ptr<ITolvoBackend> instance;
    return instance;
}

// One getter call on the live backend, which stays locked for that call.
template <typename Getter>
auto CallOnBackend(Getter getter)
{
    auto const backend = LockBackendInstance();
    return ((*backend).*getter)();
}
} // namespace

void SetBackendInstance(std::weak_ptr<ITolvoBackend> backend)
{
    std::lock_guard lock(InstanceMutex());
    Instance() = std::move(backend);
}

std::weak_ptr<ITolvoBackend> GetBackendInstance()
{
    std::lock_guard lock(InstanceMutex());
    return Instance();
}

std::shared_ptr<ITolvoBackend> LockBackendInstance()
{
    // The mutex is released before lock() runs on the copy, so a Set racing with this call can
    // still leave the caller holding the previous backend.
    auto backend = GetBackendInstance().lock();
    if (!backend)
    {
        throw std::runtime_error("No instance.");
    }
    return backend;
}

IBackendAPI* GetBackendAPI()
{
    return CallOnBackend(&ITolvoBackend::GetBackendAPI);
}

ISystemLayer* GetSystemLayer()
{
    return CallOnBackend(&ITolvoBackend::GetSystemLayer);
}

IDeviceLayer* GetDeviceLayer()
{
    return CallOnBackend(&ITolvoBackend::GetDeviceLayer);
}

ISubscriptionManager* GetSubscriptionManager()
{
    return CallOnBackend(&ITolvoBackend::GetSubscriptionManager);
}

IProjectManager* GetProjectManager()
{
    return CallOnBackend(&ITolvoBackend::GetProjectManager);
}

IDeviceComponentHost* GetDeviceComponentHost()
{
    return CallOnBackend(&ITolvoBackend::GetDeviceComponentHost);
}
} // namespace Common
