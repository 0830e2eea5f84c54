/*
 * Serializes the OCA manager objects, each visitor extending the JSON of its base visitor with its
 * own members. A getter that does not return OK yields a null member, an empty list or no member
 * at all, depending on the field. Nested descriptors and versions go through SerializeNested, each
 * in a fresh serializer. Of the writes defined here, the firmware manager's ignores the body and
 * the power manager's sets only State.
 */
#include <Serialization/OcaManagerVisitors.h>

#include "NestedJSON.h"

#include <Serialization/JSONText.h>
#include <Serialization/SetterRefusedException.h>

#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaFirmwareManager.h>
#include <OCAModel/IOcaPowerManager.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Serialization
{
using nlohmann::json;
using OCAModel::OcaStatusCode::OK;

json OcaDeviceManagerVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    // A dynamic_cast to a reference throws std::bad_cast for an object of another class, which
    // Serialize turns into WrongObject.
    auto const& manager = dynamic_cast<OCAModel::IOcaDeviceManager const&>(object);
    json result = OcaRootVisitor::ToJSON(serializer, object);

    std::string serialNumber;
    result["SerialNumber"] = manager.GetSerialNumber(serialNumber) == OK ? json(serialNumber) : json(nullptr);

    OCAModel::OcaModelDescription description;
    if (manager.GetModelDescription(description) == OK)
    {
        result["ModelDescription"] = {{"Manufacturer", description.Manufacturer},
                                      {"Name", description.Name},
                                      {"Version", description.Version}};
    }
    else
    {
        result["ModelDescription"] = nullptr;
    }

    std::vector<OCAModel::OcaManagerDescriptor> managers;
    // Managers is left out entirely when the list cannot be read, whereas SerialNumber and
    // ModelDescription become null.
    if (manager.GetManagers(managers) == OK)
    {
        json list = json::array();
        for (OCAModel::OcaManagerDescriptor const& descriptor : managers)
        {
            list.push_back(SerializeNested(serializer, descriptor));
        }
        result["Managers"] = std::move(list);
    }
    return result;
}

json OcaFirmwareManagerVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& manager = dynamic_cast<OCAModel::IOcaFirmwareManager const&>(object);
    json result = OcaManagerVisitor::ToJSON(serializer, object);
    // Versions is always present: an empty array when the component versions cannot be read.
    json versions = json::array();
    std::vector<OCAModel::OcaVersion> components;
    if (manager.GetComponentVersions(components) == OK)
    {
        for (OCAModel::OcaVersion const& version : components)
        {
            versions.push_back(SerializeNested(serializer, version));
        }
    }
    result["Versions"] = std::move(versions);
    return result;
}

// The cast alone rejects an object of another type; any body is otherwise accepted and ignored.
void OcaFirmwareManagerVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject& object, json const&)
{
    // Nothing of the firmware manager is written through JSON.
    (void)dynamic_cast<OCAModel::IOcaFirmwareManager&>(object);
}

json OcaPowerManagerVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& manager = dynamic_cast<OCAModel::IOcaPowerManager const&>(object);
    json result = OcaManagerVisitor::ToJSON(serializer, object);
    OCAModel::OcaPowerState state{};
    if (manager.GetState(state) == OK)
    {
        result["State"] = static_cast<int>(state);
    }
    return result;
}

void OcaPowerManagerVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject& object, json const& value)
{
    auto& manager = dynamic_cast<OCAModel::IOcaPowerManager&>(object);
    // A body that is no object throws the same type_error operator[] would, which the REST
    // boundary answers with BadRequest.
    if (!value.is_object())
    {
        throw json::type_error::create(305, std::string("cannot use operator[] with a string argument with ") +
                                                value.type_name(),
                                       &value);
    }
    auto const state = value.find("State");
    if (state == value.end())
    {
        // No State member means nothing to set; the call succeeds without touching the device.
        return;
    }
    // The state is the low byte of the int the body names.
    auto const number = GetNumber<int>(*state);
    // Example: 258 is 0x102, whose low byte 2 becomes the state; a setter status other than OK
    // throws SetterRefusedException naming State.
    CheckSetterStatus(manager.SetState(static_cast<OCAModel::OcaPowerState>(static_cast<std::uint8_t>(number & 0xff))),
                      "State", *state);
}
} // namespace Serialization
