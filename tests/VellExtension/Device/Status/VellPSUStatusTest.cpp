// The power supply's status block with the device's temperature item on a
// scripted amplifier: its level follows the record it finds when it runs,
// its status texts never change; and the root block that refuses a parent.

#include <VellExtension/Status/VellPSUStatus.h>

#include "StatusItemSupport.h"

#include <Testing/ItemRig.h>

#include <VellExtension/Generic/VellStringSensor.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Status/VellDeviceTemperatureDataItem.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using Testing::StatusBlockNumber;
using Testing::StatusFirstChild;
using VellExtension::VellDeviceTemperatureDataItem;
using VellExtension::VellPSUStatus;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using OCAModel::OcaSensorReadingState;


// Tests the power supply's status block on a scripted amplifier, and the root block's refusal of
// any parent. PowerSupplyRig places the temperature item on the device before the status block and
// hands it to the device as its temperature item. Readings scripts the fake network's reply,
// MonitorChange passes one monitor record to both items and pumps, and Level reads back the
// block's level and its reading state. The block's level is the temperature record already present
// when the block runs, not the reply that arrives during that pump.
struct PowerSupplyRig
{
    PowerSupplyRig()
    {
        // As the device instance does: the temperature item first.
        rig.device->AddRootItem(temperature);
        rig.device->SetTemperatureDataItem(temperature);
        rig.device->AddRootItem(status);
    }

    // The amplifier's readings: the power supply's level `level`, the
    // other bytes counting from 100.
    void Readings(std::uint8_t level)
    {
        rig.network->SetResponder([level](Request const& request) {
            auto data = Testing::CountingTemperatures(100);
            data[0] = level;
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, 331, 56, {data.begin(), data.end()}));
        });
    }

    void MonitorChange(std::uint16_t a)
    {
        auto const record = Testing::MonitorOf(a, 0);
        // The temperature item is told first, yet the fresh reply only lands during Pump. So after
        // Readings(2), one change shows the old 5 and only the next change shows 2.
        temperature->MonitorDataUpdate(record);
        status->MonitorDataUpdate(record);
        rig.Pump();
    }

    unsigned Level(OcaSensorReadingState& state) const
    {
        // The reading state comes back through `state`; the returned level is only the reading's
        // first entry.
        status->GetTempParam()->GetReadingState(state);
        return Testing::ReadingOf(*status->GetTempParam())[0];
    }

    Testing::ItemRig rig;
    std::shared_ptr<VellDeviceTemperatureDataItem> temperature =
        std::make_shared<VellDeviceTemperatureDataItem>(*rig.device);
    // The block's children take consecutive numbers from StatusFirstChild, in the order the build
    // test expects them.
    OCAModel::SequentialOcaONoGenerator numbers{StatusFirstChild};
    std::shared_ptr<VellPSUStatus> status =
        std::make_shared<VellPSUStatus>(numbers, "Dev.PSU.Status", StatusBlockNumber, 4000, *rig.device);
};

TEST(VellPSUStatus, BuildsItsLevelAfterTheStatusChildren)
{
    PowerSupplyRig psu;
    Testing::ExpectedChild const children[] = {
        {psu.status->GetStatusParam(), "Dev.PSU.Status.Status"},
        {psu.status->GetStatusReasonParam(), "Dev.PSU.Status.StatusReason"},
        {psu.status->GetTempParam(), "Dev.PSU.Status.TempLevel"},
    };
    Testing::ExpectParentManagedChildren(children, StatusFirstChild, StatusBlockNumber);
    auto const level = Testing::ReadingOf(*psu.status->GetTempParam());
    // These entries are fixed when the block is built, before any amplifier reply has been seen.
    EXPECT_EQ(level[1], 0);
    EXPECT_EQ(level[2], 3);
}

TEST(VellPSUStatus, TheLevelShowsTheRecordFoundAtTheNextMonitorChange)
{
    PowerSupplyRig psu;
    Testing::ChangeCounter changes;
    // These are the status and status-reason parameters, the block's first two children.
    changes.Subscribe(*psu.rig.device, {StatusFirstChild, StatusFirstChild + 1});
    psu.Readings(5);
    psu.rig.Pump();
    // The block ran before the reply came: the new device shows 0.
    OcaSensorReadingState state = OcaSensorReadingState::Unknown;
    EXPECT_EQ(psu.Level(state), 0U);
    EXPECT_EQ(state, OcaSensorReadingState::Valid);
    EXPECT_EQ(psu.temperature->GetData()[0], 5);

    psu.Readings(2);
    psu.MonitorChange(1);
    EXPECT_EQ(psu.Level(state), 5U);
    // A level of 5 reads OverRange, while 0 and 2 both read Valid.
    EXPECT_EQ(state, OcaSensorReadingState::OverRange);

    psu.MonitorChange(0);
    EXPECT_EQ(psu.Level(state), 2U);
    EXPECT_EQ(state, OcaSensorReadingState::Valid);

    EXPECT_EQ(changes.All(), 0U) << "the status texts never change";
    EXPECT_EQ(Testing::TextOf(psu.status->GetStatusParam()), "");
}

TEST(VellRootBlock, IsTheTopOfTheTreeAndRefusesAnyParent)
{
    Testing::ItemRig rig;
    auto const root = std::make_shared<VellExtension::VellRootBlock>(*rig.device);
    EXPECT_EQ(root->GetVellClassID(), "Dev.Root");
    EXPECT_EQ(root->GetID(), 100U);
    EXPECT_EQ(root->GetParentID(), 0U);
    // Zero, the root's own number and an unrelated number are each refused with the same
    // logic_error text.
    for (std::uint32_t const parent : {0U, 100U, 4100U})
    {
        SCOPED_TRACE(parent);
        try
        {
            root->SetParentID(parent);
            ADD_FAILURE() << "a parent was taken";
        }
        catch (std::logic_error const& error)
        {
            EXPECT_STREQ(error.what(), "Root block shall not have a parent!");
        }
    }
    VellExtension::VellBlock block("Dev.PSU", 4000, 100, *rig.device);
    // The refusal also holds when another block tries to adopt the root as a child.
    EXPECT_THROW(block.AddChild(root), std::logic_error);
}
} // namespace
