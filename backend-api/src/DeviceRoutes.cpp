// The routes below "devices": the device list, devices, their instances and
// the OCA objects of an instance, read and written as JSON.

#include <BackendAPI/API.h>

#include "DeviceLock.h"
#include "RecursiveObjectNumberSerializer.h"
#include "Services.h"

#include <Serialization/JSONDeserializer.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Common/ResultCodes.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Logger/ParseJSON.h>
#include <Logger/SeverityLogger.h>
#include <OCAModel/IOcaDevice.h>
#include <OCAModel/IOcaRoot.h>

#include <nlohmann/json.hpp>

namespace BackendAPI
{
namespace
{
using Detail::InstanceOf;
using Detail::LockDevice;
using nlohmann::json;

// Where the object list starts: the device manager, then the root block.
OCAModel::OcaObjectIdentification const kObjectListSeeds[] = {
    OCAModel::OcaObjectIdentification({1, 3, 1}, 1, 1),
    OCAModel::OcaObjectIdentification({1, 1, 3}, 1, 100),
};

// Looks an object up by number alone.
OCAModel::OcaObjectIdentification ByNumber(std::uint32_t objectNumber)
{
    return OCAModel::OcaObjectIdentification({}, 1, objectNumber);
}

// A fresh serializer per object: the object's visitor writes into it, and TakeJSON hands the
// result over.
json ToJSON(Common::IJSONObject const& object)
{
    Serialization::JSONSerializer serializer;
    object.Serialize(serializer);
    return serializer.TakeJSON();
}

// Every success here answers Done, with the JSON text as the body and an empty third member.
Common::RequestResult Answer(json const& value)
{
    return Common::RequestResult{Common::ResultCode::Done, Serialization::DumpJSON(value), {}};
}

// The named instance's entry, or else the active instance's; under the
// caller's lock of the device.
Common::DeviceInstanceEntry EntryOf(Common::IDevice& device,
                                    std::optional<Common::DeviceInstanceID> const& instanceID)
{
    return device.GetInstance(instanceID ? *instanceID : device.GetActiveInstance().instanceID);
}

// The live object with the number, or nullptr.
std::shared_ptr<OCAModel::IOcaRoot> FindObject(OCAModel::IOcaDevice const& instance, std::uint32_t objectNumber)
{
    // An expired object locks to nullptr, which callers answer as NotFound. Unlike in
    // GetInstanceObjects, an exception from GetObject is not caught here and goes on to the
    // caller.
    return instance.GetObject(ByNumber(objectNumber)).lock();
}
} // namespace

Common::RequestResult API::GetDeviceList()
{
    json list = json::array();
    for (Common::DeviceID const& deviceID : Detail::DeviceManager().GetDevices())
    {
        // A device can go between the listing and its turn; the list then
        // shows the devices that are still there.
        try
        {
            list.push_back(SerializeDevice(deviceID));
        }
        catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
        {
            TOLVO_LOG(Common::Debug) << "Device " << deviceID << " left while the device list was read.";
        }
        catch (Serialization::JSONSerializerException const& error)
        {
            // IDeviceVisitor reports a device the device manager no longer knows as NotFound; any
            // other serializer failure still fails the whole list.
            if (error.GetKind() != Serialization::JSONSerializerException::NotFound)
            {
                throw;
            }
            TOLVO_LOG(Common::Debug) << "Device " << deviceID << " left while the device list was read.";
        }
    }
    return Answer(list);
}

json API::SerializeDevice(Common::DeviceID const& deviceID)
{
    // A device's JSON is its fixed ID and the state the device manager gives
    // without waiting for the device, so it is written without the device's
    // lock: the list must not wait behind an update that waits for a slow or
    // silent amplifier.
    auto const device = Detail::DeviceManager().GetDevice(deviceID);
    // The device's visitor reads only its ID and the device manager's state for it, and the device
    // itself is not locked.
    return ToJSON(*device);
}

Common::RequestResult API::GetDevice(Common::DeviceID const& deviceID)
{
    return Answer(SerializeDevice(deviceID));
}

Common::RequestResult API::GetInstances(Common::DeviceID const& deviceID)
{
    // The device lock is held over the whole listing, from GetInstances to the last instance's
    // JSON.
    Detail::LockedDevice const locked = LockDevice(deviceID);
    json list = json::array();
    for (Common::DeviceInstanceEntry const& entry : locked.device->GetInstances())
    {
        // An entry without an instance throws std::runtime_error from InstanceOf and fails the
        // whole list.
        list.push_back(ToJSON(InstanceOf(entry)));
    }
    return Answer(list);
}

Common::RequestResult API::GetInstance(Common::DeviceID const& deviceID, Common::DeviceInstanceID const& instanceID)
{
    Detail::LockedDevice const locked = LockDevice(deviceID);
    return Answer(ToJSON(InstanceOf(locked.device->GetInstance(instanceID))));
}

Common::RequestResult API::GetInstanceObjects(Common::DeviceID const& deviceID,
                                              std::optional<Common::DeviceInstanceID> const& instanceID)
{
    Detail::LockedDevice const locked = LockDevice(deviceID);
    Common::DeviceInstanceEntry const entry = EntryOf(*locked.device, instanceID);
    Common::IDeviceInstance const& instance = InstanceOf(entry);

    // Filled by walking from each seed; every collected object is then looked up again and
    // written.
    Detail::ObjectNumberSet collection;
    for (OCAModel::OcaObjectIdentification const& seed : kObjectListSeeds)
    {
        std::shared_ptr<OCAModel::IOcaRoot> object;
        try
        {
            // A seed the instance does not have throws ObjectNotFoundException, which leaves
            // object empty so that seed is skipped; an expired object is skipped the same way.
            object = instance.GetObject(seed).lock();
        }
        catch (OCAModel::IOcaDevice::ObjectNotFoundException const&)
        {
            // An instance without a device manager (or root block) still
            // lists what the other seed reaches.
        }
        if (object)
        {
            // Adds to collection the identifications the walk reaches from this object within the
            // instance.
            Detail::RecursiveObjectNumberSerializer(collection, instance).Serialize(*object);
        }
    }

    json list = json::array();
    for (OCAModel::OcaObjectIdentification const& identification : collection)
    {
        std::shared_ptr<OCAModel::IOcaRoot> const object = instance.GetObject(identification).lock();
        // A single object gone between the walk and this lookup fails the whole list with NotFound
        // instead of being left out.
        if (!object)
        {
            return Common::ResultCode::Only(Common::ResultCode::NotFound);
        }
        // Objects appear in the order collection iterates them.
        list.push_back(ToJSON(*object));
    }
    return Answer(list);
}

Common::RequestResult API::GetInstanceObject(Common::DeviceID const& deviceID,
                                             std::optional<Common::DeviceInstanceID> const& instanceID,
                                             std::uint32_t objectNumber)
{
    Detail::LockedDevice const locked = LockDevice(deviceID);
    // A missing instance ID falls back to the active instance through EntryOf.
    Common::DeviceInstanceEntry const entry = EntryOf(*locked.device, instanceID);
    std::shared_ptr<OCAModel::IOcaRoot> const object = FindObject(InstanceOf(entry), objectNumber);
    if (!object)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    return Answer(ToJSON(*object));
}

Common::RequestResult API::PutDevice(Common::DeviceID const& deviceID, std::string const& body)
{
    Detail::LockedDevice const locked = LockDevice(deviceID);
    // The lock is taken before the body is parsed, so an unknown device fails first. A body that
    // ParseJSON cannot read throws and goes on to Enter's handling.
    json const value = Serialization::ParseJSON(body);
    Serialization::JSONDeserializer deserializer(value);
    // IDeviceVisitor::FromJSON refuses every write with a ReadOnly JSONSerializerException, so a
    // device written through that visitor accepts nothing.
    locked.device->Deserialize(deserializer);
    return Common::ResultCode::Only(Common::ResultCode::Done);
}

Common::RequestResult API::PutInstance(Common::DeviceID const& deviceID, Common::DeviceInstanceID const& instanceID,
                                       std::string const& body)
{
    Detail::LockedDevice const locked = LockDevice(deviceID);
    // Only the named instance is used, with no fallback to the active one, unlike the object
    // routes.
    Common::DeviceInstanceEntry const entry = locked.device->GetInstance(instanceID);
    Common::IDeviceInstance& instance = InstanceOf(entry);
    json const value = Serialization::ParseJSON(body);
    Serialization::JSONDeserializer deserializer(value);
    instance.Deserialize(deserializer);
    return Common::ResultCode::Only(Common::ResultCode::Done);
}

Common::RequestResult API::PutInstanceObject(Common::DeviceID const& deviceID,
                                             std::optional<Common::DeviceInstanceID> const& instanceID,
                                             std::uint32_t objectNumber, std::string const& body)
{
    Detail::LockedDevice const locked = LockDevice(deviceID);
    Common::DeviceInstanceEntry const entry = EntryOf(*locked.device, instanceID);
    // The object is found before the body is parsed, so an unknown object answers NotFound even
    // for a body that does not parse.
    std::shared_ptr<OCAModel::IOcaRoot> const object = FindObject(InstanceOf(entry), objectNumber);
    if (!object)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    json const value = Serialization::ParseJSON(body);
    Serialization::JSONDeserializer deserializer(value);
    // A setter that refuses a value throws SetterRefusedException at that key. Keys applied before
    // it stay applied, so a failed PUT can leave a partial change.
    object->Deserialize(deserializer);
    return Common::ResultCode::Only(Common::ResultCode::Done);
}

Common::DeviceInstanceID API::GetActiveInstanceID(Common::DeviceID const& deviceID)
{
    Detail::LockedDevice const locked = LockDevice(deviceID);
    // The lock ends on return, so nothing here holds the active instance fixed while the caller
    // uses the ID.
    return locked.device->GetActiveInstance().instanceID;
}
} // namespace BackendAPI
