// The string, boolean and numerical sensors and actuators: their OCA answers,
// the events and transfers their setters cause, their stored form, how a
// stored document of the wrong shape is refused, and how they compare.

#include <VellExtension/Generic/VellStringSensor.h>

#include "GenericItemFixture.h"

#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Generic/VellBooleanSensor.h>
#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Generic/VellStringActuator.h>

#include <boost/any.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace
{
using OCAModel::OcaSensorReadingState;
using VellExtension::BaseVellItem;
using VellExtension::VellBooleanActuator;
using VellExtension::VellBooleanSensor;
using VellExtension::VellNumericalSensor;
using VellExtension::VellStringActuator;
using VellExtension::VellStringSensor;
namespace Status = OCAModel::OcaStatusCode;

using FloatSensor = VellNumericalSensor<float, OCAModel::IOcaFloat32Sensor>;
using ByteSensor = VellNumericalSensor<unsigned char, OCAModel::IOcaUint8Sensor>;
using CountSensor = VellNumericalSensor<unsigned long long, OCAModel::IOcaUint64Sensor>;

// A quiet NaN reading, which the range checks below treat as within range.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

using GenericItemTest = Testing::GenericItemTest;

// Each setter returns OK and schedules a write ToPhysical even when the value is unchanged; only a
// changed value publishes an event. "Overheads" has nine characters, one past the maximum length
// of 8, yet it is taken whole, as GetSetting shows below.
TEST_F(GenericItemTest, ActuatorSettersAlwaysScheduleAWriteAndPublishOnlyChanges)
{
    auto const text = std::make_shared<VellStringActuator>("Ch1.Label", Emitter, Owner, device, 8, "Kick");
    auto const flag = std::make_shared<VellBooleanActuator>("Ch1.Mute", Emitter, Owner, device, false);
    struct Case
    {
        char const* name;
        BaseVellItem& item;
        std::function<OCAModel::OcaStatus()> set;
        std::size_t events;
    };
    Case const cases[] = {
        {"the text it has", *text, [&] { return text->SetSetting("Kick"); }, 0},
        {"a new text", *text, [&] { return text->SetSetting("Snare"); }, 1},
        {"a text beyond the maximum length", *text, [&] { return text->SetSetting("Overheads"); }, 1},
        {"the setting it has", *flag, [&] { return flag->SetSetting(false); }, 0},
        {"a new setting", *flag, [&] { return flag->SetSetting(true); }, 1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->Clear();
        c.item.ClearScheduledTransfer();
        EXPECT_EQ(c.set(), Status::OK);
        EXPECT_EQ(Changes().size(), c.events);
        EXPECT_EQ(c.item.GetScheduledTransfer(), BaseVellItem::ToPhysical);
    }
    // The handler is cleared per case, so after the loop it holds only the last case's event: the
    // boolean's setting becoming true.
    std::string setting;
    EXPECT_EQ(text->GetSetting(setting), Status::OK);
    EXPECT_EQ(setting, "Overheads");
    ASSERT_EQ(Changes().size(), 1u);
    EXPECT_EQ(boost::any_cast<bool>(Changes()[0]->PropertyValue), true);
    EXPECT_EQ(Changes()[0]->PropertyID, (OCAModel::OcaPropertyID{5, 1}));
}

// These setters carry what the amplifier reports, so they never schedule a transfer; an event is
// published only when the value differs.
TEST_F(GenericItemTest, DeviceSideSettersPublishChangesAndScheduleNothing)
{
    auto const status = std::make_shared<VellStringSensor>("Dev.Status.Status", Emitter, Owner, device, 8, "");
    auto const label = std::make_shared<VellStringActuator>("Ch1.Label", Emitter, Owner, device, 8, "");
    auto const bridged = std::make_shared<VellBooleanSensor>("Ch1.Bridged", Emitter, Owner, device);
    auto const mute = std::make_shared<VellBooleanActuator>("Ch1.Mute", Emitter, Owner, device, false);
    auto const level = std::make_shared<ByteSensor>("Dev.Temp", Emitter, Owner, device, 0, 3);
    struct Case
    {
        char const* name;
        BaseVellItem& item;
        std::function<void()> set;
        std::size_t events;
    };
    Case const cases[] = {
        {"string sensor, same text", *status, [&] { status->SetStringProperty(""); }, 0},
        {"string sensor, new text", *status, [&] { status->SetStringProperty("OK"); }, 1},
        {"string actuator, new text", *label, [&] { label->SetStringProperty("Kick"); }, 1},
        {"boolean sensor, same reading", *bridged, [&] { bridged->SetReadingProperty(false); }, 0},
        {"boolean sensor, new reading", *bridged, [&] { bridged->SetReadingProperty(true); }, 1},
        {"boolean actuator, new setting", *mute, [&] { mute->SetSettingProperty(true); }, 1},
        {"numerical sensor, first reading", *level, [&] { level->SetReadingProperty(0); }, 1},
        {"numerical sensor, same reading", *level, [&] { level->SetReadingProperty(0); }, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->Clear();
        c.item.ClearScheduledTransfer();
        c.set();
        EXPECT_EQ(Changes().size(), c.events);
        EXPECT_EQ(c.item.GetScheduledTransfer(), BaseVellItem::None);
    }
}

TEST_F(GenericItemTest, StringAndBooleanSensorsAreAlwaysValidAndKeepTheirMaximumLength)
{
    // The fixture's device does not allow transfers here, yet string and boolean sensors still
    // report Valid. SetMaxLen is refused and leaves the constructed length of 256, and a new
    // boolean sensor reads false.
    VellStringSensor text("Dev.Status.StatusReason", Emitter, Owner, device, 256, "");
    VellBooleanSensor flag("Ch1.Bridged", Emitter, Owner, device);
    auto state = OcaSensorReadingState::Unknown;
    EXPECT_EQ(text.GetReadingState(state), Status::OK);
    EXPECT_EQ(state, OcaSensorReadingState::Valid);
    state = OcaSensorReadingState::Unknown;
    EXPECT_EQ(flag.GetReadingState(state), Status::OK);
    EXPECT_EQ(state, OcaSensorReadingState::Valid);
    std::uint16_t maxLen = 0;
    EXPECT_EQ(text.SetMaxLen(8), Status::NotImplemented);
    EXPECT_EQ(text.GetMaxLen(maxLen), Status::OK);
    EXPECT_EQ(maxLen, 256u);
    bool reading = true;
    EXPECT_EQ(flag.GetReading(reading), Status::OK);
    EXPECT_FALSE(reading);
}

TEST_F(GenericItemTest, NumericalReadingStateFollowsReadingRangeAndTransfers)
{
    device.SetTransferAllowed(true);
    // The cases run in order on one sensor, each starting from the state the previous one left,
    // with range 0 to 100. 150 is OverRange and -1 is UnderRange. 100 is Valid, so the bounds are
    // inclusive. NaN counts as Valid, since neither bound check holds for it.
    FloatSensor sensor("PSU.Current", Emitter, Owner, device, 0.0F, 100.0F);
    float reading = -5.0F;
    float min = -5.0F;
    float max = -5.0F;
    struct Case
    {
        char const* name;
        std::function<void()> step;
        bool transferAllowed;
        OcaSensorReadingState state;
        std::size_t events;
    };
    Case const cases[] = {
        {"no reading yet", [] {}, true, OcaSensorReadingState::Unknown, 0},
        {"over range", [&] { sensor.SetReadingProperty(150.0F); }, true, OcaSensorReadingState::OverRange, 1},
        {"under range", [&] { sensor.SetReadingProperty(-1.0F); }, true, OcaSensorReadingState::UnderRange, 1},
        {"within", [&] { sensor.SetReadingProperty(100.0F); }, true, OcaSensorReadingState::Valid, 1},
        {"NaN", [&] { sensor.SetReadingProperty(NaN); }, true, OcaSensorReadingState::Valid, 1},
        {"within, transfers not allowed", [&] { sensor.SetReadingProperty(50.0F); }, false,
         OcaSensorReadingState::Unknown, 1},
        {"cleared", [&] { sensor.ClearReadingProperty(); }, true, OcaSensorReadingState::Unknown, 1},
        {"cleared again", [&] { sensor.ClearReadingProperty(); }, true, OcaSensorReadingState::Unknown, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->Clear();
        device.SetTransferAllowed(c.transferAllowed);
        c.step();
        // The state is seeded with Error, which no case expects, so each check proves the getter
        // wrote it.
        auto state = OcaSensorReadingState::Error;
        EXPECT_EQ(sensor.GetReadingState(state), Status::OK);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(Changes().size(), c.events);
    }
    // Without a reading, 0 whatever was last known.
    EXPECT_EQ(sensor.GetReading(reading, min, max), Status::OK);
    // After the clear, the reading comes back as 0 rather than the 50 set before, while the range
    // stays 0 to 100.
    EXPECT_EQ(reading, 0.0F);
    EXPECT_EQ(min, 0.0F);
    EXPECT_EQ(max, 100.0F);
}

// Through the OCA interface, the u64 maximum comes back at full width, and the state is OverRange
// against the maximum of 1000. The comparison is unsigned, so the value is not taken as negative
// and shown as UnderRange.
TEST_F(GenericItemTest, IntegerReadingsCompareUnsignedThroughTheInterface)
{
    device.SetTransferAllowed(true);
    CountSensor count("Ch1.Calibrated", Emitter, Owner, device, 0, 1000);
    count.SetReadingProperty(std::numeric_limits<unsigned long long>::max());
    OCAModel::IOcaUint64Sensor& object = count;
    std::uint64_t reading = 0;
    std::uint64_t min = 1;
    std::uint64_t max = 0;
    EXPECT_EQ(object.GetReading(reading, min, max), Status::OK);
    EXPECT_EQ(reading, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 1000u);
    auto state = OcaSensorReadingState::Unknown;
    EXPECT_EQ(count.GetReadingState(state), Status::OK);
    EXPECT_EQ(state, OcaSensorReadingState::OverRange);
}

// A sensor sends nothing to the amplifier, so Update drops the scheduled ToPhysical transfer
// instead of carrying it out.
TEST_F(GenericItemTest, ANumericalSensorHasNothingToWrite)
{
    ByteSensor level("Dev.Temp", Emitter, Owner, device, 0, 3);
    level.ScheduleTransferToPhysical();
    level.Update();
    EXPECT_EQ(level.GetScheduledTransfer(), BaseVellItem::None);
}

// Each item stores its value keys beside Label. The u8 sensor without a reading stores 0, the
// float sensor writes its numbers as floats, and the integer sensors write theirs as unsigned
// numbers. Once the parent manages the physical side, only Label is stored.
TEST_F(GenericItemTest, StoredFormsCarryTheValueUnlessTheParentManagesTheItem)
{
    auto const text = std::make_shared<VellStringActuator>("Ch1.Label", Emitter, Owner, device, 8, "Kick");
    auto const status = std::make_shared<VellStringSensor>("Dev.Status.Status", Emitter, Owner, device, 8, "OK");
    auto const bridged = std::make_shared<VellBooleanSensor>("Ch1.Bridged", Emitter, Owner, device);
    auto const mute = std::make_shared<VellBooleanActuator>("Ch1.Mute", Emitter, Owner, device, true);
    auto const level = std::make_shared<ByteSensor>("Dev.Temp", Emitter, Owner, device, 0, 3);
    auto const current = std::make_shared<FloatSensor>("PSU.Current", Emitter, Owner, device, 0.0F, 2.5F);
    auto const count = std::make_shared<CountSensor>("Ch1.Calibrated", Emitter, Owner, device, 0, 100);
    current->SetReadingProperty(1.5F);
    count->SetReadingProperty(42);
    struct Case
    {
        char const* name;
        BaseVellItem& item;
        char const* stored;
        bool floats; // numbers written as floats, else as unsigned numbers
    };
    Case const cases[] = {
        {"string actuator", *text, R"({"Label":"","String":"Kick","MaxLen":8})", false},
        {"string sensor", *status, R"({"Label":"","String":"OK","MaxLen":8})", false},
        {"boolean sensor", *bridged, R"({"Label":"","Reading":false})", false},
        {"boolean actuator", *mute, R"({"Label":"","Setting":true})", false},
        {"u8 sensor without a reading", *level, R"({"Label":"","Reading":0,"MinReading":0,"MaxReading":3})", false},
        {"float sensor", *current, R"({"Label":"","Reading":1.5,"MinReading":0.0,"MaxReading":2.5})", true},
        {"u64 sensor", *count, R"({"Label":"","Reading":42,"MinReading":0,"MaxReading":100})", false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const stored = c.item.SerializeItem();
        EXPECT_EQ(stored, nlohmann::json::parse(c.stored));
        // Every number is checked by kind as well as value, since json equality alone would match
        // 1.5 against an integer-typed 42 differently only by value, not by kind.
        for (auto const& [key, value] : stored.items())
        {
            if (value.is_number())
            {
                EXPECT_EQ(value.is_number_float(), c.floats) << key;
                EXPECT_EQ(value.is_number_unsigned(), !c.floats) << key;
            }
        }
        // When the parent manages the item, the value is left out of the stored form.
        c.item.SetParentManagesPhysical(true);
        EXPECT_EQ(c.item.SerializeItem(), nlohmann::json::parse(R"({"Label":""})"));
    }
}

// A device instance is in sync with its amplifier when its items compare
// equal: what the amplifier reports (a sensor's text) must not count, what it
// was told to hold (an actuator's setting) must.
TEST_F(GenericItemTest, ActuatorsCompareTheirSettingsStringSensorsOnlyClassAndLabel)
{
    VellStringSensor status("Dev.Status.Status", Emitter, Owner, device, 8, "OK");
    VellStringSensor fault("Dev.Status.Status", Emitter, Owner, device, 8, "Fault");
    // The relabelled sensor has the same text as status, so a label difference alone must make
    // them unequal.
    VellStringSensor relabelled("Dev.Status.Status", Emitter, Owner, device, 8, "OK");
    relabelled.SetLabel("Other");
    VellStringActuator kick("Ch1.Label", Emitter, Owner, device, 8, "Kick");
    VellStringActuator sameText("Ch1.Label", Emitter, Owner, device, 8, "Kick");
    VellStringActuator snare("Ch1.Label", Emitter, Owner, device, 8, "Snare");
    VellBooleanActuator muted("Ch1.Mute", Emitter, Owner, device, true);
    VellBooleanActuator sameSetting("Ch1.Mute", Emitter, Owner, device, true);
    VellBooleanActuator unmuted("Ch1.Mute", Emitter, Owner, device, false);
    struct Case
    {
        char const* name;
        BaseVellItem const& a;
        BaseVellItem const& b;
        bool equal;
    };
    Case const cases[] = {
        {"string sensors, other texts", status, fault, true},
        {"string sensors, other labels", status, relabelled, false},
        {"string actuators, same text", kick, sameText, true},
        {"string actuators, other texts", kick, snare, false},
        {"boolean actuators, same setting", muted, sameSetting, true},
        {"boolean actuators, other settings", muted, unmuted, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each pair is compared both ways, so Equals must give the same answer from either side.
        EXPECT_EQ(c.a.Equals(c.b), c.equal);
        EXPECT_EQ(c.b.Equals(c.a), c.equal);
    }
}

} // namespace
