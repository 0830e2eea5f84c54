// The float actuator: range checks of client sets, the events and writes they
// cause, the stored form and its recall (NaN included), and the comparison
// with the item's own relative tolerance.

#include <VellExtension/Generic/VellFloat32Actuator.h>

#include "GenericItemFixture.h"

#include <Testing/LogCapture.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{
using VellExtension::ApproximatelyEqual;
using VellExtension::BaseVellItem;
using VellExtension::VellFloat32Actuator;
using VellExtension::VellNumericalActuator;
namespace Status = OCAModel::OcaStatusCode;

constexpr float FloatNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();

class VellFloat32ActuatorTest : public Testing::GenericItemTest
{
protected:
    // Make builds a float actuator on the fixture's emitter, owner and device with a default range
    // of 0 to 120; tests that pass their own range check that the range given here, not a recalled
    // one, governs later sets.
    std::shared_ptr<VellFloat32Actuator> Make(float setting, float min = 0.0F, float max = 120.0F)
    {
        return std::make_shared<VellFloat32Actuator>("Ch1.PLM.Voltage", Emitter, Owner, device, setting, min, max);
    }
};

TEST_F(VellFloat32ActuatorTest, SetSettingAcceptsOnlyTheRangeAndAlwaysWritesWhatItAccepts)
{
    // All cases run in order against this one actuator, so each stored value is what the earlier
    // accepted cases left: after 120 and then 0, setting 0 again is the no-change case.
    auto const actuator = Make(0.0F);
    struct Case
    {
        char const* name;
        float value;
        OCAModel::OcaStatus status;
        std::size_t events;
        float stored;
    };
    // 120.0001F is still above 120 as a float, and NaN and infinity are refused like any
    // out-of-range value, so the stored setting stays at 0 for every refused case.
    Case const cases[] = {
        {"the maximum", 120.0F, Status::OK, 1, 120.0F},
        {"the minimum", 0.0F, Status::OK, 1, 0.0F},
        {"the current value", 0.0F, Status::OK, 0, 0.0F},
        {"just above", 120.0001F, Status::ParameterOutOfRange, 0, 0.0F},
        {"below", -0.5F, Status::ParameterOutOfRange, 0, 0.0F},
        {"NaN", FloatNaN, Status::ParameterOutOfRange, 0, 0.0F},
        {"infinity", Infinity, Status::ParameterOutOfRange, 0, 0.0F},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing the captured events and the scheduled transfer before each case makes the event
        // count and the transfer belong to that case alone.
        handler->Clear();
        actuator->ClearScheduledTransfer();
        EXPECT_EQ(actuator->SetSetting(c.value), c.status);
        EXPECT_EQ(Changes().size(), c.events);
        // An accepted set schedules a write to the physical side even when the value is unchanged
        // and no event is published; a refused set leaves the schedule at None.
        EXPECT_EQ(actuator->GetScheduledTransfer(),
                  c.status == Status::OK ? BaseVellItem::ToPhysical : BaseVellItem::None);
        // The -1 sentinels show that GetSetting writes all three outputs.
        float setting = -1.0F;
        float min = -1.0F;
        float max = -1.0F;
        EXPECT_EQ(actuator->GetSetting(setting, min, max), Status::OK);
        EXPECT_EQ(setting, c.stored);
        EXPECT_EQ(min, 0.0F);
        EXPECT_EQ(max, 120.0F);
    }
}

