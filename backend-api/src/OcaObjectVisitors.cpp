/*
 * Serializes the OCA object hierarchy to JSON and applies JSON bodies to it. Each ToJSON casts the
 * object to its interface, asks its base visitor (root, worker, sensor or actuator) for JSON and
 * adds its own members; a cast to the wrong interface throws std::bad_cast, which the serializers
 * turn into WrongObject. Getters that do not return OK leave a member null or out, per field. Each
 * FromJSON here applies its own settings and then hands the body to its base; the worker's ends in
 * the root's, which sets nothing and only checks that the identity members given match the object.
 */
#include <Serialization/OcaObjectVisitors.h>

#include "NestedJSON.h"

#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>
#include <Serialization/SetterRefusedException.h>

#include <OCAModel/IOcaActuator.h>
#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaBooleanSensor.h>
#include <OCAModel/IOcaFrequencyActuator.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaLevelSensor.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSensor.h>
#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaTemperatureSensor.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>
#include <OCAModel/IOcaWorker.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

namespace Serialization
{
namespace
{
using nlohmann::json;
using OCAModel::OcaStatusCode::OK;

// Several getters of the OCA interfaces are not const-qualified although they
// only read; the visitors are handed const objects.
template <typename Interface>
Interface& ReadOnlyAccess(Common::IJSONObject const& object)
{
    // The dynamic_cast to a reference throws std::bad_cast for an object of another interface;
    // only then is const removed so the non-const getters can be called.
    return const_cast<Interface&>(dynamic_cast<Interface const&>(object));
}

json Float(float value)
{
    // The explicit widening gives Float the signature json(float) that AddRange's convert pointer
    // needs for float getters; the JSON holds the float's exact value as a double.
    return static_cast<double>(value);
}

char const* ReadingStateText(OCAModel::OcaSensorReadingState state)
{
    static constexpr std::array<char const*, 5> texts{"Unknown", "Valid", "UnderRange", "OverRange", "Error"};
    // The state's numeric value indexes the five texts; a value past the table yields an empty
    // string instead of reading out of bounds.
    auto const index = static_cast<std::uint32_t>(state);
    return index < texts.size() ? texts[index] : "";
}

// The JSON value of a key of the object body, or nullptr when the body is no
// object or lacks the key.
json const* FindMember(json const& value, char const* key)
{
    if (!value.is_object())
    {
        return nullptr;
    }
    auto const found = value.find(key);
    // The pointer aims into value, so it stays usable only while the body lives unchanged.
    return found == value.end() ? nullptr : &*found;
}

// Hands the number under key, converted to T, to set when the body has the
// key; a value that is no such number throws before anything is set, and a
// status other than OK from set throws SetterRefusedException.
template <typename T, typename Setter>
void SetNumberIfPresent(json const& value, char const* key, Setter const& set)
{
    // FindMember also returns null for a body that is no object, so such a body sets nothing here
    // rather than throwing.
    if (json const* member = FindMember(value, key))
    {
        T const converted = GetNumber<T>(*member);
        CheckSetterStatus(set(converted), key, *member);
    }
}

// Writes value, min and max of a getter that hands back three values, or
// leaves all three out when it fails.
template <typename Value, typename Getter>
void AddRange(json& result, char const* valueKey, char const* minKey, char const* maxKey, Getter const& getter,
              json (*convert)(Value))
{
    Value value{};
    Value minimum{};
    Value maximum{};
    if (getter(value, minimum, maximum) == OK)
    {
        result[valueKey] = convert(value);
        result[minKey] = convert(minimum);
        result[maxKey] = convert(maximum);
    }
}

// Reading, MinReading and MaxReading of a sensor of float readings.
template <typename Sensor>
void AddFloatReading(json& result, Sensor const& sensor)
{
    // The lambda adapts the sensor's GetReading(value, minimum, maximum) to AddRange's getter, so
    // temperature and level sensors share one path.
    AddRange<float>(
        result, "Reading", "MinReading", "MaxReading",
        [&](float& value, float& minimum, float& maximum) { return sensor.GetReading(value, minimum, maximum); },
        Float);
}

// Picks the JSON number kind from T: float widens to double, signed integers to int64 and unsigned
// ones to uint64, so a uint64 setting of 18446744073709551615 stays that exact unsigned number
// instead of becoming -1.
template <typename T>
json Number(T value)
{
    if constexpr (std::is_same_v<T, float>)
    {
        return static_cast<double>(value);
    }
    else if constexpr (std::is_signed_v<T>)
    {
        return static_cast<std::int64_t>(value);
    }
    else
    {
        return static_cast<std::uint64_t>(value);
    }
}
} // namespace

// --- root -------------------------------------------------------------------

json OcaRootVisitor::ToJSON(Common::IJSONSerializer&, Common::IJSONObject const& object)
{
    auto const& root = dynamic_cast<OCAModel::IOcaRoot const&>(object);
    json result;
    result["ClassID"] = root.GetClassID();
    result["ClassVersion"] = root.GetClassVersion();
    result["ObjectNumber"] = root.GetObjectNumber();
    bool lockable = false;
    // Lockable is null when its getter fails, whereas a failing GetRole leaves Role out of the
    // JSON.
    result["Lockable"] = root.GetLockable(&lockable) == OK ? json(lockable) : json(nullptr);
    std::string role;
    if (root.GetRole(role) == OK)
    {
        result["Role"] = role;
    }
    return result;
}

// Sets nothing on the root: ClassID, ObjectNumber and Role, when the body has them, must match the
// object, otherwise WrongObject is thrown and the request is answered as BadRequest.
void OcaRootVisitor::FromJSON(Common::IJSONDeserializer&, Common::IJSONObject& object, json const& value)
{
    auto const& root = dynamic_cast<OCAModel::IOcaRoot const&>(object);
    if (json const* classID = FindMember(value, "ClassID"))
    {
        // A ClassID that is no array is a malformed body, a json type_error also answered
        // BadRequest, not a wrong object.
        if (!classID->is_array())
        {
            throw json::type_error::create(302, std::string("type must be array, but is ") + classID->type_name(),
                                           classID);
        }
        std::vector<std::uint16_t> named;
        for (json const& element : *classID)
        {
            named.push_back(GetNumber<std::uint16_t>(element));
        }
        // Vector equality compares length and order, so a body ClassID of [1,2] does not match an
        // object whose ClassID is [1,2,1].
        if (named != root.GetClassID())
        {
            throw JSONSerializerException(JSONSerializerException::WrongObject);
        }
    }
    if (json const* objectNumber = FindMember(value, "ObjectNumber"))
    {
        if (GetNumber<std::uint32_t>(*objectNumber) != root.GetObjectNumber())
        {
            throw JSONSerializerException(JSONSerializerException::WrongObject);
        }
    }
    if (json const* role = FindMember(value, "Role"))
    {
        std::string ownRole;
        root.GetRole(ownRole);
        // Compared as JSON values, so a Role of another type, say the number 5, never equals the
        // object's string role and is rejected as WrongObject.
        if (*role != json(ownRole))
        {
            throw JSONSerializerException(JSONSerializerException::WrongObject);
        }
    }
}

// --- worker -----------------------------------------------------------------

json OcaWorkerVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    // ReadOnlyAccess is used because the worker getters called below are not const-qualified.
    auto& worker = ReadOnlyAccess<OCAModel::IOcaWorker>(object);
    json result = OcaRootVisitor::ToJSON(serializer, object);

