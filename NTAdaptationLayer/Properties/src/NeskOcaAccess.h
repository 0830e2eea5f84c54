/*
 * Per-interface access rows: each specialization of NeskOcaAccess names the getter, and for
 * actuators the setter, that its wrapper calls, the texts for failed reads and writes, and, for
 * writable interfaces, which statuses count as a successful write. Getters that also report a
 * minimum and a maximum go through ReadValueOfRange, which drops the range. ReadThrough is the
 * single read path: it value-initializes the result, calls the row's Read and throws the row's
 * read text with the key unless the status is OK.
 */
#pragma once

// How each typed wrapper reaches its OCA interface: the getter and setter it
// calls, the texts of its read and write failures, and which statuses a write
// takes as success. One row per interface of the wrapper family; the sensor
// and actuator templates look their row up by interface.

#include <NTAL/Base/NeskOcaPropertyException.h>

#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaBooleanSensor.h>
#include <OCAModel/IOcaFloat32Actuator.h>
#include <OCAModel/IOcaFloat32Sensor.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaLevelSensor.h>
#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/IOcaStringActuator.h>
#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaUint64Sensor.h>
#include <OCAModel/IOcaUint8Sensor.h>
#include <OCAModel/OcaEnums.h>
#include <OCAModel/OcaStatus.h>

#include <cstdint>
#include <string>

