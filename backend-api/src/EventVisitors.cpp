/*
 * Writes events as JSON in layers: each ToJSON checks the object's type with a reference
 * dynamic_cast, calls its base's ToJSON for the shared keys and adds its own. Every event has
 * "EventName". Device-manager events add the device's "UUID" and discovery events add "Status".
 * Instance events add the instance's "UUID", the emitter's object number, the event ID and, for a
 * property change, "Data". Events are only written: FromJSON throws ReadOnly. A type mismatch
 * throws std::bad_cast, which nothing here catches.
 */
#include <Serialization/EventVisitors.h>

#include <Serialization/AnyToJSON.h>
#include <Serialization/JSONSerializerException.h>

#include <Common/IDeviceInstanceEvent.h>
#include <Common/IDeviceManagerEvent.h>
#include <Common/IEvent.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaEventData.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

namespace Serialization
{
using nlohmann::json;

json IEventVisitor::ToJSON(Common::IJSONSerializer&, Common::IJSONObject const& object)
{
    auto const& event = dynamic_cast<Common::IEvent const&>(object);
    json result;
    result["EventName"] = event.GetName();
    return result;
}

void IEventVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject&, json const&)
{
    throw JSONSerializerException(JSONSerializerException::ReadOnly);
}

json IDeviceManagerEventVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& event = dynamic_cast<Common::IDeviceManagerEvent const&>(object);
    json result = IEventVisitor::ToJSON(serializer, object);
    std::ostringstream deviceID;
    // Written through the stream operator, not through ToString as the instance ID is below.
    deviceID << event.GetDeviceID();
    result["UUID"] = deviceID.str();
    return result;
}

json IDeviceManagerDeviceDiscoveryEventVisitor::ToJSON(Common::IJSONSerializer& serializer,
                                                       Common::IJSONObject const& object)
{
    auto const& event = dynamic_cast<Common::IDeviceManagerDeviceDiscoveryEvent const&>(object);
    json result = IDeviceManagerEventVisitor::ToJSON(serializer, object);
    // Any nonzero status is written as "found" and zero as "lost".
    result["Status"] = event.GetDiscoveryStatus() != 0 ? "found" : "lost";
    return result;
}

json IDeviceManagerDeviceUpdateEventVisitor::ToJSON(Common::IJSONSerializer& serializer,
                                                    Common::IJSONObject const& object)
{
    (void)dynamic_cast<Common::IDeviceManagerDeviceUpdateEvent const&>(object);
    return IDeviceManagerEventVisitor::ToJSON(serializer, object);
}

json IDeviceInstanceEventVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& event = dynamic_cast<Common::IDeviceInstanceEvent const&>(object);
    json result = IEventVisitor::ToJSON(serializer, object);
    result["UUID"] = event.GetDeviceInstanceID().ToString();

    // The event data is held weakly, and expired data throws WrongObject.
    std::shared_ptr<OCAModel::OcaEventData> const data = event.GetEventData().lock();
    if (!data)
    {
        throw JSONSerializerException(JSONSerializerException::WrongObject);
    }
    result["ObjectNumber"] = data->EmitterONo;
    result["EventID"] = {{"DefLevel", data->EventID.DefLevel}, {"EventIndex", data->EventID.EventIndex}};

    // Property changes carry the property and its new value. Data of another
    // type under the property-changed ID gets no "Data" member.
    if (data->EventID == OCAModel::IOcaRoot::Events[0])
    {
        if (auto const* change = dynamic_cast<OCAModel::OcaPropertyChangedEventData const*>(data.get()))
        {
            json propertyID;
            propertyID["DefLevel"] = change->PropertyID.DefLevel;
            propertyID["PropertyIndex"] = change->PropertyID.PropertyIndex;
            json changeData;
            changeData["PropertyID"] = std::move(propertyID);
            // AnyValueToJSON writes null for a value whose held type has no converter, for example
            // a std::vector, while a held std::string stays a string.
            changeData["PropertyKey"] = AnyValueToJSON(change->PropertyKey);
            changeData["PropertyValue"] = AnyValueToJSON(change->PropertyValue);
            result["Data"] = std::move(changeData);
        }
    }
    return result;
}
} // namespace Serialization
