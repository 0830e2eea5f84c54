/*
 * An event value that records which device and instance raised an OCA event, along with a weak
 * reference to the event's data. The getters return copies, and GetName gives the class-wide Name
 * rather than anything per event.
 */
#include <Common/DeviceInstanceEvent.h>

#include <utility>

namespace Common
{
DeviceInstanceEvent::DeviceInstanceEvent(DeviceID const& deviceID, DeviceInstanceID const& instanceID,
                                         std::weak_ptr<OCAModel::OcaEventData> eventData)
    : deviceID_(deviceID), instanceID_(instanceID), eventData_(std::move(eventData))
{
}

std::string DeviceInstanceEvent::GetName() const
{
    return Name;
}

DeviceID DeviceInstanceEvent::GetDeviceID() const
{
    return deviceID_;
}

DeviceInstanceID DeviceInstanceEvent::GetDeviceInstanceID() const
{
    return instanceID_;
}

std::weak_ptr<OCAModel::OcaEventData> DeviceInstanceEvent::GetEventData() const
{
    return eventData_;
}
} // namespace Common
