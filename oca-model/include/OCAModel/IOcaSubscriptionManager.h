#pragma once

// The subscription manager of a device instance (object number 4). A
// subscription is (event, subscriber, context bytes); the event is the
// emitter's object number and the event ID, the subscriber is held weakly and
// skipped once it has expired.
//
// When an object publishes an event, every live subscriber of that exact
// (emitter, event ID) pair gets OnEvent with its context bytes and a weak
// reference to the event data, on the publishing thread, outside the
// manager's lock (subscribers are copied under it).
//
// AddSubscription and RemoveSubscription answer ParameterOutOfRange when the
// definition level or the event index is 256 or more, ParameterError when the
// subscriber reference is empty or expired, and OK otherwise.
//
// States: delivering (GetState 0) and disabled (1). DisableNotifications
// emits event 3.1 (a plain OcaEventData, the manager's own number as emitter)
// and then stops delivery; while disabled, the emitters' numbers are
// collected. ReEnableNotifications resumes delivery and emits 3.2 with an
// OcaObjectListEventData listing the collected numbers ascending, each once.

#include <OCAModel/IOcaEventHandler.h>
#include <OCAModel/IOcaManager.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaSubscriptionManager : public IOcaManager
{
public:
    static std::array<OcaPropertyID, 1> const Attributes;
    // 3.1 notifications are being disabled, 3.2 they are enabled again.
    static std::array<OcaEventID, 2> const Events;

    static constexpr int Delivering = 0;
    static constexpr int NotificationsDisabled = 1;

    // Class 1.3.4, version 1.
    IOcaSubscriptionManager() : IOcaManager({1, 3, 4}, 1) {}
    IOcaSubscriptionManager(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaManager(std::move(classID), classVersion)
    {
    }

    // Not a status: Delivering or NotificationsDisabled.
    virtual int GetState() const = 0;
    virtual OcaStatus AddSubscription(OcaEvent const& event, std::weak_ptr<IOcaEventHandler> const& subscriber,
                                      std::vector<std::uint8_t> const& context) = 0;
    virtual OcaStatus RemoveSubscription(OcaEvent const& event, std::weak_ptr<IOcaEventHandler> const& subscriber) = 0;
    virtual OcaStatus DisableNotifications() = 0;
    virtual OcaStatus ReEnableNotifications() = 0;
};
} // namespace OCAModel
