// The model table against the Python fake amplifier's product rows, written
// on their own: every product the fake plays has the same channels, bridging,
// power management, load monitoring, SPI slot, family, current limiter and
// ARM version marker here, and every row here is one the fake plays.

#include <VellExtension/Models/ModelTraits.h>

#include "FakeCatalogue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace
{
using namespace VellExtension;
using Testing::FakeCatalogue;

// The fake's row of a product type, its defaults filled in.
nlohmann::json FakeProduct(int productID)
{
    nlohmann::json product;
    for (auto const& row : FakeCatalogue().at("products"))
    {
        if (row.at("type").is_null())
        {
            product = row;
        }
    }
    for (auto const& row : FakeCatalogue().at("products"))
    {
        if (row.at("type") == productID)
        {
            product.update(row);
            return product;
        }
    }
    return nullptr;
}

char const* FamilyName(ModelFamily family)
{
    switch (family)
    {
    case ModelFamily::IvraBrisa:
        return "IvraBrisa";
    case ModelFamily::IvraFenna:
        return "IvraFenna";
    case ModelFamily::HX3R:
        return "HX3R";
    case ModelFamily::HX5R:
        return "HX5R";
    case ModelFamily::MY8:
        return "MY8";
    }
    return "?";
}

nlohmann::json FuseName(FuseKind fuse)
{
    switch (fuse)
    {
    case FuseKind::None:
        return nullptr;
    case FuseKind::Jorva7400R:
        return "7400R";
    case FuseKind::HX5R:
        return "HX5R";
    }
    return "?";
}

TEST(ModelTraits, EveryRowAgreesWithTheFakeAmplifiersProduct)
{
    for (auto const& model : Models())
    {
        SCOPED_TRACE(model.productID);
        auto const product = FakeProduct(model.productID);
        ASSERT_FALSE(product.is_null());
        if (!model.typeID.empty())
        {
            EXPECT_EQ(product.at("model"), std::string(model.typeID));
        }
        EXPECT_EQ(product.at("family"), FamilyName(model.family));
        // The fake gives the families without a channels block its default.
        if (model.family == ModelFamily::HX3R || model.family == ModelFamily::HX5R)
        {
            EXPECT_EQ(product.at("channels"), model.channels);
        }
        else
        {
            EXPECT_EQ(model.channels, 0);
        }
        EXPECT_EQ(product.at("bridge"), model.bridging);
        EXPECT_EQ(product.at("qrm"), model.qrm);
        EXPECT_EQ(product.at("ohmwatch"), model.ohmwatch);
        EXPECT_EQ(product.at("spi_slot"), model.spiSlot);
        EXPECT_EQ(product.at("fusar"), FuseName(model.fuse));
        EXPECT_EQ(product.at("arm_marker") == "my8", model.firmware == FirmwareFamily::MY8);
    }
}

TEST(ModelTraits, EveryProductOfTheFakeAmplifierHasARow)
{
    for (auto const& product : FakeCatalogue().at("products"))
    {
        if (product.at("type").is_null())
        {
            continue;
        }
        auto const productID = product.at("type").get<int>();
        SCOPED_TRACE(productID);
        auto const* const model = FindModel(productID);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->productID, productID);
    }
    EXPECT_EQ(FindModel(0), nullptr);
    EXPECT_EQ(FindModel(-1), nullptr);
    EXPECT_EQ(FindModel(30), nullptr);
}
} // namespace
