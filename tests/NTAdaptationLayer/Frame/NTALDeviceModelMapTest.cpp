// The model names of the amplifiers and the front end's model codes, the
// names against the extension's own model table.

#include <NTAL/Frame/NTALDeviceModelMap.h>

#include <VellExtension/Models/ModelTraits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{
using NTAL::NTALDeviceModelMap;

TEST(NTALDeviceModelMapTest, TheTableHoldsItsFourteenRowsInOrder)
{
    std::vector<NTALDeviceModelMap::Row> const expected{
        {"RUNA 7:2V", 6},   {"RUNA 14:2V", 7},  {"RUNA 33:2V", 8},  {"RUNA 66:2V", 5},  {"RUNA 95:2V", 4},
        {"RUNA 170:2V", 3}, {"JORVA 3600R", 1}, {"JORVA 5200", 2},  {"JORVA 7400R", 1}, {"7400 SX", 1},
        {"JORVA 2N22", 9},  {"JORVA 6N22", 10}, {"JORVA 9N22", 11}, {"JORVA 4N22", 12},
    };
    EXPECT_EQ(NTALDeviceModelMap::GetTable(), expected);
}

// Every row names a model the extension builds with a channels block, and
// every such model has a row but the one the front end has no code for.
TEST(NTALDeviceModelMapTest, TheNamesAreTheExtensionsModelsWithChannels)
{
    std::set<std::string> named;
    for (auto const& row : NTALDeviceModelMap::GetTable())
    {
        SCOPED_TRACE(row.modelName);
        auto const model =
            std::ranges::find(VellExtension::Models(), row.modelName, &VellExtension::ModelTraits::typeID);
        ASSERT_NE(model, VellExtension::Models().end());
        EXPECT_GT(model->channels, 0);
        named.insert(row.modelName);
    }
    std::set<std::string> unnamed;
    for (auto const& model : VellExtension::Models())
    {
        if (model.channels > 0 && !named.contains(std::string(model.typeID)))
        {
            unnamed.emplace(model.typeID);
        }
    }
    EXPECT_EQ(unnamed, std::set<std::string>{"RUNA 39:2V"});
}

TEST(NTALDeviceModelMapTest, LookupPrefersTheNameThenTheFirstRowOfTheCode)
{
    struct Case
    {
        int code;
        char const* name;
        char const* expected; // null: not found
    } const cases[] = {
        {4, "JORVA 5200", "JORVA 5200"},  // the name wins over the code
        {1, "", "JORVA 3600R"},           // the first of three rows with code 1
        {1, "JORVA 9999", "JORVA 3600R"}, // a name without a row
        {1, "7400 SX", "7400 SX"},
        {12, "jorva 4n22", "JORVA 4N22"}, // names compare byte for byte
        {0, "RUNA 39:2V", nullptr},       // a model without a row
        {13, "JORVA 9999", nullptr},
        {-1, "", nullptr},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.name);
        if (c.expected != nullptr)
        {
            EXPECT_EQ(NTALDeviceModelMap::Lookup(c.code, c.name), c.expected);
        }
        else
        {
            EXPECT_THROW(NTALDeviceModelMap::Lookup(c.code, c.name),
                         NTALDeviceModelMap::NTALDeviceModelMapNotFoundException);
        }
    }
}

TEST(NTALDeviceModelMapTest, ModelCodesOfNames)
{
    struct Case
    {
        char const* name;
        int code;
    } const cases[] = {
        {"7400 SX", 1},    {"JORVA 4N22", 12}, {"RUNA 7:2V", 6}, {"jorva 4n22", 0},
        {"JORVA 4N22 ", 0}, {"", 0},           {"IVRA 31", 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NTALDeviceModelMap::GetModelCode(c.name), c.code);
    }
}
} // namespace
