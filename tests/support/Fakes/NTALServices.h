#pragma once

// The adaptation layer's services (NTAL::INTALServices) for tests: each
// operation hands out the service the test set, and throws "No instance."
// (as the running backend's services do without a backend) for one it did
// not set. The device update lock comes from `deviceLayer`.
//
//   auto services = std::make_shared<Fakes::FakeNTALServices>();
//   services->deviceManager = &layer.manager;

#include <NTAL/Base/INTALServices.h>

#include <Common/IDeviceLayer.h>

#include <memory>
#include <stdexcept>

namespace Fakes
{
class FakeNTALServices final : public NTAL::INTALServices
{
public:
    DeviceLayer::IDeviceManager& GetDeviceManager() const override { return Given(deviceManager); }
    Common::ISubscriptionManager& GetSubscriptionManager() const override { return Given(subscriptionManager); }
    Common::IProjectManager& GetProjectManager() const override { return Given(projectManager); }
    std::shared_ptr<Common::IAcquiredLock> AcquireDeviceUpdateLock() const override
    {
        return Given(deviceLayer).AcquireUpdateLock();
    }

    DeviceLayer::IDeviceManager* deviceManager = nullptr;
    Common::ISubscriptionManager* subscriptionManager = nullptr;
    Common::IProjectManager* projectManager = nullptr;
    Common::IDeviceLayer* deviceLayer = nullptr;

private:
    template <typename Service>
    static Service& Given(Service* service)
    {
        if (service == nullptr)
        {
            throw std::runtime_error("No instance.");
        }
        return *service;
    }
};
} // namespace Fakes
