#include <VellExtension/Models/ModelTraits.h>

#include <algorithm>

namespace VellExtension
{
namespace
{
using Family = ModelFamily;
using Fuse = FuseKind;
using Firmware = FirmwareFamily;

constexpr bool Bridging = true;
constexpr bool QRM = true;
constexpr bool Ohmwatch = true;
constexpr bool SPISlot = true;
constexpr bool TemperatureItem = true;
constexpr bool FullOnly = true;

// One row per product type; the columns as ModelTraits lists them: product
// ID, type ID, family, channels, fuse, temperature item, bridging, QRM,
// Ohmwatch, SPI slot, firmware family, full feature set only.
constexpr ModelTraits Rows[] = {
    {20, "JORVA 9N22",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, Bridging, QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {19, "JORVA 6N22",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, Bridging, QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {24, "JORVA 4N22",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, Bridging, QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {28, "JORVA 2N22",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, false,    QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {23, "RUNA 170:2V",     Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, Bridging, QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {22, "RUNA 95:2V",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, Bridging, QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {21, "RUNA 66:2V",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, Bridging, QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {29, "RUNA 39:2V",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, false,    QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {27, "RUNA 33:2V",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, false,    QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {26, "RUNA 14:2V",      Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, false,    QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {25, "RUNA 7:2V",       Family::HX5R,       4, Fuse::HX5R,        TemperatureItem, false,    QRM,   Ohmwatch, SPISlot, Firmware::Standard, false},
    {4,  "JORVA 3600R",     Family::HX3R,       4, Fuse::None,        TemperatureItem, Bridging, false, false,    SPISlot, Firmware::Standard, false},
    {6,  "JORVA 5200",      Family::HX3R,       2, Fuse::None,        TemperatureItem, Bridging, false, false,    SPISlot, Firmware::Standard, false},
    {9,  "JORVA 7400R",     Family::HX3R,       4, Fuse::Jorva7400R,  TemperatureItem, Bridging, false, false,    SPISlot, Firmware::Standard, false},
    {14, "7400 SX",         Family::HX3R,       4, Fuse::Jorva7400R,  TemperatureItem, false,    false, false,    SPISlot, Firmware::Standard, false},
    {10, "IVRA 31",         Family::IvraBrisa,  0, Fuse::None,        false,           false,    false, false,    false,   Firmware::Standard, FullOnly},
    {12, "IVRA 57",         Family::IvraBrisa,  0, Fuse::None,        false,           false,    false, false,    false,   Firmware::Standard, FullOnly},
    {11, "IVRA 31 FENNA",   Family::IvraFenna,  0, Fuse::None,        TemperatureItem, false,    false, false,    false,   Firmware::Standard, FullOnly},
    {13, "IVRA 57 FENNA",   Family::IvraFenna,  0, Fuse::None,        TemperatureItem, false,    false, false,    false,   Firmware::Standard, FullOnly},
    {16, "",                Family::MY8,        0, Fuse::None,        false,           false,    false, false,    false,   Firmware::MY8,      false},
    {17, "",                Family::MY8,        0, Fuse::None,        false,           false,    false, false,    false,   Firmware::MY8,      false},
    {18, "",                Family::MY8,        0, Fuse::None,        false,           false,    false, false,    false,   Firmware::MY8,      false},
};

constexpr bool ProductTypesAreUnique()
{
    for (auto const& row : Rows)
    {
        if (std::ranges::count(Rows, row.productID, &ModelTraits::productID) != 1)
        {
            return false;
        }
    }
    return true;
}
static_assert(ProductTypesAreUnique());

// Only the factories' rows name a type, and they come first.
constexpr bool FactoriesFirst()
{
    auto const firstWithout = std::ranges::find_if(Rows, [](auto const& row) { return row.typeID.empty(); });
    return std::all_of(firstWithout, std::end(Rows), [](auto const& row) { return row.typeID.empty(); });
}
static_assert(FactoriesFirst());
} // namespace

std::span<ModelTraits const> Models()
{
    return Rows;
}

ModelTraits const* FindModel(int productID)
{
    auto const found = std::ranges::find(Rows, productID, &ModelTraits::productID);
    return found == std::end(Rows) ? nullptr : &*found;
}
} // namespace VellExtension
