#pragma once

// Events of the device manager: a device was found or lost (discovery), a
// device's state or instances changed (update), another instance of a device
// became the active one (activation). The classes that implement them belong
// to the device layer.

#include <Common/DeviceID.h>
#include <Common/IEvent.h>

namespace Common
{
class IDeviceManagerEvent : public IEvent
{
public:
    virtual DeviceID GetDeviceID() const = 0;
};

class IDeviceManagerDeviceDiscoveryEvent : public IDeviceManagerEvent
{
public:
    static constexpr int DeviceLost = 0;
    static constexpr int DeviceFound = 1;

    // 1 the device was found, 0 it is gone.
    virtual int GetDiscoveryStatus() const = 0;
};

class IDeviceManagerDeviceUpdateEvent : public IDeviceManagerEvent
{
};

class IDeviceManagerDeviceInstanceActivationEvent : public IDeviceManagerEvent
{
public:
    virtual DeviceInstanceID GetActiveInstanceID() const = 0;
    virtual DeviceInstanceID GetPreviousInstanceID() const = 0;
};
} // namespace Common
