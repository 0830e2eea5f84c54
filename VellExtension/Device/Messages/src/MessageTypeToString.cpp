#include <VellExtension/Messages/MessageTypeToString.h>

#include <map>
#include <string_view>

namespace VellExtension
{
namespace
{
struct MessageTypeName
{
    std::uint16_t type;
    std::string_view name;
};

// The named message types. Most codes of the catalogue have no row and are
// named by the fallback (367 and 377 among them).
constexpr MessageTypeName MessageTypeNames[] = {
    {2, "Ack"},
    {251, "GetDravikFuseData"},
    {261, "GetDravikFuseLimited"},
    {330, "GetAmpTempReadings"},
    {331, "SetAmpTempReadings"},
    {332, "GetAmpChGain"},
    {333, "SetAmpChGain"},
    {334, "GetAmpChAttenuation"},
    {335, "SetAmpChAttenuation"},
    {336, "GetAmpChMute"},
    {337, "SetAmpChMute"},
    {338, "GetAmpChPKLMThreshold"},
    {339, "SetAmpChPKLMThreshold"},
    {340, "GetAmpChPKLMProfile"},
    {341, "SetAmpChPKLMProfile"},
    {342, "GetAmpChBridged"},
    {343, "SetAmpChBridged"},
    {344, "GetAmpChPKLMActualThreshold"},
    {345, "SetAmpChPKLMActualThreshold"},
    {346, "GetAmpChPKLMActualProfile"},
    {347, "SetAmpChPKLMActualProfile"},
    {348, "GetAmpChModuleName"},
    {349, "SetAmpChModuleName"},
    {350, "GetAmpChDspOutChName"},
    {351, "SetAmpChDspOutChName"},
    {352, "GetQRMMode"},
    {353, "SetQRMMode"},
    {354, "GetQRMEnabled"},
    {355, "SetQRMEnabled"},
    {356, "GetQRMCapability"},
    {357, "SetQRMCapability"},
    {358, "GetQRMChCrestFactor"},
    {359, "SetQRMChCrestFactor"},
    {360, "GetQRMChProtected"},
    {361, "SetQRMChProtected"},
    {362, "GetQRMChVPLThreshold"},
    {363, "SetQRMChVPLThreshold"},
    {364, "GetQRMChNominalLoad"},
    {365, "SetQRMChNominalLoad"},
    {366, "StartLoadMonCalibration"},
    {368, "GetLoadMonCalibrationResult"},
    {369, "SetLoadMonCalibrationResult"},
    {370, "GetLoadMonCalibrationStatus"},
    {371, "SetLoadMonCalibrationStatus"},
    {372, "GetLoadMonReadings"},
    {373, "SetLoadMonReadings"},
    {374, "GetLoadMonChannelParams"},
    {375, "SetLoadMonChannelParams"},
    {376, "StartImpedanceSweep"},
    {378, "GetImpedanceSweepStatus"},
    {379, "SetImpedanceSweepStatus"},
    {380, "GetImpedanceSweepResult"},
    {381, "SetImpedanceSweepResult"},
    {382, "GetStrenkDeviceConfig"},
    {383, "StrenkDeviceConfig"},
    {1100, "SetPUParam"},
    {1102, "GetPUParam"},
};
static_assert(std::size(MessageTypeNames) == 57);

std::map<std::uint16_t, std::string> const& Table()
{
    // Built on first use, which is before any caller can look a name up.
    static std::map<std::uint16_t, std::string> const table = [] {
        std::map<std::uint16_t, std::string> names;
        for (auto const& row : MessageTypeNames)
        {
            names.emplace(row.type, std::string(row.name));
        }
        return names;
    }();
    return table;
}

// Built while the library loads, so no caller ever waits for the first use.
[[maybe_unused]] auto const& loadedTable = Table();
} // namespace

std::string MessageTypeToString::Map(std::uint16_t type)
{
    auto const& table = Table();
    if (auto const found = table.find(type); found != table.end())
    {
        return found->second;
    }
    return "Type " + std::to_string(type);
}
} // namespace VellExtension