// SetSettingProperty takes a device-side value: it publishes one event, schedules no write and
// skips the range check, so 500 is stored outside 0 to 120, while a client's SetSetting of the
// same 500 is still refused.
TEST_F(VellFloat32ActuatorTest, TheDeviceSideSetterNeitherChecksNorWrites)
{
    auto const actuator = Make(10.0F);
    actuator->ClearScheduledTransfer();
    actuator->SetSettingProperty(500.0F);
    EXPECT_EQ(Changes().size(), 1u);
    EXPECT_EQ(actuator->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_EQ(actuator->SetSetting(500.0F), Status::ParameterOutOfRange);
}

// Each pair is checked in both orders to show the comparison is symmetric.
TEST(ApproximatelyEqualTest, IsRelativeToTheLargerMagnitude)
{
    struct Case
    {
        float a;
        float b;
        float tolerance;
        bool equal;
    };
    // Example: 100 against 100.1 differs by about 0.1, under 0.001 of the larger magnitude (about
    // 0.1001), so equal; 100.2 differs by 0.2, over 0.1002. 1e-30 is not near 0 because the bound
    // shrinks with the magnitude, and NaN and infinity never compare equal, even to themselves.
    Case const cases[] = {
        {100.0F, 100.05F, 0.001F, true}, {100.0F, 100.1F, 0.001F, true},  {100.0F, 100.2F, 0.001F, false},
        {0.0F, 0.0F, 0.001F, true},      {0.0F, -0.0F, 0.0F, true},       {0.0F, 1e-30F, 0.001F, false},
        {-100.0F, 100.0F, 0.001F, false}, {100.0F, 105.0F, 0.1F, true},  {FloatNaN, FloatNaN, 0.001F, false},
        {Infinity, Infinity, 0.001F, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.a) + " ~ " + std::to_string(c.b) + " within " + std::to_string(c.tolerance));
        EXPECT_EQ(ApproximatelyEqual(c.a, c.b, c.tolerance), c.equal);
        EXPECT_EQ(ApproximatelyEqual(c.b, c.a, c.tolerance), c.equal);
    }
}

// Equals uses the tolerance of the item it is called on: once first has 0.1, it accepts 105, but
// far, with its own tolerance, still rejects first.
TEST_F(VellFloat32ActuatorTest, EqualsUsesTheToleranceOfTheItemAskedOnly)
{
    auto const first = Make(100.0F);
    auto const close = Make(100.05F);
    auto const far = Make(105.0F);
    auto const otherRange = Make(100.0F, 0.0F, 121.0F);
    EXPECT_TRUE(first->Equals(*close));
    EXPECT_FALSE(first->Equals(*Make(100.2F)));
    // otherRange differs only in its maximum, so the range takes part in the comparison.
    EXPECT_FALSE(first->Equals(*otherRange));
    EXPECT_FALSE(first->Equals(*far));
    first->SetTolerance(0.1F);
    EXPECT_TRUE(first->Equals(*far));
    EXPECT_FALSE(far->Equals(*first));
    // Another label is another item, however close the setting.
    close->SetLabel("Other");
    EXPECT_FALSE(first->Equals(*close));
}

// The base numerical actuator has no tolerance, so 100 and 100.05 differ, yet it equals a float
// actuator with the same setting and range.
TEST_F(VellFloat32ActuatorTest, TheBaseActuatorComparesExactly)
{
    using Base = VellNumericalActuator<float, OCAModel::IOcaFloat32Actuator>;
    Base const exact("PSU.Nominal", Emitter, Owner, device, 100.0F, 0.0F, 120.0F);
    Base const close("PSU.Nominal", Emitter, Owner, device, 100.05F, 0.0F, 120.0F);
    Base const same("PSU.Nominal", Emitter, Owner, device, 100.0F, 0.0F, 120.0F);
    EXPECT_TRUE(exact.Equals(same));
    EXPECT_FALSE(exact.Equals(close));
    // A float actuator is a numerical actuator too, with the same setting.
    EXPECT_TRUE(exact.Equals(*Make(100.0F)));
}

