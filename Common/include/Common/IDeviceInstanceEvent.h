#pragma once

// An OCA event of one object of a device instance, as the server republishes
// it: the device and instance it came from and the OCA event data, held
// weakly (the publisher owns it).

#include <Common/DeviceID.h>
#include <Common/IEvent.h>

#include <memory>

namespace OCAModel
{
class OcaEventData;
}

namespace Common
{
class IDeviceInstanceEvent : public IEvent
{
public:
    virtual DeviceID GetDeviceID() const = 0;
    virtual DeviceInstanceID GetDeviceInstanceID() const = 0;
    virtual std::weak_ptr<OCAModel::OcaEventData> GetEventData() const = 0;
};
} // namespace Common
