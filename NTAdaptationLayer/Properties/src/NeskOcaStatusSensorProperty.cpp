/*
 * Turns a string sensor's text into a numeric status and emits it as a JSON member under the
 * property's name. ToJSON reads the text and hands it to StatusNumber, which scans the fixed word
 * table in order and returns the number of the first word found; incoming JSON is ignored.
 */
#include <NTAL/Properties/NeskOcaStatusSensorProperty.h>

#include <NTAL/Properties/Detail/NeskOcaJSONRules.h>

#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/OcaStatus.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace NTAL
{
namespace
{
struct StatusWord
{
    std::string_view word;
    std::int32_t number;
};

// Searched in this order; the first word the text contains wins.
constexpr std::array<StatusWord, 3> StatusWords{{
    {"OK", 0},
    {"Warning", 1},
    {"Fault", 2},
}};
constexpr std::int32_t UnknownStatus = 3;
} // namespace

// The match is a case-sensitive substring match. "Warning: OK" gives 0 because OK is tried first,
// while empty text or "ok" gives 3.
std::int32_t NeskOcaStatusSensorProperty::StatusNumber(std::string const& text)
{
    for (auto const& status : StatusWords)
    {
        if (text.find(status.word) != std::string::npos)
        {
            return status.number;
        }
    }
    return UnknownStatus;
}

nlohmann::json NeskOcaStatusSensorProperty::ToJSON() const
{
    auto const sensor = LockInterface<OCAModel::IOcaStringSensor>();
    std::string text;
    if (sensor->GetString(text) != OCAModel::OcaStatusCode::OK)
    {
        Fail("Can not read sensor.");
    }
    return Detail::Member(GetName(), StatusNumber(text));
}

void NeskOcaStatusSensorProperty::FromJSON(nlohmann::json const&)
{
}
} // namespace NTAL
