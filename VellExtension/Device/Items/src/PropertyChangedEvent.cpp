/*
 * Builds a property-changed event for one emitter object and hands it to the device's subscription
 * manager; a device without a manager drops the value and publishes nothing.
 */
#include <VellExtension/Items/PropertyChangedEvent.h>

#include <VellExtension/Items/IVellDeviceInstance.h>
#include <VellExtension/Items/VellSubscriptionManager.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaEventData.h>

#include <memory>
#include <utility>

namespace VellExtension
{
void PublishPropertyChangedEvent(IVellDeviceInstance& device, std::uint32_t emitterONo,
                                 OCAModel::OcaPropertyID const& propertyID, boost::any value,
                                 OCAModel::OcaPropertyChangeType changeType)
{
    auto* const subscriptions = device.GetSubscriptionManager();
    if (subscriptions == nullptr)
    {
        return;
    }
    auto const event = std::make_shared<OCAModel::OcaPropertyChangedEventData>();
    event->EmitterONo = emitterONo;
    // The event ID is the first entry of IOcaRoot's events table.
    event->EventID = OCAModel::IOcaRoot::Events[0];
    event->PropertyID = propertyID;
    event->PropertyValue = std::move(value);
    event->ChangeType = changeType;
    // PublishEvent takes a weak pointer; the shared pointer held here keeps the event alive for
    // the whole delivery.
    subscriptions->PublishEvent(event);
}
} // namespace VellExtension
