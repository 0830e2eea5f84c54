#pragma once

// A status text of an IOcaStringSensor shown as a status number: ToJSON reads
// the text (GetString; a non-zero status throws "Can not read sensor.") and
// writes {key: n}, n a JSON signed integer found by a case-sensitive search in
// this order, the first match winning: the text contains "OK" 0, "Warning" 1,
// "Fault" 2, none of them 3. FromJSON ignores what it is given.

#include <NTAL/Properties/NeskOcaProperty.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace NTAL
{
class NeskOcaStatusSensorProperty : public NeskOcaProperty
{
public:
    NeskOcaStatusSensorProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> object)
        : NeskOcaProperty(std::move(name), std::move(object))
    {
    }

    nlohmann::json ToJSON() const override;
    void FromJSON(nlohmann::json const& document) override;

    // The status number of a status text.
    static std::int32_t StatusNumber(std::string const& text);
};
} // namespace NTAL
