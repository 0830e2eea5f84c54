// Recalling the string, boolean and numerical items from stored JSON: round
// trips, the events a recall causes, absent and null keys, and stored numbers
// that the item's field cannot hold, refused without wrapping and without
// undefined conversions (the sanitized build traps those).

#include <VellExtension/Generic/VellNumericalSensor.h>

#include "GenericItemFixture.h"

#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Generic/VellBooleanSensor.h>
#include <VellExtension/Generic/VellStringActuator.h>
#include <VellExtension/Generic/VellStringSensor.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellBooleanActuator;
using VellExtension::VellBooleanSensor;
using VellExtension::VellNumericalSensor;
using VellExtension::VellStringActuator;
using VellExtension::VellStringSensor;

using FloatSensor = VellNumericalSensor<float, OCAModel::IOcaFloat32Sensor>;
using ByteSensor = VellNumericalSensor<unsigned char, OCAModel::IOcaUint8Sensor>;
using CountSensor = VellNumericalSensor<unsigned long long, OCAModel::IOcaUint64Sensor>;

using GenericItemRecallTest = Testing::GenericItemTest;

// Each item is stored and then recalled into a twin built with other values; the first recall
// publishes one event and the second publishes none, because the values already match.
TEST_F(GenericItemRecallTest, RoundTripsRestoreTheValuesWithOneEventEach)
{
    VellStringActuator label("Ch1.Label", Emitter, Owner, device, 8, "Kick");
    VellBooleanActuator mute("Ch1.Mute", Emitter, Owner, device, true);
    ByteSensor level("Dev.Temp", Emitter, Owner, device, 0, 3);
    // A reading at the u64 maximum checks that the largest value survives the text round trip as
    // an unsigned JSON number, not as a double.
    CountSensor count("Ch1.Calibrated", Emitter, Owner, device, 0, std::numeric_limits<unsigned long long>::max());
    label.SetLabel("Drums");
    level.SetReadingProperty(2);
    count.SetReadingProperty(std::numeric_limits<unsigned long long>::max());

    // The twins also differ in what recall must bring over: label2 has a maximum length of 16, not
    // 8, and level2 and count2 have other ranges. SerializeItem can compare equal only if MaxLen
    // and the range are restored too.
    VellStringActuator label2("Ch1.Label", Emitter, Owner, device, 16, "");
    VellBooleanActuator mute2("Ch1.Mute", Emitter, Owner, device, false);
    ByteSensor level2("Dev.Temp", Emitter, Owner, device, 1, 1);
    CountSensor count2("Ch1.Calibrated", Emitter, Owner, device, 0, 0);
    struct Case
    {
        char const* name;
        BaseVellItem& from;
        BaseVellItem& to;
    };
    Case const cases[] = {
        {"string actuator", label, label2},
        {"boolean actuator", mute, mute2},
        {"u8 sensor", level, level2},
        {"u64 sensor at its maximum", count, count2},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Through text, as a project file carries it.
        auto const stored = nlohmann::json::parse(c.from.SerializeItem().dump());
        handler->Clear();
        c.to.DeserializeItem(stored);
        EXPECT_EQ(c.to.SerializeItem(), c.from.SerializeItem());
        // Exactly one event per recall, even where several stored fields differ from the twin's.
        EXPECT_EQ(Changes().size(), 1u);
        handler->Clear();
        // Recalling the same document again changes nothing, so no event may be published.
        c.to.DeserializeItem(stored);
        EXPECT_EQ(Changes().size(), 0u);
        EXPECT_TRUE(c.to.Equals(c.from));
    }
}

// Each document holds only the Label key, so the value keys are absent; the items keep their
// string, reading and range, and no event is published.
TEST_F(GenericItemRecallTest, AbsentValueKeysKeepTheValues)
{
    VellStringSensor status("Dev.Status.Status", Emitter, Owner, device, 8, "OK");
    VellBooleanSensor bridged("Ch1.Bridged", Emitter, Owner, device);
    FloatSensor current("PSU.Current", Emitter, Owner, device, 0.0F, 2.5F);
    bridged.SetReadingProperty(true);
    current.SetReadingProperty(1.5F);
    std::vector<nlohmann::json> const before{status.SerializeItem(), bridged.SerializeItem(), current.SerializeItem()};
    handler->Clear();
    status.DeserializeItem(nlohmann::json::parse(R"({"Label":""})"));
    bridged.DeserializeItem(nlohmann::json::parse(R"({"Label":""})"));
    current.DeserializeItem(nlohmann::json::parse(R"({"Label":""})"));
    std::vector<nlohmann::json> const after{status.SerializeItem(), bridged.SerializeItem(), current.SerializeItem()};
    EXPECT_EQ(after, before);
    EXPECT_EQ(Changes().size(), 0u);
}

TEST_F(GenericItemRecallTest, AStoredNaNReadingRecallsAndKeepsTheValue)
{
    // The minimum is built as NaN too, so both Reading and MinReading are written as null while
    // MaxReading keeps its number.
    FloatSensor stored("PSU.Current", Emitter, Owner, device, std::numeric_limits<float>::quiet_NaN(), 2.5F);
    stored.SetReadingProperty(std::numeric_limits<float>::quiet_NaN());
    // The library writes NaN as null.
    auto const text = stored.SerializeItem().dump();
    EXPECT_EQ(text, R"({"Label":"","MaxReading":2.5,"MinReading":null,"Reading":null})");

    // Only MaxReading carries a number in the stored text, so it alone is taken (1.0 becomes 2.5).
    // The null Reading and MinReading leave 0.5 and 0.0 in place, and the recall publishes no
    // event.
    FloatSensor recalled("PSU.Current", Emitter, Owner, device, 0.0F, 1.0F);
    recalled.SetReadingProperty(0.5F);
    handler->Clear();
    EXPECT_NO_THROW(recalled.DeserializeItem(nlohmann::json::parse(text)));
    float reading = 0.0F;
    float min = 0.0F;
    float max = 0.0F;
    recalled.GetReading(reading, min, max);
    EXPECT_EQ(reading, 0.5F);
    EXPECT_EQ(min, 0.0F);
    EXPECT_EQ(max, 2.5F);
    EXPECT_EQ(Changes().size(), 0u);
}

