/*
 * Holds the constant table of amplifier models, one row per product type, and finds a row by
 * product ID. Compile-time checks reject duplicate product IDs and any named row after an unnamed
 * one, so Models yields the factory rows first. FindModel returns a pointer into the static table,
 * or null for a product type it does not list.
 */
#include <VellExtension/Models/ModelTraits.h>

#include <algorithm>

namespace VellExtension
{
namespace
{
using F = ModelFamily;
using Fuse = FuseKind;
using FW = FirmwareFamily;

// Named flags make each row readable by column; No stands for false in any boolean column.
constexpr bool Temp = true;   // a temperature data item
constexpr bool Bridge = true; // bridging
constexpr bool QRM = true;
constexpr bool Ohm = true;    // Ohmwatch
constexpr bool SPI = true;    // an SPI slot
constexpr bool Full = true;   // the full feature set only
constexpr bool No = false;

// One row per product type; the columns as ModelTraits lists them: product
// ID, type ID, family, channels, fuse, temperature item, bridging, QRM,
// Ohmwatch, SPI slot, firmware family, full feature set only.
constexpr ModelTraits Rows[] = {
    {20, "JORVA 9N22",    F::HX5R,      4, Fuse::HX5R,       Temp, Bridge, QRM, Ohm, SPI, FW::Standard, No},
    {19, "JORVA 6N22",    F::HX5R,      4, Fuse::HX5R,       Temp, Bridge, QRM, Ohm, SPI, FW::Standard, No},
    {24, "JORVA 4N22",    F::HX5R,      4, Fuse::HX5R,       Temp, Bridge, QRM, Ohm, SPI, FW::Standard, No},
    {28, "JORVA 2N22",    F::HX5R,      4, Fuse::HX5R,       Temp, No,     QRM, Ohm, SPI, FW::Standard, No},
    {23, "RUNA 170:2V",   F::HX5R,      4, Fuse::HX5R,       Temp, Bridge, QRM, Ohm, SPI, FW::Standard, No},
    {22, "RUNA 95:2V",    F::HX5R,      4, Fuse::HX5R,       Temp, Bridge, QRM, Ohm, SPI, FW::Standard, No},
    {21, "RUNA 66:2V",    F::HX5R,      4, Fuse::HX5R,       Temp, Bridge, QRM, Ohm, SPI, FW::Standard, No},
    {29, "RUNA 39:2V",    F::HX5R,      4, Fuse::HX5R,       Temp, No,     QRM, Ohm, SPI, FW::Standard, No},
    {27, "RUNA 33:2V",    F::HX5R,      4, Fuse::HX5R,       Temp, No,     QRM, Ohm, SPI, FW::Standard, No},
    {26, "RUNA 14:2V",    F::HX5R,      4, Fuse::HX5R,       Temp, No,     QRM, Ohm, SPI, FW::Standard, No},
    {25, "RUNA 7:2V",     F::HX5R,      4, Fuse::HX5R,       Temp, No,     QRM, Ohm, SPI, FW::Standard, No},
    {4,  "JORVA 3600R",   F::HX3R,      4, Fuse::None,       Temp, Bridge, No,  No,  SPI, FW::Standard, No},
    {6,  "JORVA 5200",    F::HX3R,      2, Fuse::None,       Temp, Bridge, No,  No,  SPI, FW::Standard, No},
    {9,  "JORVA 7400R",   F::HX3R,      4, Fuse::Jorva7400R, Temp, Bridge, No,  No,  SPI, FW::Standard, No},
    {14, "7400 SX",       F::HX3R,      4, Fuse::Jorva7400R, Temp, No,     No,  No,  SPI, FW::Standard, No},
    {10, "IVRA 31",       F::IvraBrisa, 0, Fuse::None,       No,   No,     No,  No,  No,  FW::Standard, Full},
    {12, "IVRA 57",       F::IvraBrisa, 0, Fuse::None,       No,   No,     No,  No,  No,  FW::Standard, Full},
    {11, "IVRA 31 FENNA", F::IvraFenna, 0, Fuse::None,       Temp, No,     No,  No,  No,  FW::Standard, Full},
    {13, "IVRA 57 FENNA", F::IvraFenna, 0, Fuse::None,       Temp, No,     No,  No,  No,  FW::Standard, Full},
    {16, "",              F::MY8,       0, Fuse::None,       No,   No,     No,  No,  No,  FW::MY8,      No},
    {17, "",              F::MY8,       0, Fuse::None,       No,   No,     No,  No,  No,  FW::MY8,      No},
    {18, "",              F::MY8,       0, Fuse::None,       No,   No,     No,  No,  No,  FW::MY8,      No},
};

// Counts each row's product ID across the whole table, quadratic but run only at compile time; a
// duplicate makes the static_assert fail the build.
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
    // firstWithout is the first row with an empty type ID, or the end when every row has one.
    auto const firstWithout = std::ranges::find_if(Rows, [](auto const& row) { return row.typeID.empty(); });
    // Every row from there on must be unnamed too; a named row placed after product 16's row would
    // fail the build.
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
    // A linear search: 14 yields the "7400 SX" row, while 15, which no row has, yields null.
    auto const found = std::ranges::find(Rows, productID, &ModelTraits::productID);
    // The pointer addresses static storage, so it stays valid for the program's lifetime.
    return found == std::end(Rows) ? nullptr : &*found;
}
} // namespace VellExtension
