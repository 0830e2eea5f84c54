#pragma once

// What a frame or channel is told about its device by its event proxy
// (NTALDeviceInstanceEventProxy), on the thread that published the change: an
// update worker after a device reply, an HTTP thread after a setter, the
// device layer's state handling for device-manager events. The thread may
// already hold the device's recursive mutex.

#include <cstdint>
#include <memory>

namespace OCAModel
{
class OcaPropertyChangedEventData;
}

namespace NTAL
{
class INeskOcaProperty;

class INTALDeviceEventHandler
{
public:
    virtual ~INTALDeviceEventHandler() = default;

    // The OCA object of a watched wrapper changed.
    virtual void OnPropertyChanged(std::weak_ptr<INeskOcaProperty> const& property,
                                   std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& data) = 0;
    // An object watched by its number changed.
    virtual void OnObjectChanged(std::uint32_t objectNumber,
                                 std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& data) = 0;
    // The device manager reported an update of the device.
    virtual void OnDeviceStateChange() = 0;
    // Another instance of the device became the active one.
    virtual void OnInstanceActivation() = 0;
};
} // namespace NTAL
