#pragma once

// The server's form of an OCA event of a device instance: made by the
// instance's event proxy for each OCA event and published through the
// backend's subscription manager. It holds the event data weakly, so it
// reports its IDs and name even after the data has gone.

#include <Common/IDeviceInstanceEvent.h>

#include <memory>
#include <string>

namespace Common
{
class DeviceInstanceEvent : public IDeviceInstanceEvent
{
public:
    static constexpr char const* Name = "Device.Event";

    DeviceInstanceEvent(DeviceID const& deviceID, DeviceInstanceID const& instanceID,
                        std::weak_ptr<OCAModel::OcaEventData> eventData);

    std::string GetName() const override;
    DeviceID GetDeviceID() const override;
    DeviceInstanceID GetDeviceInstanceID() const override;
    std::weak_ptr<OCAModel::OcaEventData> GetEventData() const override;

private:
    DeviceID deviceID_;
    DeviceInstanceID instanceID_;
    std::weak_ptr<OCAModel::OcaEventData> eventData_;
};
} // namespace Common
