/*
 * Read-write wrappers: Get reads through the interface's access row, and Set writes through it and
 * judges the status with the row's Succeeded. ToJSON writes Get's value under the key, and
 * FromJSON converts the member under the key before calling Set. Six interface and value pairs are
 * instantiated here, and each value type matches its row's Read and Write.
 */
#include <NTAL/Properties/NeskOcaActuatorProperty.h>

#include "NeskOcaAccess.h"
#include <NTAL/Properties/Detail/NeskOcaJSONRules.h>

#include <nlohmann/json.hpp>

namespace NTAL
{
template <typename Interface, typename Value>
nlohmann::json NeskOcaActuatorProperty<Interface, Value>::ToJSON() const
{
    return Detail::Member(GetName(), Get());
}

// A missing key throws from at() before any write, and a refused conversion also stops before Set
// is reached.
template <typename Interface, typename Value>
void NeskOcaActuatorProperty<Interface, Value>::FromJSON(nlohmann::json const& document)
{
    // The value is converted in full before anything is written.
    Set(Detail::FromJSONValue<Value>(GetName(), document.at(GetName())));
}

template <typename Interface, typename Value>
Value NeskOcaActuatorProperty<Interface, Value>::Get() const
{
    return Detail::ReadThrough<Interface, Value>(*this->template LockInterface<Interface>(), GetName());
}

template <typename Interface, typename Value>
void NeskOcaActuatorProperty<Interface, Value>::Set(Value const& value)
{
    using Access = Detail::NeskOcaAccess<Interface>;
    auto const object = this->template LockInterface<Interface>();
    if (!Access::Succeeded(Access::Write(*object, value)))
    {
        Fail(Access::WriteFailure);
    }
}

template class NeskOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>;
template class NeskOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>;
template class NeskOcaActuatorProperty<OCAModel::IOcaGain, float>;
template class NeskOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>;
template class NeskOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>;
template class NeskOcaActuatorProperty<OCAModel::IOcaPowerManager, std::uint8_t>;
} // namespace NTAL
