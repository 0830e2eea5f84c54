/*
 * Gives the device layer's device manager as a reference, throwing std::runtime_error when the
 * layer or its manager is null.
 */
#include <NTAL/Base/Detail/DeviceManagerAccess.h>

#include <Common/BackendInstance.h>
#include <Common/IDeviceLayer.h>

#include <stdexcept>

namespace NTAL::Detail
{
DeviceLayer::IDeviceManager& GetDeviceManager()
{
    auto* const layer = Common::GetDeviceLayer();
    auto* const manager = layer != nullptr ? layer->GetDeviceManager() : nullptr;
    if (manager == nullptr)
    {
        throw std::runtime_error("No device manager.");
    }
    return *manager;
}
} // namespace NTAL::Detail
