#pragma once

// The read-only wrappers: Get reads the value through the getter of the OCA
// interface (for the getters that also give a minimum and a maximum, only the
// value), ToJSON writes it under the key, FromJSON ignores what it is given.
//
//   interface            value          getter      read failure
//   IOcaStringSensor     text           GetString   "Can not read value."
//   IOcaBooleanSensor    bool           GetReading  "Can not read value."
//   IOcaLevelSensor      float          GetReading  "Can not read sensor type."
//   IOcaFloat32Sensor    float          GetReading  "Can not read sensor type."
//   IOcaUint8Sensor      std::uint8_t   GetReading  "Can not read sensor type."
//   IOcaUint64Sensor     std::uint64_t  GetReading  "Can not read sensor type."
//
// Only a status of 0 is success. Texts are JSON strings, booleans JSON
// booleans, unsigned values JSON unsigned integers (all 64 bits), and floats
// are widened to double exactly (0.1f is written 0.10000000149011612).
// These are the only instances; they are compiled once, in the module.

#include <NTAL/Properties/NeskOcaProperty.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace OCAModel
{
class IOcaBooleanSensor;
class IOcaFloat32Sensor;
class IOcaLevelSensor;
class IOcaStringSensor;
class IOcaUint64Sensor;
class IOcaUint8Sensor;
} // namespace OCAModel

namespace NTAL
{
template <typename Interface, typename Value>
class NeskOcaSensorProperty : public NeskOcaProperty
{
public:
    NeskOcaSensorProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> object)
        : NeskOcaProperty(std::move(name), std::move(object))
    {
    }

    // {key: Get()}; a failure of Get propagates.
    nlohmann::json ToJSON() const override;
    // Sensors take nothing from a document.
    void FromJSON(nlohmann::json const& document) override;

    virtual Value Get() const;
};

extern template class NeskOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>;
extern template class NeskOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>;
extern template class NeskOcaSensorProperty<OCAModel::IOcaLevelSensor, float>;
extern template class NeskOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>;
extern template class NeskOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>;
extern template class NeskOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>;
} // namespace NTAL
