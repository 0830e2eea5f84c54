/*
 * Writes devices and device instances as JSON for clients and refuses to read them back. A device
 * becomes its UUID plus a state word that the device manager gives for its ID. An instance becomes
 * its UUID plus a classification word, found through the device that owns it. Lookup failures turn
 * into a JSONSerializerException of kind NotFound and an object of another type into WrongObject;
 * the device list uses NotFound to skip a device that has gone. Both FromJSON methods always throw
 * ReadOnly.
 */
#include <Serialization/DeviceVisitors.h>

#include <Serialization/JSONSerializerException.h>

#include <Common/BackendInstance.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Common/IDeviceLayer.h>
#include <DeviceLayer/IDeviceManager.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace Serialization
{
using nlohmann::json;

namespace
{
// Throws std::runtime_error when there is no device layer or the layer has no device manager.
DeviceLayer::IDeviceManager& GetDeviceManager()
{
    Common::IDeviceLayer* const layer = Common::GetDeviceLayer();
    DeviceLayer::IDeviceManager* const manager = layer ? layer->GetDeviceManager() : nullptr;
    if (!manager)
    {
        throw std::runtime_error("No device manager.");
    }
    return *manager;
}

// Lower-case words, for example InSync becomes "insync"; NotReady, Error and any value not listed
// reach the final return.
char const* DeviceStateWord(DeviceLayer::DeviceManagerState state)
{
    using State = DeviceLayer::DeviceManagerState;
    switch (state)
    {
    case State::Unmanaged:
        return "unmanaged";
    case State::Virtual:
        return "virtual";
    case State::Offline:
        return "offline";
    case State::OutOfSync:
        return "outofsync";
    case State::InSync:
        return "insync";
    case State::NotReady:
    case State::Error:
        break;
    }
    // Clients show an erring device as not ready, like any state they do not
    // know.
    return "notready";
}

// Any classification other than Active and Incoming, an unknown value included, is written as
// "Unclassified".
char const* ClassificationWord(Common::DeviceInstanceClassification classification)
{
    switch (classification)
    {
    case Common::DeviceInstanceClassification::Active:
        return "Active";
    case Common::DeviceInstanceClassification::Incoming:
        return "Incoming";
    default:
        return "Unclassified";
    }
}
} // namespace

json IDeviceVisitor::ToJSON(Common::IJSONSerializer&, Common::IJSONObject const& object)
{
    try
    {
        // A dynamic_cast to a reference throws std::bad_cast for an object that is not a device,
        // which is rethrown below as WrongObject.
        auto const& device = dynamic_cast<Common::IDevice const&>(object);
        Common::DeviceID const id = device.GetDeviceID();
        json result;
        result["UUID"] = id.ToString();
        result["State"] = DeviceStateWord(GetDeviceManager().GetDeviceState(id));
        return result;
    }
    catch (std::bad_cast const&)
    {
        throw JSONSerializerException(JSONSerializerException::WrongObject);
    }
    catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
    {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    }
}

void IDeviceVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject&, json const&)
{
    throw JSONSerializerException(JSONSerializerException::ReadOnly);
}

json OcaDeviceInstanceVisitor::ToJSON(Common::IJSONSerializer&, Common::IJSONObject const& object)
{
    try
    {
        auto const& instance = dynamic_cast<Common::IDeviceInstance const&>(object);
        // The instance's ID and classification live in the owning device's entry, so the device is
        // found from the instance first.
        std::shared_ptr<Common::IDevice> const device = GetDeviceManager().GetDeviceFromInstance(instance);
        if (!device)
        {
            throw JSONSerializerException(JSONSerializerException::NotFound);
        }
        Common::DeviceInstanceEntry const entry = device->GetInstance(instance);
        json result;
        result["UUID"] = entry.instanceID.ToString();
        result["Classification"] = ClassificationWord(entry.classification);
        return result;
    }
    catch (std::bad_cast const&)
    {
        throw JSONSerializerException(JSONSerializerException::WrongObject);
    }
    catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
    {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    }
    catch (Common::IDevice::DeviceInstanceNotFoundException const&)
    {
        throw JSONSerializerException(JSONSerializerException::NotFound);
    }
}

void OcaDeviceInstanceVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject&, json const&)
{
    throw JSONSerializerException(JSONSerializerException::ReadOnly);
}
} // namespace Serialization
