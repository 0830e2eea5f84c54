#include <Serialization/SetterRefusedException.h>

#include <Serialization/JSONText.h>

#include <Common/RefusalText.h>

#include <nlohmann/json.hpp>

#include <array>

namespace Serialization
{
namespace
{
using namespace OCAModel::OcaStatusCode;

struct Refusal
{
    OCAModel::OcaStatus status;
    char const* text;
};

// What a client reads for each status a setter may answer.
constexpr std::array<Refusal, 3> kRefusals{{
    {ParameterOutOfRange, "Value out of range"},
    {NotImplemented, "Value cannot be set"},
    {InvalidRequest, "Value not accepted in the object's present state"},
}};

std::string RefusalText(OCAModel::OcaStatus status)
{
    for (Refusal const& refusal : kRefusals)
    {
        if (refusal.status == status)
        {
            return refusal.text;
        }
    }
    return "Value refused with status " + std::to_string(status);
}
} // namespace

void CheckSetterStatus(OCAModel::OcaStatus status, char const* key, nlohmann::json const& value)
{
    if (status == OK)
    {
        return;
    }
    // The value shown is the client's, as long as the client made it.
    throw SetterRefusedException(status,
                                 RefusalText(status) + " for '" + key + "': " + Common::CutText(DumpJSON(value)));
}
} // namespace Serialization
