// Reply callbacks on the fake's reply thread racing the item's updates and
// schedulings on the test's thread (the update worker): whatever the
// interleaving, every transfer ends and the item settles. Run under
// ThreadSanitizer as well.

#include <VellExtension/Items/BaseVellItem.h>

#include "TestItem.h"

#include <Testing/ItemRig.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
using VellExtension::BaseVellItem;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;

TEST(ItemTransferRace, RepliesRacingUpdatesAndSchedulingLeaveNoTransferBehind)
{
    constexpr int Rounds = 3000;
    Testing::ItemRig rig;
    auto const item = rig.AddRootItem<Testing::TestItem>();
    rig.network->SetResponder([](Request const& request) {
        if (Testing::TypeOf(request) == Testing::ValueType)
        {
            return Answer::With(Fakes::FakeVellNetwork::AckTo(request, VellExtension::AckAccepted));
        }
        return Answer::With(Testing::ValueReplyTo(request, 2, 1.0f));
    });
    // Two reads side by side, so that a reply can land between them.
    item->fromPhysical = [](Testing::TestItem& self) { return self.ReadValue(0) && self.ReadValue(1); };

    for (int round = 0; round < Rounds; ++round)
    {
        switch (round % 5)
        {
        case 0:
            item->ScheduleTransferFromPhysical();
            break;
        case 1:
            item->ScheduleTransferToPhysical();
            break;
        case 2:
            item->DeserializeItem(nlohmann::json());
            break;
        default:
            break;
        }
        rig.device->Update();
    }
    rig.Pump();

    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_FALSE(item->IsOngoingTransfer());
    EXPECT_GT(rig.device->Successes(Testing::TestObjectNumber), 0u);
    EXPECT_EQ(rig.device->Failures(Testing::TestObjectNumber), 0u);
    for (auto const& line : rig.log.Lines())
    {
        EXPECT_GT(line.severity, Common::Warning) << line.text;
    }
}
} // namespace
