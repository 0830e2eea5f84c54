#pragma once

// The model names of the amplifiers (the device type IDs of the extension's
// factories) and the model codes the front end uses in a frame's "model".
// One constant table of 14 rows; its order decides the reverse lookup, where
// three names share the code 1 and the first of them wins. "RUNA 39:2V" and
// the IVRA models have no row. The table is constant data, so any thread may
// call any operation; each returns its own copy.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace NTAL
{
class NTALDeviceModelMap
{
public:
    struct Row
    {
        std::string modelName;
        std::int32_t modelCode;

        friend bool operator==(Row const&, Row const&) = default;
    };

    // Neither the name nor the code is in the table.
    class NTALDeviceModelMapNotFoundException : public std::exception
    {
    };

    NTALDeviceModelMap() = delete;

    // The rows in table order.
    static std::vector<Row> GetTable();
    // The row whose name equals `modelName` byte for byte, else the first row
    // with `modelCode`; returns its name.
    static std::string Lookup(std::int32_t modelCode, std::string const& modelName);
    // The code of `modelName`; 0 when it has no row.
    static std::int32_t GetModelCode(std::string const& modelName);
};
} // namespace NTAL
