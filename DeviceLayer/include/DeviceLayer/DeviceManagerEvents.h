/*
 * Declares one event type per device-manager notification: discovery, update and instance
 * activation. Each derives from its interface in Common and holds its device ID by value. The
 * discovery event adds a status, and the activation event adds the new and previous active
 * instance IDs. Each class also carries its event name as a compile-time constant Name, readable
 * without an instance.
 */
#pragma once

// The device layer's three device-manager events. Each is made shared by the
// layer for one publication and never changed afterwards.

#include <Common/IDeviceManagerEvent.h>

#include <string>

namespace Common
{
class DeviceManagerDeviceDiscoveryEvent : public IDeviceManagerDeviceDiscoveryEvent
{
public:
    static constexpr char const* Name = "DeviceManager.DeviceDiscovery";

    // Status 1 found, 0 lost.
    DeviceManagerDeviceDiscoveryEvent(DeviceID const& deviceID, int discoveryStatus);

    std::string GetName() const override;
    DeviceID GetDeviceID() const override;
    int GetDiscoveryStatus() const override;

private:
    // Stored by value, so the event keeps its own ID however long a subscriber holds it.
    DeviceID deviceID_;
    int discoveryStatus_;
};

class DeviceManagerDeviceUpdateEvent : public IDeviceManagerDeviceUpdateEvent
{
public:
    static constexpr char const* Name = "DeviceManager.DeviceUpdate";

    explicit DeviceManagerDeviceUpdateEvent(DeviceID const& deviceID);

    std::string GetName() const override;
    DeviceID GetDeviceID() const override;

private:
    DeviceID deviceID_;
};

class DeviceManagerDeviceInstanceActivationEvent : public IDeviceManagerDeviceInstanceActivationEvent
{
public:
    static constexpr char const* Name = "DeviceManager.DeviceInstanceActivation";

    DeviceManagerDeviceInstanceActivationEvent(DeviceID const& deviceID, DeviceInstanceID const& activeInstanceID,
                                               DeviceInstanceID const& previousInstanceID);

    std::string GetName() const override;
    DeviceID GetDeviceID() const override;
    DeviceInstanceID GetActiveInstanceID() const override;
    DeviceInstanceID GetPreviousInstanceID() const override;

private:
    // Both instance IDs are stored, so a reader can tell which instance took over from which.
    DeviceID deviceID_;
    DeviceInstanceID activeInstanceID_;
    DeviceInstanceID previousInstanceID_;
};
} // namespace Common
