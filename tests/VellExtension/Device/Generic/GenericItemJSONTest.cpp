// The generic items as the server's REST face shows them: through the
// server's own visitors, reading and writing the items of a device tree.

#include <VellExtension/Generic/VellFloat32Actuator.h>

#include "GenericItemFixture.h"

#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Generic/VellStringSensor.h>
#include <VellExtension/Generic/VellSwitchActuator.h>

#include <Serialization/JSONDeserializer.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONText.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellFloat32Actuator;
using VellExtension::VellStringSensor;
using VellExtension::VellSwitchActuator;

using GenericItemJSONTest = Testing::GenericItemTest;

// Serializes through the server's own JSONSerializer, so the result is the JSON object the REST
// face would show for the item's properties.
nlohmann::json Get(Common::IJSONObject const& object)
{
    Serialization::JSONSerializer serializer;
    object.Serialize(serializer);
    return serializer.GetJSON();
}

// Parses the body text first, so malformed text throws from the parser before the item is touched;
// the deserializer's Put then writes the parsed properties into the object.
void Put(Common::IJSONObject& object, char const* body)
{
    auto const value = nlohmann::json::parse(body);
    Serialization::JSONDeserializer deserializer(value);
    deserializer.Put(object);
}

TEST_F(GenericItemJSONTest, AFloatActuatorIsReadAndWrittenWithinItsRange)
{
    // The setting 42.5 lies inside the range 0 to 120, and the role is the name given first, as
    // the shown JSON confirms below.
    auto const actuator =
        std::make_shared<VellFloat32Actuator>("Ch1.PLM.Voltage", Emitter, Owner, device, 42.5F, 0.0F, 120.0F);
    actuator->SetLabel("Limit");
    auto const shown = Get(*actuator);
    EXPECT_EQ(shown.at("Setting"), 42.5);
    EXPECT_EQ(shown.at("MinSetting"), 0.0);
    EXPECT_EQ(shown.at("MaxSetting"), 120.0);
    EXPECT_EQ(shown.at("ClassID"), nlohmann::json::parse("[1,1,1,1,10]"));
    EXPECT_EQ(shown.at("Role"), "Ch1.PLM.Voltage");
    EXPECT_EQ(shown.at("Label"), "Limit");

    // The schedule is cleared so that the write's own effect can be seen: 60 is within 0 to 120,
    // so it is taken, schedules a transfer ToPhysical and publishes one change event.
    actuator->ClearScheduledTransfer();
    Put(*actuator, R"({"Setting":60})");
    EXPECT_EQ(Get(*actuator).at("Setting"), 60.0);
    EXPECT_EQ(actuator->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    EXPECT_EQ(Changes().size(), 1u);

    // 120.5 is above the maximum of 120, so Put throws. The handler is not cleared, so a count
    // still at 1 means the refused write published nothing; the setting stays 60 and nothing is
    // scheduled.
    actuator->ClearScheduledTransfer();
    EXPECT_THROW(Put(*actuator, R"({"Setting":120.5})"), std::runtime_error);
    EXPECT_EQ(Get(*actuator).at("Setting"), 60.0);
    EXPECT_EQ(actuator->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_EQ(Changes().size(), 1u);
}

TEST_F(GenericItemJSONTest, ASwitchShowsItsPositionNamesAndFlags)
{
    // Position 1 is "Auto", whose enable flag is false; names and flags are shown as two parallel
    // arrays in the given order.
    VellSwitchActuator mode("Dev.PowerMode", Emitter, Owner, device, 1, {{"Custom", true}, {"Auto", false}});
    auto const shown = Get(mode);
    EXPECT_EQ(shown.at("Position"), 1);
    EXPECT_EQ(shown.at("PositionNames"), nlohmann::json::parse(R"(["Custom","Auto"])"));
    EXPECT_EQ(shown.at("PositionEnable"), nlohmann::json::parse("[true,false]"));
    Put(mode, R"({"Position":0})");
    EXPECT_EQ(Get(mode).at("Position"), 0);
}

TEST_F(GenericItemJSONTest, ASensorTextThatIsNotUTF8IsShownWithReplacements)
{
    VellStringSensor name("Dev.Name", Emitter, Owner, device, 64, "");
    // The bytes \xff and \xfe are not valid UTF-8, so dumping would fail unless each is replaced;
    // the expected text holds one three-byte replacement sequence for each of the two bytes.
    name.SetStringProperty("Amp\xff\xfe 1");
    auto const shown = Get(name);
    std::string text;
    ASSERT_NO_THROW(text = Serialization::DumpJSON(shown));
    EXPECT_NE(text.find("\"String\":\"Amp\xef\xbf\xbd\xef\xbf\xbd 1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ReadingState\":\"Valid\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"MaxLen\":64"), std::string::npos) << text;
}

TEST_F(GenericItemJSONTest, ANumericalSensorWithoutTransfersShowsAnUnknownReading)
{
    // The reading is shown as Unknown while the fixture's device does not allow transfers, even
    // though a value is set; once transfers are allowed, the same reading is Valid.
    VellExtension::VellNumericalSensor<float, OCAModel::IOcaFloat32Sensor> current("PSU.Current", Emitter, Owner,
                                                                                   device, 0.0F, 100.0F);
    current.SetReadingProperty(12.5F);
    EXPECT_EQ(Get(current).at("ReadingState"), "Unknown");
    device.SetTransferAllowed(true);
    auto const shown = Get(current);
    EXPECT_EQ(shown.at("ReadingState"), "Valid");
    EXPECT_EQ(shown.at("Reading"), 12.5);
    EXPECT_EQ(shown.at("MaxReading"), 100.0);
}
} // namespace
