#include <Common/TolvoBackend.h>

#include <Common/IBackendAPI.h>
#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceLayer.h>
#include <Common/IProjectManager.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ISystemLayer.h>

namespace Common
{
TolvoBackend::TolvoBackend() = default;

TolvoBackend::~TolvoBackend() = default;

IBackendAPI* TolvoBackend::GetBackendAPI() const
{
    return api_.get();
}

ISystemLayer* TolvoBackend::GetSystemLayer() const
{
    return systemLayer_.get();
}

IDeviceLayer* TolvoBackend::GetDeviceLayer() const
{
    return deviceLayer_.get();
}

ISubscriptionManager* TolvoBackend::GetSubscriptionManager() const
{
    return subscriptionManager_.get();
}

IProjectManager* TolvoBackend::GetProjectManager() const
{
    return projectManager_.get();
}

IDeviceComponentHost* TolvoBackend::GetDeviceComponentHost() const
{
    return dynamic_cast<IDeviceComponentHost*>(deviceLayer_.get());
}
} // namespace Common
