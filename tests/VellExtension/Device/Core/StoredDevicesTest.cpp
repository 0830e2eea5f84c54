// The check of a project's device data blobs finds exactly what the
// extension's recall of those blobs (Initialize) meets, before anything is
// made: for each case of the table, the check and Initialize on the server's
// real device layer, with the extension's own factories, fail with the same
// text or both pass, and the check asked nothing of the host.

#include <VellExtension/Core/StoredDevices.h>

#include "ManagerFixture.h"

#include <VellExtension/Core/VellManager.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>

#include <Common/ExtensionException.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Blob = std::vector<std::uint8_t>;
using Testing::Bytes;
using VellExtension::VellStoreRecallData;
using VellExtension::VellStoreRecallUtil;

Blob Stored(std::uint64_t frameID, std::string const& typeID, std::string const& data,
            std::int32_t format = VellStoreRecallData::DefaultJSON)
{
    return VellStoreRecallUtil::DataToBlob(
        VellStoreRecallData{format, frameID, std::to_string(frameID), typeID, Bytes(data)});
}

// The text of what the call threw; empty when it threw nothing.
std::string FailureOf(std::function<void()> const& call)
{
    try
    {
        call();
    }
    catch (std::exception const& error)
    {
        return error.what();
    }
    return "";
}

struct Case
{
    char const* name;
    std::vector<Blob> blobs;
    // Empty: both pass; else the start of the text both fail with.
    std::string failure;
};

class StoredDevicesTest : public Testing::ManagerFixture, public ::testing::WithParamInterface<Case>
{
};

TEST_P(StoredDevicesTest, TheCheckFindsWhatTheRecallMeets)
{
    ownTypes = {"JORVA 9N22", "RUNA 7:2V"};
    MakeManager();
    auto const& c = GetParam();

    auto const checked = FailureOf([&] { manager->CheckDeviceData(c.blobs); });
    EXPECT_TRUE(host.Calls().empty());
    auto const recalled = FailureOf([&] { manager->Initialize(host, c.blobs); });

    EXPECT_EQ(checked, recalled);
    EXPECT_TRUE(checked.starts_with(c.failure)) << checked;
    EXPECT_EQ(checked.empty(), c.failure.empty()) << checked;
    layer.layer->Dispose();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredDevicesTest,
    ::testing::Values(
        Case{"TwoModels", {Stored(10, "JORVA 9N22", "[]"), Stored(12, "RUNA 7:2V", "[]")}, ""},
        Case{"NoDevices", {}, ""},
        Case{"AModelWithoutAFactoryIsLeftOut", {Stored(10, "JORVA 9N22", "[]"), Stored(14, "MODEL 0", "[{")}, ""},
        Case{"NoTypeID", {Stored(10, "JORVA 9N22", "[]"), Stored(12, "", "[]")},
             "Missing Vell device type id in device data blob"},
        Case{"ShorterThanItsLength", {Stored(10, "JORVA 9N22", "[]"), {1, 2, 3}}, "Corrupt recall blob"},
        Case{"HeaderEndsBeforeItBegins", {{2, 0, 0, 0}}, "Device data blob header ends before it begins"},
        Case{"DataSize",
             {[] {
                 auto blob = Stored(10, "JORVA 9N22", "[]");
                 blob.push_back(' ');
                 return blob;
             }()},
             "Config data size mismatch in recall blob"},
        Case{"DataNotJSON", {Stored(10, "RUNA 7:2V", "[{")}, "[json.exception.parse_error.101]"},
        Case{"AnItemThatIsNoObject", {Stored(10, "JORVA 9N22", "[7]")}, "[json.exception.type_error."},
        Case{"AClassIDThatIsNoText", {Stored(10, "JORVA 9N22", R"([{"ClassID":7}])")},
             "[json.exception.type_error.302]"},
        Case{"ChildrenThatAreNoList", {Stored(10, "JORVA 9N22", R"([{"ClassID":"Dev.Root","Data":{"Children":7}}])")},
             "[json.exception.type_error."},
        Case{"ALegacyRecordThatIsNoObject",
             {Stored(10, "JORVA 9N22", "[1]", VellStoreRecallData::NeskLegacyJSON)},
             "Malformed device blob, expected Nesk legacy format."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(StoredDevices, ABlobWithoutATypeIDIsNoDeviceOfAnyModel)
{
    try
    {
        VellExtension::ReadStoredDevice(Stored(10, "", "[]"));
        FAIL() << "read";
    }
    catch (Common::ExtensionException const& error)
    {
        EXPECT_EQ(error.message, "Missing Vell device type id in device data blob");
    }
    EXPECT_EQ(VellExtension::ReadStoredDevice(Stored(10, "JORVA 9N22", "[]")).typeID, "JORVA 9N22");
}
} // namespace
