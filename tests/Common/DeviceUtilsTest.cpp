#include <Common/DeviceUtils.h>

#include <Fakes/DeviceInstance.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache;
using Common::DeviceUtils::FindObject;
using Common::DeviceUtils::FindObjectIdentificationByRole;
using Common::DeviceUtils::GetRootBlock;
using Fakes::FakeBlock;
using Fakes::FakeObject;
using Fakes::FakeDeviceInstance;
using Fakes::MakeObject;
using OCAModel::OcaObjectIdentification;

// Dev.Root (100)
//   Dev.Status (4096, block)
//     Dev.Status.Status (4097)
//     Dev.Status.StatusReason (4098)
//   Dev.PSU (4099, block)
//     Dev.PSU.Status (4100, block)
//       Dev.PSU.Status.StatusReason (4101)
//   Dev.Dup (4102)
//   Dev.Dup (4103)
class DeviceUtilsTest : public ::testing::Test
{
protected:
    DeviceUtilsTest()
    {
        root = device->Add(MakeObject<FakeBlock>(100, "Dev.Root"));
        status = device->Add(MakeObject<FakeBlock>(4096, "Dev.Status"));
        statusStatus = device->Add(MakeObject<FakeObject>(4097, "Dev.Status.Status"));
        statusReason = device->Add(MakeObject<FakeObject>(4098, "Dev.Status.StatusReason"));
        psu = device->Add(MakeObject<FakeBlock>(4099, "Dev.PSU"));
        psuStatus = device->Add(MakeObject<FakeBlock>(4100, "Dev.PSU.Status"));
        psuReason = device->Add(MakeObject<FakeObject>(4101, "Dev.PSU.Status.StatusReason"));
        dupFirst = device->Add(MakeObject<FakeObject>(4102, "Dev.Dup"));
        dupSecond = device->Add(MakeObject<FakeObject>(4103, "Dev.Dup"));
        root->Add(*status);
        root->Add(*psu);
        root->Add(*dupFirst);
        root->Add(*dupSecond);
        status->Add(*statusStatus);
        status->Add(*statusReason);
        psu->Add(*psuStatus);
        psuStatus->Add(*psuReason);
    }

    static OcaObjectIdentification IdOf(OCAModel::IOcaRoot const& object)
    {
        return {object.GetClassID(), object.GetClassVersion(), object.GetObjectNumber()};
    }

    std::shared_ptr<FakeDeviceInstance> device = std::make_shared<FakeDeviceInstance>();
    std::shared_ptr<FakeBlock> root, status, psu, psuStatus;
    std::shared_ptr<FakeObject> statusStatus, statusReason, psuReason, dupFirst, dupSecond;
};

TEST_F(DeviceUtilsTest, FindObjectReturnsTheLiveObjectAndEmptyForAGoneOne)
{
    EXPECT_EQ(FindObject(*device, IdOf(*statusStatus)).lock(), statusStatus);
    // The lookup goes by number: an empty class identification finds it too.
    EXPECT_EQ(FindObject(*device, OcaObjectIdentification({}, 1, 4097)).lock(), statusStatus);

    device->Release(4097);
    statusStatus.reset();
    EXPECT_TRUE(FindObject(*device, OcaObjectIdentification({}, 1, 4097)).expired());
    EXPECT_THROW(FindObject(*device, OcaObjectIdentification({}, 1, 9999)), OCAModel::IOcaDevice::ObjectNotFoundException);
}

TEST_F(DeviceUtilsTest, RootBlockIsObject100WhenItIsABlock)
{
    EXPECT_EQ(GetRootBlock(*device).lock(), root);
    EXPECT_EQ(Common::DeviceUtils::RootBlockIdentification(), OcaObjectIdentification({1, 1, 3}, 1, 100));

    // Object 100 that is not a block: no root block, and an empty cache.
    device->Add(MakeObject<FakeObject>(100, "Dev.Root"));
    EXPECT_TRUE(GetRootBlock(*device).expired());
    EXPECT_TRUE(CreateRoleToOcaObjectIDLookupCache(device)->GetEntries().empty());

    // No object 100 at all: the lookup's exception passes through.
    device->Forget(100);
    EXPECT_THROW(GetRootBlock(*device), OCAModel::IOcaDevice::ObjectNotFoundException);
    EXPECT_THROW(CreateRoleToOcaObjectIDLookupCache(device), OCAModel::IOcaDevice::ObjectNotFoundException);
}