    bool enabled = false;
    // Enabled, Label, Owner and Latency become null when their getter fails; Ports is left out
    // instead.
    result["Enabled"] = worker.GetEnabled(enabled) == OK ? json(enabled) : json(nullptr);

    std::vector<OCAModel::OcaPort> ports;
    if (worker.GetPorts(ports) == OK)
    {
        json list = json::array();
        for (OCAModel::OcaPort const& port : ports)
        {
            // SerializeNested gives each port a fresh serializer, so building the nested JSON does
            // not overwrite the json_ of the serializer running this visitor.
            list.push_back(SerializeNested(serializer, port));
        }
        result["Ports"] = std::move(list);
    }

    std::string label;
    result["Label"] = worker.GetLabel(label) == OK ? json(label) : json(nullptr);
    std::uint32_t owner = 0;
    result["Owner"] = worker.GetOwner(owner) == OK ? json(owner) : json(nullptr);
    float latency = 0;
    // Latency goes through Float and is written as a double, while Owner stays an unsigned 32-bit
    // number.
    result["Latency"] = worker.GetLatency(latency) == OK ? Float(latency) : json(nullptr);
    return result;
}

void OcaWorkerVisitor::FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                                json const& value)
{
    auto& worker = dynamic_cast<OCAModel::IOcaWorker&>(object);
    // Unlike SetNumberIfPresent and the boolean actuator, an Enabled that is not a boolean or a
    // Label that is not a string is skipped without an error.
    if (json const* enabled = FindMember(value, "Enabled"); enabled && enabled->is_boolean())
    {
        CheckSetterStatus(worker.SetEnabled(enabled->get<bool>()), "Enabled", *enabled);
    }
    if (json const* label = FindMember(value, "Label"); label && label->is_string())
    {
        CheckSetterStatus(worker.SetLabel(label->get<std::string>()), "Label", *label);
    }
    // The root's identity checks run after Enabled and Label have been passed to their setters.
    OcaRootVisitor::FromJSON(deserializer, object, value);
}

