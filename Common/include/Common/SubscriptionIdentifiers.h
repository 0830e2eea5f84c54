#pragma once

// What a subscription is for. The subscription manager tells identifiers
// apart by GetKind and then by class:
//
//   kind 1  DeviceInstanceEventSubscriptionIdentifier: one OCA event (emitter
//           object number and event ID) of one instance of one device;
//   kind 2  the device-manager identifiers, told apart by GetEventKind:
//           1 discovery, 2 update (of one device), 3 instance activation.
//
// Identity: two instance identifiers name the same subscription when device
// ID, instance ID, emitter, definition level and event index are all equal;
// two update identifiers when their device IDs are equal; discovery and
// activation have one subscription list each. operator== states exactly this.

#include <Common/DeviceID.h>

#include <OCAModel/OcaIdentifiers.h>

#include <compare>

namespace Common
{
class ISubscriptionIdentifier
{
public:
    static constexpr int DeviceInstanceEventKind = 1;
    static constexpr int DeviceManagerEventKind = 2;

    virtual ~ISubscriptionIdentifier() = default;

    virtual int GetKind() const = 0;

protected:
    ISubscriptionIdentifier() = default;
    ISubscriptionIdentifier(ISubscriptionIdentifier const&) = default;
    ISubscriptionIdentifier& operator=(ISubscriptionIdentifier const&) = default;
};

class DeviceInstanceEventSubscriptionIdentifier final : public ISubscriptionIdentifier
{
public:
    DeviceInstanceEventSubscriptionIdentifier(DeviceID const& deviceID, DeviceInstanceID const& instanceID,
                                              OCAModel::OcaEvent const& event)
        : deviceID_(deviceID), instanceID_(instanceID), event_(event)
    {
    }

    int GetKind() const override { return DeviceInstanceEventKind; }

    DeviceID const& GetDeviceID() const { return deviceID_; }
    DeviceInstanceID const& GetDeviceInstanceID() const { return instanceID_; }
    OCAModel::OcaEvent const& GetEvent() const { return event_; }

    friend bool operator==(DeviceInstanceEventSubscriptionIdentifier const& a,
                           DeviceInstanceEventSubscriptionIdentifier const& b)
    {
        return a.deviceID_ == b.deviceID_ && a.instanceID_ == b.instanceID_ && a.event_ == b.event_;
    }

private:
    DeviceID deviceID_;
    DeviceInstanceID instanceID_;
    OCAModel::OcaEvent event_;
};

class DeviceManagerEventSubscriptionIdentifier : public ISubscriptionIdentifier
{
public:
    static constexpr int DeviceDiscoveryEventKind = 1;
    static constexpr int DeviceUpdateEventKind = 2;
    static constexpr int DeviceInstanceActivationEventKind = 3;

    int GetKind() const override { return DeviceManagerEventKind; }

    virtual int GetEventKind() const = 0;
};

class DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier final
    : public DeviceManagerEventSubscriptionIdentifier
{
public:
    int GetEventKind() const override { return DeviceDiscoveryEventKind; }

    friend bool operator==(DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier const&,
                           DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier const&)
    {
        return true;
    }
};

class DeviceManagerDeviceUpdateEventSubscriptionIdentifier final : public DeviceManagerEventSubscriptionIdentifier
{
public:
    explicit DeviceManagerDeviceUpdateEventSubscriptionIdentifier(DeviceID const& deviceID)
        : deviceID_(deviceID)
    {
    }

    int GetEventKind() const override { return DeviceUpdateEventKind; }

    DeviceID const& GetDeviceID() const { return deviceID_; }

    // Ordered by device ID, so update subscriptions can key an ordered map.
    friend bool operator==(DeviceManagerDeviceUpdateEventSubscriptionIdentifier const& a,
                           DeviceManagerDeviceUpdateEventSubscriptionIdentifier const& b)
    {
        return a.deviceID_ == b.deviceID_;
    }
    friend std::strong_ordering operator<=>(DeviceManagerDeviceUpdateEventSubscriptionIdentifier const& a,
                                            DeviceManagerDeviceUpdateEventSubscriptionIdentifier const& b)
    {
        return a.deviceID_ <=> b.deviceID_;
    }

private:
    DeviceID deviceID_;
};

class DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier final
    : public DeviceManagerEventSubscriptionIdentifier
{
public:
    int GetEventKind() const override { return DeviceInstanceActivationEventKind; }

    friend bool operator==(DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier const&,
                           DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier const&)
    {
        return true;
    }
};
} // namespace Common