namespace NTAL::Detail
{
using OCAModel::OcaStatus;

// The only success test for reads; any other status, NotImplemented included, fails a read.
inline bool OnlyOK(OcaStatus status)
{
    return status == OCAModel::OcaStatusCode::OK;
}

// The value of a getter that also gives a minimum and a maximum.
template <typename Value, typename Object, typename Getter>
OcaStatus ReadValueOfRange(Object& object, Getter getter, Value& value)
{
    // The bounds are value-initialized and dropped after the call; only the value reaches the
    // caller, and the status is passed through unchanged.
    Value minimum{};
    Value maximum{};
    return (object.*getter)(value, minimum, maximum);
}

// Declared only, so an interface without a specialization below does not compile with the wrapper
// templates; the sensor rows have no Write or Succeeded and so fit only the read-only template.
template <typename Interface>
struct NeskOcaAccess;

template <>
struct NeskOcaAccess<OCAModel::IOcaStringSensor>
{
    // String sensors read through GetString, which carries no range.
    static constexpr char const* ReadFailure = "Can not read value.";
    static OcaStatus Read(OCAModel::IOcaStringSensor& object, std::string& value) { return object.GetString(value); }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaBooleanSensor>
{
    static constexpr char const* ReadFailure = "Can not read value.";
    // A boolean reading carries no range, so it goes straight to GetReading.
    static OcaStatus Read(OCAModel::IOcaBooleanSensor& object, bool& value) { return object.GetReading(value); }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaLevelSensor>
{
    // The numeric sensors share one read text, unlike the string and boolean rows.
    static constexpr char const* ReadFailure = "Can not read sensor type.";
    static OcaStatus Read(OCAModel::IOcaLevelSensor& object, float& value)
    {
        return ReadValueOfRange(object, &OCAModel::IOcaLevelSensor::GetReading, value);
    }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaFloat32Sensor>
{
    static constexpr char const* ReadFailure = "Can not read sensor type.";
    static OcaStatus Read(OCAModel::IOcaFloat32Sensor& object, float& value)
    {
        return ReadValueOfRange(object, &OCAModel::IOcaFloat32Sensor::GetReading, value);
    }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaUint8Sensor>
{
    static constexpr char const* ReadFailure = "Can not read sensor type.";
    static OcaStatus Read(OCAModel::IOcaUint8Sensor& object, std::uint8_t& value)
    {
        return ReadValueOfRange(object, &OCAModel::IOcaUint8Sensor::GetReading, value);
    }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaUint64Sensor>
{
    static constexpr char const* ReadFailure = "Can not read sensor type.";
    static OcaStatus Read(OCAModel::IOcaUint64Sensor& object, std::uint64_t& value)
    {
        return ReadValueOfRange(object, &OCAModel::IOcaUint64Sensor::GetReading, value);
    }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaStringActuator>
{
    // Both directions go through the setting; the read text differs from the string sensor's.
    static constexpr char const* ReadFailure = "Can not get string value.";
    static constexpr char const* WriteFailure = "Can not set string value.";
    static OcaStatus Read(OCAModel::IOcaStringActuator& object, std::string& value)
    {
        return object.GetSetting(value);
    }
    static OcaStatus Write(OCAModel::IOcaStringActuator& object, std::string const& value)
    {
        return object.SetSetting(value);
    }
    static bool Succeeded(OcaStatus status) { return OnlyOK(status); }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaBooleanActuator>
{
    static constexpr char const* ReadFailure = "Can not read value.";
    static constexpr char const* WriteFailure = "Can not set value.";
    static OcaStatus Read(OCAModel::IOcaBooleanActuator& object, bool& value) { return object.GetSetting(value); }
    static OcaStatus Write(OCAModel::IOcaBooleanActuator& object, bool const& value)
    {
        return object.SetSetting(value);
    }
    static bool Succeeded(OcaStatus status) { return OnlyOK(status); }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaGain>
{
    // The range reported by GetGain is dropped; only the gain value reaches JSON.
    static constexpr char const* ReadFailure = "Can not read gain value.";
    static constexpr char const* WriteFailure = "Gain value can not be set";
    static OcaStatus Read(OCAModel::IOcaGain& object, float& value)
    {
        return ReadValueOfRange(object, &OCAModel::IOcaGain::GetGain, value);
    }
    static OcaStatus Write(OCAModel::IOcaGain& object, float const& value) { return object.SetGain(value); }
    static bool Succeeded(OcaStatus status) { return OnlyOK(status); }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaFloat32Actuator>
{
    // A failed write reports the read's text.
    static constexpr char const* ReadFailure = "Can not read setting.";
    static constexpr char const* WriteFailure = "Can not read setting.";
    static OcaStatus Read(OCAModel::IOcaFloat32Actuator& object, float& value)
    {
        return ReadValueOfRange(object, &OCAModel::IOcaFloat32Actuator::GetSetting, value);
    }
    static OcaStatus Write(OCAModel::IOcaFloat32Actuator& object, float const& value)
    {
        return object.SetSetting(value);
    }
    static bool Succeeded(OcaStatus status) { return OnlyOK(status); }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaSwitch>
{
    static constexpr char const* ReadFailure = "Can not get the reading from this switch.";
    static constexpr char const* WriteFailure = "Can not set switch position.";
    static OcaStatus Read(OCAModel::IOcaSwitch& object, std::uint16_t& value)
    {
        // The position is 16-bit, so a JSON write is cut to 16 bits before SetPosition: 65537
        // becomes 1.
        return ReadValueOfRange(object, &OCAModel::IOcaSwitch::GetPosition, value);
    }
    static OcaStatus Write(OCAModel::IOcaSwitch& object, std::uint16_t const& value)
    {
        return object.SetPosition(value);
    }
    // Switch sensors answer 8 (not implemented) to every write; bindings that
    // write them anyway take it silently.
    static bool Succeeded(OcaStatus status)
    {
        return OnlyOK(status) || status == OCAModel::OcaStatusCode::NotImplemented;
    }
};

template <>
struct NeskOcaAccess<OCAModel::IOcaPowerManager>
{
    static constexpr char const* ReadFailure = "Can not get power state.";
    static constexpr char const* WriteFailure = "Power state can not be set.";
    // 1 while working, 0 in any other state.
    static OcaStatus Read(OCAModel::IOcaPowerManager& object, std::uint8_t& value)
    {
        // The state starts at None, so if GetState leaves it untouched the value is 0; the mapping
        // runs before the status is checked, and ReadThrough drops the value on failure.
        auto state = OCAModel::OcaPowerState::None;
        auto const status = object.GetState(state);
        value = state == OCAModel::OcaPowerState::Working ? 1 : 0;
        return status;
    }
    // 0 puts the amplifier to standby, any other value to work.
    static OcaStatus Write(OCAModel::IOcaPowerManager& object, std::uint8_t const& value)
    {
        // A JSON value of 256 arrives here as 0, because the integer rule's low bits are cut to 8,
        // and so it selects Standby.
        return object.SetState(value != 0 ? OCAModel::OcaPowerState::Working : OCAModel::OcaPowerState::Standby);
    }
    static bool Succeeded(OcaStatus status) { return OnlyOK(status); }
};

// Reads the value through the interface's row; a failed read throws its text
// with the wrapper's key.
template <typename Interface, typename Value>
Value ReadThrough(Interface& object, std::string const& key)
{
    using Access = NeskOcaAccess<Interface>;
    // Value-initialized, so the type needs a default constructor; on a failed read this value is
    // never returned.
    Value value{};
    if (!OnlyOK(Access::Read(object, value)))
    {
        // The exception pairs the wrapper's key with the row's text; a level sensor keyed x that
        // fails gives key x with "Can not read sensor type.".
        throw NeskOcaPropertyException(key, Access::ReadFailure);
    }
    return value;
}
} // namespace NTAL::Detail