// Each stored value is refused with nlohmann's type_error, and the item must serialize exactly as
// before with no event published. So even a key accepted before the refused one must not remain
// changed.
TEST_F(GenericItemRecallTest, StoredNumbersTheFieldCannotHoldAreRefusedAndChangeNothing)
{
    ByteSensor level("Dev.Temp", Emitter, Owner, device, 0, 3);
    CountSensor count("Ch1.Calibrated", Emitter, Owner, device, 0, 100);
    FloatSensor current("PSU.Current", Emitter, Owner, device, 0.0F, 2.5F);
    VellStringSensor status("Dev.Status.Status", Emitter, Owner, device, 8, "OK");
    VellBooleanSensor bridged("Ch1.Bridged", Emitter, Owner, device);
    level.SetReadingProperty(2);
    count.SetReadingProperty(42);
    current.SetReadingProperty(1.5F);
    struct Case
    {
        char const* name;
        BaseVellItem& item;
        char const* stored;
    };
    // The cases run out of range on both sides: 300 and 256 (integer or float) are above the u8
    // maximum of 255, and negative values are below zero. 1.8446744073709552e19 is the double for
    // 2^64, one past the u64 maximum, and 1e39 and -1e39 lie beyond float's range. 70000 does not
    // fit a 16-bit length. Text and numbers in place of the expected type are refused too, and so
    // is null for an integer reading.
    Case const cases[] = {
        {"u8 reading 300", level, R"({"Label":"","Reading":300})"},
        {"u8 reading -1", level, R"({"Label":"","Reading":-1})"},
        {"u8 reading 1e30", level, R"({"Label":"","Reading":1e30})"},
        {"u8 reading 256.0", level, R"({"Label":"","Reading":256.0})"},
        {"u8 reading -1.0", level, R"({"Label":"","Reading":-1.0})"},
        {"u8 maximum 256", level, R"({"Label":"","MaxReading":256})"},
        {"u8 reading as text", level, R"({"Label":"","Reading":"2"})"},
        {"u8 reading null", level, R"({"Label":"","Reading":null})"},
        {"u64 reading -1", count, R"({"Label":"","Reading":-1})"},
        {"u64 reading 1e30", count, R"({"Label":"","Reading":1e30})"},
        {"u64 reading 2^64 as a float", count, R"({"Label":"","Reading":1.8446744073709552e19})"},
        {"float reading 1e39", current, R"({"Label":"","Reading":1e39})"},
        {"float minimum -1e39", current, R"({"Label":"","MinReading":-1e39})"},
        {"float reading as text", current, R"({"Label":"","Reading":"1.5"})"},
        {"string maximum length 70000", status, R"({"Label":"","MaxLen":70000})"},
        {"string as a number", status, R"({"Label":"","String":5})"},
        {"boolean as a number", bridged, R"({"Label":"","Reading":1})"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The snapshot is taken per case, since the cases share items and a refused case must
        // leave the item as the previous cases left it.
        auto const before = c.item.SerializeItem();
        handler->Clear();
        EXPECT_THROW(c.item.DeserializeItem(nlohmann::json::parse(c.stored)), nlohmann::json::type_error);
        EXPECT_EQ(c.item.SerializeItem(), before);
        EXPECT_EQ(Changes().size(), 0u);
    }
}

// Any JSON number kind is accepted if it fits. 255.9 becomes 255 and -0.5 becomes 0, both
// truncated toward zero. 1e19 fits below the u64 maximum and becomes the unsigned
// 10000000000000000000, and the float sensor takes the integer 2 and the u64 maximum.
TEST_F(GenericItemRecallTest, StoredNumbersOfAnyKindThatFitAreConverted)
{
    ByteSensor level("Dev.Temp", Emitter, Owner, device, 0, 3);
    CountSensor count("Ch1.Calibrated", Emitter, Owner, device, 0, 100);
    FloatSensor current("PSU.Current", Emitter, Owner, device, 0.0F, 2.5F);
    level.DeserializeItem(nlohmann::json::parse(R"({"Label":"","Reading":255.9,"MinReading":-0.5,"MaxReading":3})"));
    count.DeserializeItem(nlohmann::json::parse(R"({"Label":"","Reading":18446744073709551615,"MaxReading":1e19})"));
    current.DeserializeItem(nlohmann::json::parse(R"({"Label":"","Reading":2,"MaxReading":18446744073709551615})"));
    EXPECT_EQ(level.SerializeItem(), nlohmann::json::parse(R"({"Label":"","Reading":255,"MinReading":0,"MaxReading":3})"));
    EXPECT_EQ(count.SerializeItem(), nlohmann::json::parse(
                                         R"({"Label":"","Reading":18446744073709551615,"MinReading":0,)"
                                         R"("MaxReading":10000000000000000000})"));
    EXPECT_EQ(current.SerializeItem()["Reading"], 2.0);
    // The item holds a float, so the u64 maximum is rounded to the nearest float; that value is
    // compared after widening to double.
    EXPECT_EQ(current.SerializeItem()["MaxReading"], static_cast<double>(1.8446744073709552e19F));
}
} // namespace
