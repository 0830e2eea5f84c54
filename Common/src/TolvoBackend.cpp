#include <Common/TolvoBackend.h>

#include <BackendAPI/API.h>
#include <Common/BackendInstance.h>
#include <Common/BuiltinSystemComponentLoader.h>
#include <Common/IAcquiredLock.h>
#include <Common/IBackendAPI.h>
#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceLayer.h>
#include <Common/IProjectManager.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ISystemComponent.h>
#include <Common/ISystemLayer.h>
#include <Common/TolvoProjectManager.h>
#include <Common/TolvoSubscriptionManager.h>
#include <DeviceLayer/DeviceLayerImpl.h>
#include <Logger/SeverityLogger.h>
#include <SystemLayer/SystemModel.h>

#include <exception>

namespace Common
{
namespace
{
// Runs one teardown step; a failure is logged and the teardown goes on.
template <typename Step>
void TeardownStep(char const* what, Step&& step) noexcept
{
    try
    {
        step();
    }
    catch (std::exception const& error)
    {
        try
        {
            TOLVO_LOG(Error) << "Backend teardown: " << what << " failed: " << error.what();
        }
        catch (...)
        {
        }
    }
    catch (...)
    {
        try
        {
            TOLVO_LOG(Error) << "Backend teardown: " << what << " failed.";
        }
        catch (...)
        {
        }
    }
}
} // namespace

TolvoBackend::TolvoBackend() = default;

std::shared_ptr<TolvoBackend> TolvoBackend::Create()
{
    // The constructor is protected; the derived type only opens it here.
    struct Composed : TolvoBackend
    {
    };
    std::shared_ptr<TolvoBackend> backend = std::make_shared<Composed>();
    backend->projectManager_ = std::make_unique<TolvoProjectManager>();
    backend->api_ = std::make_unique<BackendAPI::API>();
    auto subscriptionManager = std::make_unique<TolvoSubscriptionManager>();
    auto deviceLayer = std::make_shared<DeviceLayer::DeviceLayerImpl>(*subscriptionManager);
    backend->subscriptionManager_ = std::move(subscriptionManager);
    backend->deviceLayer_ = deviceLayer;
    backend->systemLayer_ = std::make_unique<SystemLayer::SystemModel>();
    SetBackendInstance(backend);
    backend->RegisterDeviceLayerComponent(std::static_pointer_cast<ISystemComponent>(deviceLayer));
    // Taking the lock switches the layer to initializing, releasing it to
    // normal: the update threads start here.
    deviceLayer->AcquireInitializationLock().reset();
    return backend;
}

void TolvoBackend::RegisterDeviceLayerComponent(std::weak_ptr<ISystemComponent> deviceLayerComponent)
{
    auto const component = deviceLayerComponent.lock();
    auto const name = component ? component->GetComponentID() : std::string("DeviceLayerImpl");
    deviceLayerLoader_ = std::make_shared<BuiltinSystemComponentLoader>(std::move(deviceLayerComponent));
    projectManager_->RegisterComponentLoader(name, deviceLayerLoader_);
}

TolvoBackend::~TolvoBackend()
{
    if (deviceLayer_)
    {
        // The devices go first, as in a recall: their instances keep the
        // extension that built them, and the layer's update threads, which
        // this stops, would otherwise run them on an unloaded extension.
        TeardownStep("disposing the device layer", [this] { deviceLayer_->Dispose(); });
    }
    if (projectManager_)
    {
        // The components go while the device layer still exists: the
        // extension's unload stops its network threads, which call the layer,
        // and unregisters its factories from it.
        TeardownStep("unloading the components", [this] {
            for (auto const& name : projectManager_->GetComponentNames())
            {
                TeardownStep("unloading a component", [&] { projectManager_->UnloadComponent(name); });
            }
        });
        TeardownStep("disposing the project manager", [this] { projectManager_->Dispose(); });
    }
    if (api_)
    {
        TeardownStep("disposing the API", [this] { api_->Dispose(); });
    }
    if (systemLayer_)
    {
        TeardownStep("disposing the system layer", [this] { systemLayer_->Dispose(); });
    }
    api_.reset();
    deviceLayer_.reset();
    systemLayer_.reset();
    subscriptionManager_.reset();
    projectManager_.reset();
    deviceLayerLoader_.reset();
}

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
