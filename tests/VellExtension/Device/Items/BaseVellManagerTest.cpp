// The manager template under the four manager interfaces.

#include <VellExtension/Items/BaseVellManager.h>

#include "TestItem.h"
#include "TestManagers.h"

#include <Testing/ItemRig.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using Answer = Fakes::FakeVellNetwork::Answer;

// One manager seen two ways, as a Vell item and as its OCA object, together with the role and
// class ID it must report.
struct ManagerCase
{
    std::shared_ptr<BaseVellItem> item;
    OCAModel::IOcaRoot const* object;
    char const* role;
    std::vector<std::uint16_t> classID;
};

template <typename Manager>
ManagerCase Make(Testing::ItemRig& rig, char const* role, std::vector<std::uint16_t> classID)
{
    auto manager = rig.AddRootItem<Manager>();
    // The OCA view is taken before the move, because moving empties manager.
    OCAModel::IOcaRoot const* object = manager.get();
    return {std::move(manager), object, role, std::move(classID)};
}

class BaseVellManagerTest : public ::testing::Test
{
protected:
    // Each call adds four new managers to the rig, so every loop starts with managers still
    // NotInitialized.
    std::vector<ManagerCase> Managers()
    {
        return {
            Make<Testing::TestDeviceManager>(rig, "Dev.DeviceManager", {1, 3, 1}),
            Make<Testing::TestFirmwareManager>(rig, "Dev.FirmwareManager", {1, 3, 3}),
            Make<Testing::TestSubscriptionManager>(rig, "Dev.SubscriptionManager", {1, 3, 4}),
            Make<Testing::TestPowerManager>(rig, "Dev.PowerManager", {1, 3, 5}),
        };
    }

    Testing::ItemRig rig;
};

TEST_F(BaseVellManagerTest, EachManagerHasItsClassAndItsRole)
{
    for (auto const& c : Managers())
    {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(c.object->GetClassID(), c.classID);
        EXPECT_EQ(c.object->GetClassVersion(), 1u);
        std::string role;
        EXPECT_EQ(c.object->GetRole(role), OCAModel::OcaStatusCode::OK);
        EXPECT_EQ(role, c.role);
        // The Vell class ID is the role string itself.
        EXPECT_EQ(c.item->GetVellClassID(), c.role);
        EXPECT_TRUE(c.item->SerializeItem().is_null());
    }
}

TEST_F(BaseVellManagerTest, ARecalledManagerWritesItsStateOnTheNextUpdate)
{
    // Unanswered, so the request sent below stays in flight until the recall.
    rig.network->SetResponder([](auto const&) { return Answer::Of(Answer::Kind::Never); });
    // Null, an array, an object and a string; the recall is expected to end the same way whatever
    // was stored.
    nlohmann::json const stored[] = {nullptr, nlohmann::json::array({1, 2}), {{"DeviceName", "Front"}}, "text"};
    for (auto const& data : stored)
    {
        SCOPED_TRACE(data.dump());
        for (auto const& c : Managers())
        {
            SCOPED_TRACE(c.role);
            ASSERT_EQ(c.item->GetScheduledTransfer(), BaseVellItem::NotInitialized);
            // An ongoing transfer, which the recall leaves behind.
            bool const sent =
                c.item->RequestDataFromPhysicalIfTransferAllowed<MSG_TestChannelRequest>(
                    0, [](MSG_TestChannelRequest&) {},
                    [](MSG_TestChannelValue const&) {});
            ASSERT_TRUE(sent);
            auto const invalidations = rig.device->Invalidations();

            // Whatever the JSON holds, the manager is marked ToPhysical, its pending request is
            // dropped, and the device is invalidated once.
            c.item->DeserializeItem(data);

            EXPECT_EQ(c.item->GetScheduledTransfer(), BaseVellItem::ToPhysical);
            EXPECT_FALSE(c.item->IsOngoingTransfer());
            EXPECT_EQ(rig.device->Invalidations() - invalidations, 1u);
        }
    }
}
} // namespace