// --- sensor, actuator, block --------------------------------------------------

json OcaSensorVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& sensor = dynamic_cast<OCAModel::IOcaSensor const&>(object);
    json result = OcaWorkerVisitor::ToJSON(serializer, object);
    OCAModel::OcaSensorReadingState state{};
    if (sensor.GetReadingState(state) == OK)
    {
        // Written as a text from ReadingStateText, and left out when GetReadingState fails.
        result["ReadingState"] = ReadingStateText(state);
    }
    return result;
}

json OcaActuatorVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    (void)dynamic_cast<OCAModel::IOcaActuator const&>(object);
    return OcaWorkerVisitor::ToJSON(serializer, object);
}

json OcaBlockVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& block = dynamic_cast<OCAModel::IOcaBlock const&>(object);
    json result = OcaWorkerVisitor::ToJSON(serializer, object);
    // Type comes straight from GetType, with no status to check.
    result["Type"] = block.GetType();
    json members = json::array();
    std::vector<OCAModel::OcaObjectIdentification> identifications;
    if (block.GetMembers(identifications) == OK)
    {
        for (OCAModel::OcaObjectIdentification const& identification : identifications)
        {
            members.push_back(SerializeNested(serializer, identification));
        }
    }
    // Members is always present, an empty array when GetMembers fails.
    result["Members"] = std::move(members);
    return result;
}

void OcaBlockVisitor::FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                               json const& value)
{
    (void)dynamic_cast<OCAModel::IOcaBlock&>(object);
    OcaWorkerVisitor::FromJSON(deserializer, object, value);
}

// --- actuators ------------------------------------------------------------------

json OcaGainVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& gain = dynamic_cast<OCAModel::IOcaGain const&>(object);
    json result = OcaActuatorVisitor::ToJSON(serializer, object);
    // Gain and its two bounds come from one call; FromJSON writes back only Gain.
    AddRange<float>(
        result, "Gain", "MinGain", "MaxGain",
        [&](float& value, float& minimum, float& maximum) { return gain.GetGain(value, minimum, maximum); }, Float);
    return result;
}

void OcaGainVisitor::FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object, json const& value)
{
    // The cast sits inside the setter, so it runs only when the body has Gain, after the number
    // has been converted.
    SetNumberIfPresent<float>(value, "Gain", [&](float setting) {
        return dynamic_cast<OCAModel::IOcaGain&>(object).SetGain(setting);
    });
    OcaActuatorVisitor::FromJSON(deserializer, object, value);
}

json OcaFrequencyActuatorVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& actuator = dynamic_cast<OCAModel::IOcaFrequencyActuator const&>(object);
    json result = OcaActuatorVisitor::ToJSON(serializer, object);
    AddRange<float>(
        result, "Frequency", "MinFrequency", "MaxFrequency",
        [&](float& value, float& minimum, float& maximum) { return actuator.GetFrequency(value, minimum, maximum); },
        Float);
    return result;
}

void OcaFrequencyActuatorVisitor::FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                                           json const& value)
{
    // Same pattern as Gain: the Frequency number is converted first, then the cast and
    // SetFrequency run.
    SetNumberIfPresent<float>(value, "Frequency", [&](float setting) {
        return dynamic_cast<OCAModel::IOcaFrequencyActuator&>(object).SetFrequency(setting);
    });
    OcaActuatorVisitor::FromJSON(deserializer, object, value);
}

json OcaSwitchVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& position = dynamic_cast<OCAModel::IOcaSwitch const&>(object);
    json result = OcaActuatorVisitor::ToJSON(serializer, object);
    unsigned short value = 0;
    unsigned short minimum = 0;
    unsigned short maximum = 0;
    // PositionNames and PositionEnable depend on GetPosition too, so a failed position read drops
    // all three members.
    if (position.GetPosition(value, minimum, maximum) == OK)
    {
        result["Position"] = value;
        std::vector<std::string> names;
        if (position.GetPositionNames(names) == OK)
        {
            result["PositionNames"] = names;
        }
        std::vector<bool> enableds;
        if (position.GetPositionEnableds(enableds) == OK)
        {
            result["PositionEnable"] = enableds;
        }
    }
    return result;
}

void OcaSwitchVisitor::FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                                json const& value)
{
    // Position is converted to unsigned short before SetPosition is called.
    SetNumberIfPresent<unsigned short>(value, "Position", [&](unsigned short setting) {
        return dynamic_cast<OCAModel::IOcaSwitch&>(object).SetPosition(setting);
    });
    OcaActuatorVisitor::FromJSON(deserializer, object, value);
}

json OcaBooleanActuatorVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& actuator = dynamic_cast<OCAModel::IOcaBooleanActuator const&>(object);
    json result = OcaActuatorVisitor::ToJSON(serializer, object);
    bool setting = false;
    // Setting is left out, not null, when GetSetting fails.
    if (actuator.GetSetting(setting) == OK)
    {
        result["Setting"] = setting;
    }
    return result;
}

void OcaBooleanActuatorVisitor::FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                                         json const& value)
{
    // A present Setting that is not a boolean throws a json type_error before SetSetting runs, and
    // the REST boundary answers it with BadRequest.
    if (json const* setting = FindMember(value, "Setting"))
    {
        // Booleans only: the library's get<bool> rejects every other kind.
        bool const on = setting->get<bool>();
        CheckSetterStatus(dynamic_cast<OCAModel::IOcaBooleanActuator&>(object).SetSetting(on), "Setting", *setting);
    }
    OcaActuatorVisitor::FromJSON(deserializer, object, value);
}

// One template serves the integer and float actuators instantiated at the end of this file;
// Number<T> picks the JSON number kind of Setting and its bounds.
template <typename T, typename Interface>
json OcaTypedActuatorVisitor<T, Interface>::ToJSON(Common::IJSONSerializer& serializer,
                                                    Common::IJSONObject const& object)
{
    auto& actuator = ReadOnlyAccess<Interface>(object);
    json result = OcaActuatorVisitor::ToJSON(serializer, object);
    AddRange<T>(
        result, "Setting", "MinSetting", "MaxSetting",
        [&](T& value, T& minimum, T& maximum) { return actuator.GetSetting(value, minimum, maximum); }, Number<T>);
    return result;
}

template <typename T, typename Interface>
void OcaTypedActuatorVisitor<T, Interface>::FromJSON(Common::IJSONDeserializer& deserializer,
                                                      Common::IJSONObject& object, json const& value)
{
    SetNumberIfPresent<T>(value, "Setting",
                          [&](T setting) { return dynamic_cast<Interface&>(object).SetSetting(setting); });
    OcaActuatorVisitor::FromJSON(deserializer, object, value);
}

// --- sensors --------------------------------------------------------------------

json OcaTemperatureSensorVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& sensor = dynamic_cast<OCAModel::IOcaTemperatureSensor const&>(object);
    json result = OcaSensorVisitor::ToJSON(serializer, object);
    // Temperature and level readings are written whatever the reading state, unlike
    // OcaTypedSensorVisitor, which nulls a reading that is not valid.
    AddFloatReading(result, sensor);
    return result;
}

json OcaLevelSensorVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto const& sensor = dynamic_cast<OCAModel::IOcaLevelSensor const&>(object);
    json result = OcaSensorVisitor::ToJSON(serializer, object);
    AddFloatReading(result, sensor);
    return result;
}

