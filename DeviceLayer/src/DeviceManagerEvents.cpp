/*
 * Three event records about devices: a discovery with an integer status, an update, and an
 * instance activation carrying both the newly active and the previous instance ID. Each
 * constructor copies its arguments into fields that nothing here changes afterwards, and each
 * getter returns a copy of one field.
 */
#include <DeviceLayer/DeviceManagerEvents.h>

namespace Common
{
DeviceManagerDeviceDiscoveryEvent::DeviceManagerDeviceDiscoveryEvent(DeviceID const& deviceID, int discoveryStatus)
    : deviceID_(deviceID), discoveryStatus_(discoveryStatus)
{
}

// Returns the class's Name member, so every event of one class reports the same name whatever its
// fields hold.
std::string DeviceManagerDeviceDiscoveryEvent::GetName() const
{
    return Name;
}

DeviceID DeviceManagerDeviceDiscoveryEvent::GetDeviceID() const
{
    return deviceID_;
}

int DeviceManagerDeviceDiscoveryEvent::GetDiscoveryStatus() const
{
    return discoveryStatus_;
}

DeviceManagerDeviceUpdateEvent::DeviceManagerDeviceUpdateEvent(DeviceID const& deviceID) : deviceID_(deviceID) {}

std::string DeviceManagerDeviceUpdateEvent::GetName() const
{
    return Name;
}

DeviceID DeviceManagerDeviceUpdateEvent::GetDeviceID() const
{
    return deviceID_;
}

// Both instance IDs are stored exactly as given; nothing here checks that they differ.
DeviceManagerDeviceInstanceActivationEvent::DeviceManagerDeviceInstanceActivationEvent(
    DeviceID const& deviceID, DeviceInstanceID const& activeInstanceID, DeviceInstanceID const& previousInstanceID)
    : deviceID_(deviceID), activeInstanceID_(activeInstanceID), previousInstanceID_(previousInstanceID)
{
}

std::string DeviceManagerDeviceInstanceActivationEvent::GetName() const
{
    return Name;
}

DeviceID DeviceManagerDeviceInstanceActivationEvent::GetDeviceID() const
{
    return deviceID_;
}

DeviceInstanceID DeviceManagerDeviceInstanceActivationEvent::GetActiveInstanceID() const
{
    return activeInstanceID_;
}

DeviceInstanceID DeviceManagerDeviceInstanceActivationEvent::GetPreviousInstanceID() const
{
    return previousInstanceID_;
}
} // namespace Common
