#pragma once

// The read-write wrappers: Get reads the value as the sensors do, Set writes
// it through the setter, ToJSON writes Get's value under the key, FromJSON
// converts the document's member under the key by the rule of the value type
// and calls Set.
//
//   interface            value          getter / setter        read / write failure
//   IOcaStringActuator   text           GetSetting/SetSetting  "Can not get string value." /
//                                                              "Can not set string value."
//   IOcaBooleanActuator  bool           GetSetting/SetSetting  "Can not read value." / "Can not set value."
//   IOcaGain             float          GetGain/SetGain        "Can not read gain value." /
//                                                              "Gain value can not be set"
//   IOcaFloat32Actuator  float          GetSetting/SetSetting  "Can not read setting." (both)
//   IOcaSwitch           std::uint16_t  GetPosition/           "Can not get the reading from this switch." /
//                                       SetPosition            "Can not set switch position."
//   IOcaPowerManager     std::uint8_t   GetState/SetState      "Can not get power state." /
//                                                              "Power state can not be set."
//
// Only a status of 0 is success, except that the switch also takes 8 (not
// implemented, as switch sensors answer) as a silent success. The power
// wrapper shows 1 for the power state 1 and 0 for any other, and writes the
// power state 2 for 0 and 1 for any other value. The OCA object publishes its
// own change; the wrapper publishes nothing.
//
// FromJSON's rules (the member must exist; a document that is not an object
// raises the JSON library's type error):
//   text     a JSON string;
//   bool     a string is true exactly when it is "true"; a boolean is itself;
//            an integer is true when its low 32 bits are not 0; a floating-
//            point number is truncated to a 64-bit integer first;
//   float    a string is read by std::stof (leading blanks skipped, trailing
//            text ignored); a boolean is 1 or 0; a number is converted;
//   integer  (switch, power) a string is read by std::stoul, base 10; a
//            boolean is 1 or 0; an integer gives its low 32 bits; a floating-
//            point number is truncated to a 64-bit integer first; the result
//            is then cut to the value's width (65537 is position 1, 256 is
//            power 0).
// A value a rule does not take (a string without a number, a number the
// conversion cannot hold such as 1e300 as a float or 1e19 as a 64-bit
// integer, null, objects, arrays, anything but a string for text) is refused
// before any setter is called: BadRequestException whose text names the key
// and what the rule takes (NTAL/Base/MemberRefusal.h).

#include <NTAL/Properties/NeskOcaProperty.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace OCAModel
{
class IOcaBooleanActuator;
class IOcaFloat32Actuator;
class IOcaGain;
class IOcaPowerManager;
class IOcaStringActuator;
class IOcaSwitch;
} // namespace OCAModel

namespace NTAL
{
template <typename Interface, typename Value>
class NeskOcaActuatorProperty : public NeskOcaProperty
{
public:
    NeskOcaActuatorProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> object)
        : NeskOcaProperty(std::move(name), std::move(object))
    {
    }

    nlohmann::json ToJSON() const override;
    void FromJSON(nlohmann::json const& document) override;

    virtual Value Get() const;
    virtual void Set(Value const& value);
};

extern template class NeskOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>;
extern template class NeskOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>;
extern template class NeskOcaActuatorProperty<OCAModel::IOcaGain, float>;
extern template class NeskOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>;
extern template class NeskOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>;
extern template class NeskOcaActuatorProperty<OCAModel::IOcaPowerManager, std::uint8_t>;
} // namespace NTAL
