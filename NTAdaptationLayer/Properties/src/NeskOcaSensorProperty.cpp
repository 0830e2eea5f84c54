/*
 * Exposes an OCA sensor's reading as a JSON member named after the property. The value is read
 * fresh from the sensor on each call, and incoming JSON is ignored.
 */
#include <NTAL/Properties/NeskOcaSensorProperty.h>

#include "NeskOcaAccess.h"
#include <NTAL/Properties/Detail/NeskOcaJSONRules.h>

#include <nlohmann/json.hpp>

namespace NTAL
{
template <typename Interface, typename Value>
nlohmann::json NeskOcaSensorProperty<Interface, Value>::ToJSON() const
{
    return Detail::Member(GetName(), Get());
}

template <typename Interface, typename Value>
void NeskOcaSensorProperty<Interface, Value>::FromJSON(nlohmann::json const&)
{
}

template <typename Interface, typename Value>
Value NeskOcaSensorProperty<Interface, Value>::Get() const
{
    // Each call reads the sensor again; no value is cached between calls.
    return Detail::ReadThrough<Interface, Value>(*this->template LockInterface<Interface>(), GetName());
}

// The template bodies live in this source file, so only these six interface and value pairs can be
// used from other files; a new sensor type needs its own line here.
template class NeskOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>;
template class NeskOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>;
template class NeskOcaSensorProperty<OCAModel::IOcaLevelSensor, float>;
template class NeskOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>;
template class NeskOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>;
template class NeskOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>;
} // namespace NTAL