TEST_F(DeviceUtilsTest, RoleSearchMatchesTheEndOfRolePathsDepthFirst)
{
    struct Case
    {
        char const* text;
        std::uint32_t expected; // 0: not found
    };
    Case const cases[] = {
        {".Status.StatusReason", 4098}, // nested, and met before the deeper PSU one
        {"PSU.Status.StatusReason", 4101},
        {"Dev.PSU.Status", 4100},      // an equal role path matches
        {"Status", 4096},              // a block matches before its members
        {"Dev.Dup", 4102},             // the first of two
        {"Dev.Status.Status", 4097},
        {"Status.Status", 4097},
        {"Dev", 0},                    // occurs only at the start or in the middle
        {"Status.Stat", 0},            // only in the middle
        {"Dev.Root", 0},               // the searched block itself is not tested
        {"", 4096},                    // empty text matches the first member
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto const found = FindObjectIdentificationByRole(device, root, c.text);
        EXPECT_EQ(found.ONo, c.expected);
        if (c.expected == 0)
        {
            EXPECT_EQ(found, OcaObjectIdentification());
            EXPECT_TRUE(found.ClassIdentification.ClassID.empty());
            EXPECT_EQ(found.ClassIdentification.ClassVersion, 0);
        }
    }
    // Searching below a nested block only sees its members.
    EXPECT_EQ(FindObjectIdentificationByRole(device, psu, ".StatusReason").ONo, 4101u);
    EXPECT_THROW(FindObjectIdentificationByRole(nullptr, root, "x"), std::invalid_argument);
}

TEST_F(DeviceUtilsTest, RoleSearchReturnsTheIdentificationAsTheBlockListedIt)
{
    // The block lists the member with a class of its own choosing.
    status->members.value[1] = OcaObjectIdentification({1, 1, 9}, 3, 4098);
    EXPECT_EQ(FindObjectIdentificationByRole(device, root, ".StatusReason"), OcaObjectIdentification({1, 1, 9}, 3, 4098));
}

TEST_F(DeviceUtilsTest, RoleSearchSkipsGoneMembersAndPassesLookupFailuresOn)
{
    device->Release(4098);
    statusReason.reset();
    EXPECT_EQ(FindObjectIdentificationByRole(device, root, ".StatusReason").ONo, 4101u);

    device->Forget(4099);
    EXPECT_THROW(FindObjectIdentificationByRole(device, root, ".StatusReason"),
                 OCAModel::IOcaDevice::ObjectNotFoundException);
}

TEST_F(DeviceUtilsTest, CacheMapsEveryRolePathBelowTheRootOnce)
{
    auto const cache = CreateRoleToOcaObjectIDLookupCache(device);
    std::vector<std::string> paths;
    for (auto const& [path, object] : cache->GetEntries())
    {
        paths.push_back(path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"Dev.Dup", "Dev.PSU", "Dev.PSU.Status", "Dev.PSU.Status.StatusReason",
                                               "Dev.Status", "Dev.Status.Status", "Dev.Status.StatusReason"}));
    EXPECT_EQ(cache->Find("Dev.Status.Status").lock(), statusStatus);
    EXPECT_EQ(cache->Find("Dev.PSU.Status.StatusReason").lock(), psuReason);
    EXPECT_EQ(cache->Find("Dev.Dup").lock(), dupFirst);
    EXPECT_TRUE(cache->Find("Dev.Root").expired());
    EXPECT_TRUE(cache->Find("Dev.Status.").expired());
    EXPECT_TRUE(cache->Find("").expired());
}

TEST_F(DeviceUtilsTest, CacheKeepsTheFirstObjectMetDepthFirst)
{
    // A nested object met before a later top-level one of the same path.
    auto const nested = device->Add(MakeObject<FakeObject>(4200, "Dev.Dup"));
    status->Add(*nested);
    auto const cache = CreateRoleToOcaObjectIDLookupCache(device);
    EXPECT_EQ(cache->Find("Dev.Dup").lock(), nested);
}

TEST_F(DeviceUtilsTest, CacheHoldsItsObjectsWeaklyAndSkipsGoneOnes)
{
    device->Release(4096);
    status.reset();
    auto const cache = CreateRoleToOcaObjectIDLookupCache(device);
    // The gone block and so its members are missing; the rest is there.
    EXPECT_TRUE(cache->Find("Dev.Status").expired());
    EXPECT_TRUE(cache->Find("Dev.Status.Status").expired());
    EXPECT_EQ(cache->Find("Dev.PSU").lock(), psu);

    // Entries do not keep their objects alive.
    device->Release(4099);
    psu.reset();
    EXPECT_TRUE(cache->Find("Dev.PSU").expired());
    EXPECT_EQ(cache->GetEntries().count("Dev.PSU"), 1u);
}

TEST_F(DeviceUtilsTest, ABlockListingItsAncestorIsWalkedOnce)
{
    psuStatus->Add(*root);
    EXPECT_EQ(FindObjectIdentificationByRole(device, root, "NoSuchRole"), OcaObjectIdentification());
    auto const cache = CreateRoleToOcaObjectIDLookupCache(device);
    // The root block is entered as a member of its descendant, nothing more.
    EXPECT_EQ(cache->GetEntries().size(), 8u);
    EXPECT_EQ(cache->Find("Dev.Root").lock(), root);
}
} // namespace