template <typename T, typename Interface>
json OcaTypedSensorVisitor<T, Interface>::ToJSON(Common::IJSONSerializer& serializer,
                                                  Common::IJSONObject const& object)
{
    // ReadOnlyAccess lets the interface's getters be called on the const object handed to the
    // visitor.
    auto& sensor = ReadOnlyAccess<Interface>(object);
    json result = OcaSensorVisitor::ToJSON(serializer, object);
    T value{};
    T minimum{};
    T maximum{};
    if (sensor.GetReading(value, minimum, maximum) == OK)
    {
        // The reading counts only while the sensor calls it valid.
        OCAModel::OcaSensorReadingState state{};
        // A failing GetReadingState also counts as not valid.
        bool const valid = sensor.GetReadingState(state) == OK && state == OCAModel::OcaSensorReadingState::Valid;
        // Example: a uint16 sensor reading 40 in state OverRange gives a Reading of null, while
        // MinReading and MaxReading still carry its bounds.
        result["Reading"] = valid ? Number(value) : json(nullptr);
        result["MinReading"] = Number(minimum);
        result["MaxReading"] = Number(maximum);
    }
    return result;
}

json OcaBooleanSensorVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto& sensor = ReadOnlyAccess<OCAModel::IOcaBooleanSensor>(object);
    json result = OcaSensorVisitor::ToJSON(serializer, object);
    bool reading = false;
    // Reading is left out when the getter fails; no reading-state check applies here.
    if (sensor.GetReading(reading) == OK)
    {
        result["Reading"] = reading;
    }
    return result;
}

json OcaStringSensorVisitor::ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object)
{
    auto& sensor = ReadOnlyAccess<OCAModel::IOcaStringSensor>(object);
    json result = OcaSensorVisitor::ToJSON(serializer, object);
    std::string text;
    if (sensor.GetString(text) == OK)
    {
        result["String"] = text;
    }
    std::uint16_t maxLen = 0;
    // MaxLen is read independently of String, so either may appear without the other.
    if (sensor.GetMaxLen(maxLen) == OK)
    {
        result["MaxLen"] = maxLen;
    }
    return result;
}

json OcaVellImpedanceSweepDataSensorVisitor::ToJSON(Common::IJSONSerializer& serializer,
                                                    Common::IJSONObject const& object)
{
    auto const& sensor = dynamic_cast<OCAModel::IOcaVellImpedanceSweepDataSensor const&>(object);
    json result = OcaSensorVisitor::ToJSON(serializer, object);
    std::vector<float> resistances;
    std::vector<float> phases;
    std::vector<float> frequencies;
    // All three lists come from one call; when it fails Reading is null rather than absent, and
    // each list keeps the order and length the device returned.
    if (sensor.GetReading(resistances, phases, frequencies) == OK)
    {
        auto const list = [](std::vector<float> const& values) {
            json array = json::array();
            for (float const value : values)
            {
                array.push_back(Float(value));
            }
            return array;
        };
        result["Reading"] = {{"Resistances", list(resistances)},
                             {"Phases", list(phases)},
                             {"Frequencies", list(frequencies)}};
    }
    else
    {
        result["Reading"] = nullptr;
    }
    return result;
}

// Explicitly instantiates the typed visitors for these number types and interfaces, since their
// members are defined in this file.
template class OcaTypedActuatorVisitor<std::int32_t, OCAModel::IOcaInt32Actuator>;
template class OcaTypedActuatorVisitor<float, OCAModel::IOcaFloat32Actuator>;
template class OcaTypedActuatorVisitor<std::uint64_t, OCAModel::IOcaUint64Actuator>;
template class OcaTypedSensorVisitor<float, OCAModel::IOcaFloat32Sensor>;
template class OcaTypedSensorVisitor<std::uint8_t, OCAModel::IOcaUint8Sensor>;
template class OcaTypedSensorVisitor<std::uint16_t, OCAModel::IOcaUint16Sensor>;
template class OcaTypedSensorVisitor<std::uint32_t, OCAModel::IOcaUint32Sensor>;
template class OcaTypedSensorVisitor<std::uint64_t, OCAModel::IOcaUint64Sensor>;
template class OcaTypedSensorVisitor<std::int32_t, OCAModel::IOcaInt32Sensor>;
} // namespace Serialization
