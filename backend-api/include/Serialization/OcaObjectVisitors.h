#pragma once

// Visitors of the OCA workers (actuators, sensors, blocks) and the root.
//
// ToJSON reads values through the OCA getters only, so the JSON shows what
// the items hold and causes no device traffic. Each visitor first produces
// the keys of its base, then adds its own:
//   root      "ClassID", "ClassVersion", "ObjectNumber", "Lockable", "Role"
//   worker    "Enabled", "Ports", "Label", "Owner", "Latency"
//   sensor    "ReadingState"
//   block     "Type", "Members"
//   leaves    their value keys ("Gain", "Position", "Reading", ...)
// A getter that fails either leaves its keys out or writes null, key by key.
// Typed sensors write "Reading" only when the reading state is Valid (null
// otherwise); temperature, level and boolean sensors write it whatever the
// state.
//
// FromJSON (only for a JSON object; absent keys are skipped) applies the
// leaf's own key first, then the worker's "Enabled" (boolean only) and
// "Label" (string only) - other kinds of those two are ignored - and last the
// root's identity checks: "ClassID", "ObjectNumber" and "Role", when present,
// must name this object, else JSONSerializerException WrongObject. The checks
// come last, so the setters have run when a mismatch is reported. Leaf keys
// of the wrong kind, and numbers the setter's type cannot hold, raise the
// JSON library's type error before the setter is called. A setter that
// answers a status other than OK (a value out of range, a setting the object
// does not implement) raises SetterRefusedException naming the key and the
// value: the keys after it are not applied, those before it stay applied.

#include <Serialization/ISerializationVisitor.h>

#include <OCAModel/IOcaFloat32Actuator.h>
#include <OCAModel/IOcaFloat32Sensor.h>
#include <OCAModel/IOcaInt32Actuator.h>
#include <OCAModel/IOcaInt32Sensor.h>
#include <OCAModel/IOcaUint16Sensor.h>
#include <OCAModel/IOcaUint32Sensor.h>
#include <OCAModel/IOcaUint64Actuator.h>
#include <OCAModel/IOcaUint64Sensor.h>
#include <OCAModel/IOcaUint8Sensor.h>

#include <cstdint>

namespace Serialization
{
class OcaRootVisitor : public ISerializationVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaWorkerVisitor : public OcaRootVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaSensorVisitor : public OcaWorkerVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class OcaActuatorVisitor : public OcaWorkerVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class OcaBlockVisitor : public OcaWorkerVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaGainVisitor : public OcaActuatorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaFrequencyActuatorVisitor : public OcaActuatorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaSwitchVisitor : public OcaActuatorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaBooleanActuatorVisitor : public OcaActuatorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

// "Setting", "MinSetting", "MaxSetting" of an actuator whose GetSetting
// hands back three values of type T.
template <typename T, typename Interface>
class OcaTypedActuatorVisitor : public OcaActuatorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
    void FromJSON(Common::IJSONDeserializer& deserializer, Common::IJSONObject& object,
                  nlohmann::json const& value) override;
};

class OcaTemperatureSensorVisitor : public OcaSensorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class OcaLevelSensorVisitor : public OcaSensorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

// "Reading", "MinReading", "MaxReading" of a sensor whose GetReading hands
// back three values of type T.
template <typename T, typename Interface>
class OcaTypedSensorVisitor : public OcaSensorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class OcaBooleanSensorVisitor : public OcaSensorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class OcaStringSensorVisitor : public OcaSensorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

class OcaVellImpedanceSweepDataSensorVisitor : public OcaSensorVisitor
{
public:
    nlohmann::json ToJSON(Common::IJSONSerializer& serializer, Common::IJSONObject const& object) override;
};

// The typed visitors the factory makes. The 64-bit ones take the interfaces'
// own std::uint64_t.
extern template class OcaTypedActuatorVisitor<std::int32_t, OCAModel::IOcaInt32Actuator>;
extern template class OcaTypedActuatorVisitor<float, OCAModel::IOcaFloat32Actuator>;
extern template class OcaTypedActuatorVisitor<std::uint64_t, OCAModel::IOcaUint64Actuator>;
extern template class OcaTypedSensorVisitor<float, OCAModel::IOcaFloat32Sensor>;
extern template class OcaTypedSensorVisitor<std::uint8_t, OCAModel::IOcaUint8Sensor>;
extern template class OcaTypedSensorVisitor<std::uint16_t, OCAModel::IOcaUint16Sensor>;
extern template class OcaTypedSensorVisitor<std::uint32_t, OCAModel::IOcaUint32Sensor>;
extern template class OcaTypedSensorVisitor<std::uint64_t, OCAModel::IOcaUint64Sensor>;
extern template class OcaTypedSensorVisitor<std::int32_t, OCAModel::IOcaInt32Sensor>;
} // namespace Serialization
