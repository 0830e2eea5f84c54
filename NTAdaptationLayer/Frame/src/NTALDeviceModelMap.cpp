/*
 * Serves the model table from a fixed constexpr array searched linearly. Names must match exactly,
 * and a code matches the first row in array order. GetTable copies the rows into owned strings.
 */
#include <NTAL/Frame/NTALDeviceModelMap.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace NTAL
{
namespace
{
struct ModelRow
{
    std::string_view modelName;
    std::int32_t modelCode;
};

// The order decides Lookup by code.
constexpr std::array<ModelRow, 14> ModelTable{{
    {"RUNA 7:2V", 6},
    {"RUNA 14:2V", 7},
    {"RUNA 33:2V", 8},
    {"RUNA 66:2V", 5},
    {"RUNA 95:2V", 4},
    {"RUNA 170:2V", 3},
    {"JORVA 3600R", 1},
    {"JORVA 5200", 2},
    {"JORVA 7400R", 1},
    {"7400 SX", 1},
    {"JORVA 2N22", 9},
    {"JORVA 6N22", 10},
    {"JORVA 9N22", 11},
    {"JORVA 4N22", 12},
}};

// The comparison is exact and case-sensitive, so "runa 7:2v" finds nothing.
ModelRow const* FindByName(std::string const& modelName)
{
    auto const found = std::find_if(ModelTable.begin(), ModelTable.end(),
                                    [&](ModelRow const& row) { return row.modelName == modelName; });
    return found != ModelTable.end() ? &*found : nullptr;
}
} // namespace

std::vector<NTALDeviceModelMap::Row> NTALDeviceModelMap::GetTable()
{
    std::vector<Row> table;
    for (auto const& row : ModelTable)
    {
        table.push_back({std::string(row.modelName), row.modelCode});
    }
    return table;
}

// The name wins over the code: Lookup(5, "JORVA 5200") returns "JORVA 5200". With an unknown name
// and code 1, the scan stops at "JORVA 3600R", the first of the three rows with code 1.
std::string NTALDeviceModelMap::Lookup(std::int32_t modelCode, std::string const& modelName)
{
    if (auto const* const row = FindByName(modelName))
    {
        return std::string(row->modelName);
    }
    auto const found = std::find_if(ModelTable.begin(), ModelTable.end(),
                                    [&](ModelRow const& row) { return row.modelCode == modelCode; });
    if (found == ModelTable.end())
    {
        // Thrown only when both the name and the code miss.
        throw NTALDeviceModelMapNotFoundException();
    }
    return std::string(found->modelName);
}

std::int32_t NTALDeviceModelMap::GetModelCode(std::string const& modelName)
{
    auto const* const row = FindByName(modelName);
    // No row has code 0, so callers can take 0 to mean an unknown name.
    return row != nullptr ? row->modelCode : 0;
}
} // namespace NTAL