// The stored form holds the label, setting and range.
TEST_F(VellFloat32ActuatorTest, StoredFormRoundTripsWithinTheRangeTheItemWasBuiltWith)
{
    auto const stored = Make(42.5F);
    EXPECT_EQ(stored->SerializeItem(),
              nlohmann::json::parse(R"({"Label":"","Setting":42.5,"MinSetting":0.0,"MaxSetting":120.0})"));
    // On recall the setting is taken but the range the item was built with is kept: the stored 0
    // to 1e6 is ignored, min and max stay -1 and 1, and a later 2.0 is refused.
    auto const recalled = Make(0.0F, -1.0F, 1.0F);
    recalled->ClearScheduledTransfer();
    recalled->DeserializeItem(nlohmann::json::parse(R"({"Label":"","Setting":0.5,"MinSetting":0,"MaxSetting":1e6})"));
    // Recalling a setting schedules a write of it to the physical side.
    EXPECT_EQ(recalled->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    float setting = 0.0F;
    float min = 0.0F;
    float max = 0.0F;
    recalled->GetSetting(setting, min, max);
    EXPECT_EQ(setting, 0.5F);
    EXPECT_EQ(min, -1.0F);
    EXPECT_EQ(max, 1.0F);
    EXPECT_EQ(recalled->SetSetting(2.0F), Status::ParameterOutOfRange);

    // While the parent manages the physical side, only the label is stored.
    stored->SetParentManagesPhysical(true);
    EXPECT_EQ(stored->SerializeItem(), nlohmann::json::parse(R"({"Label":""})"));
}

// A project cannot widen a range nor send the amplifier a value beyond it.
TEST_F(VellFloat32ActuatorTest, ARecalledSettingOutsideTheBuiltRangeIsNeitherKeptNorWritten)
{
    // Log lines starting with "[" are counted per case, and each recall of an out-of-range setting
    // is expected to add exactly one.
    Testing::LogCapture log;
    struct Case
    {
        char const* name;
        BaseVellItem::ScheduledTransfer before;
    };
    // The three prior transfer states each survive the refused recall unchanged, with no event
    // published and the built setting 100 kept.
    for (auto const& c : {Case{"read already", BaseVellItem::None}, Case{"never read", BaseVellItem::NotInitialized},
                          Case{"a client's write pending", BaseVellItem::ToPhysical}})
    {
        SCOPED_TRACE(c.name);
        auto const vpl = std::make_shared<VellFloat32Actuator>("Dev.Channels.Ch1.QRM.VPL", Emitter, Owner, device,
                                                               100.0F, 17.8F, 600.0F);
        vpl->SetScheduledTransfer(c.before);
        handler->Clear();
        auto const warnings = log.CountPrefix("[");
        vpl->DeserializeItem(
            nlohmann::json::parse(R"({"Label":"","Setting":650.0,"MinSetting":0.0,"MaxSetting":1e6})"));
        EXPECT_EQ(vpl->GetScheduledTransfer(), c.before);
        EXPECT_EQ(Changes().size(), 0u);
        float setting = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        vpl->GetSetting(setting, min, max);
        EXPECT_EQ(setting, 100.0F);
        EXPECT_EQ(min, 17.8F);
        EXPECT_EQ(max, 600.0F);
        EXPECT_EQ(vpl->SetSetting(900.0F), Status::ParameterOutOfRange);
        EXPECT_EQ(log.CountPrefix("[") , warnings + 1);
    }
    // The same warning is logged once per case, three times in all.
    EXPECT_EQ(log.Count("[00000000:00000000] Recalled setting 650 of 'Dev.Channels.Ch1.QRM.VPL' is outside its range "
                        "17.8 to 600; ignored."),
              3);
}

TEST_F(VellFloat32ActuatorTest, AStoredNaNSettingRecallsAndKeepsTheValue)
{
    // nlohmann::json dumps a NaN number as null, so the recalled text carries no usable setting;
    // the recall must neither throw nor change the setting 7, the range or the events.
    auto const stored = Make(0.0F, FloatNaN, 120.0F);
    stored->SetSettingProperty(FloatNaN);
    auto const text = stored->SerializeItem().dump();
    auto const recalled = Make(7.0F);
    handler->Clear();
    EXPECT_NO_THROW(recalled->DeserializeItem(nlohmann::json::parse(text)));
    EXPECT_EQ(recalled->SerializeItem(),
              nlohmann::json::parse(R"({"Label":"","Setting":7.0,"MinSetting":0.0,"MaxSetting":120.0})"));
    EXPECT_EQ(Changes().size(), 0u);
}

// 1e300 does not fit a float and the string "7" is not a number; both recalls throw type_error and
// leave the stored form exactly as before.
TEST_F(VellFloat32ActuatorTest, AStoredSettingBeyondAFloatIsRefused)
{
    auto const actuator = Make(7.0F);
    auto const before = actuator->SerializeItem();
    EXPECT_THROW(actuator->DeserializeItem(nlohmann::json::parse(R"({"Label":"","Setting":1e300})")),
                 nlohmann::json::type_error);
    EXPECT_THROW(actuator->DeserializeItem(nlohmann::json::parse(R"({"Label":"","Setting":"7"})")),
                 nlohmann::json::type_error);
    EXPECT_EQ(actuator->SerializeItem(), before);
}
} // namespace
