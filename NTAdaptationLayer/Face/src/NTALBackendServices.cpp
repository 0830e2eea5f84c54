/*
 * Implements INTALServices by fetching each backend manager from Common's global accessors on
 * every call, not once at construction. A missing manager raises std::runtime_error with a fixed
 * message. MakeBackendServices hands out the implementation as a shared pointer.
 */
#include <NTAL/Face/NTALBackendServices.h>

#include <Common/BackendInstance.h>
#include <Common/IDeviceLayer.h>

#include <stdexcept>

namespace NTAL
{
namespace
{
template <typename Service>
Service& Required(Service* service, char const* missingText)
{
    if (service == nullptr)
    {
        throw std::runtime_error(missingText);
    }
    return *service;
}

class NTALBackendServices final : public INTALServices
{
public:
    DeviceLayer::IDeviceManager& GetDeviceManager() const override
    {
        auto* const layer = Common::GetDeviceLayer();
        // A missing device layer and a layer without a manager both raise "No device manager."
        return Required(layer != nullptr ? layer->GetDeviceManager() : nullptr, "No device manager.");
    }

    Common::ISubscriptionManager& GetSubscriptionManager() const override
    {
        return Required(Common::GetSubscriptionManager(), "No subscription manager.");
    }

    Common::IProjectManager& GetProjectManager() const override
    {
        return Required(Common::GetProjectManager(), "No project manager.");
    }

    std::shared_ptr<Common::IAcquiredLock> AcquireDeviceUpdateLock() const override
    {
        // The update lock comes from the device layer itself, so only a missing layer is checked
        // here.
        return Required(Common::GetDeviceLayer(), "No device layer.").AcquireUpdateLock();
    }
};
} // namespace

std::shared_ptr<INTALServices> MakeBackendServices()
{
    return std::make_shared<NTALBackendServices>();
}
} // namespace NTAL
