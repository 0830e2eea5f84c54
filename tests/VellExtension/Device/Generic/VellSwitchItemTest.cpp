// The switch actuator and sensor: positions and names to OCA clients, what
// their setters publish and schedule, construction limits, the stored form
// and comparison.

#include <VellExtension/Generic/VellSwitchActuator.h>

#include "GenericItemFixture.h"

#include <VellExtension/Generic/VellSwitchSensor.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellSwitchActuator;
using VellExtension::VellSwitchSensor;
namespace Status = OCAModel::OcaStatusCode;

// Two enabled positions, so the actuator's highest position is 1.
std::vector<VellSwitchActuator::PositionEntry> const Modes{{"Custom", true}, {"Auto", true}};

// Profiles builds count sensor entries named "Profile 0" onward, each with a name only; a sensor
// reports every position as not enabled.
std::vector<VellSwitchSensor::PositionEntry> Profiles(std::size_t count)
{
    std::vector<VellSwitchSensor::PositionEntry> profiles;
    for (std::size_t index = 0; index < count; ++index)
    {
        profiles.push_back({"Profile " + std::to_string(index)});
    }
    return profiles;
}

// Each test gets fresh items: mode at position 0 of Modes, and profile at position 0 of 13
// profiles, whose highest position is 12.
class VellSwitchItemTest : public Testing::GenericItemTest
{
protected:
    std::shared_ptr<VellSwitchActuator> mode =
        std::make_shared<VellSwitchActuator>("Dev.PowerMode", Emitter, Owner, device, 0, Modes);
    std::shared_ptr<VellSwitchSensor> profile =
        std::make_shared<VellSwitchSensor>("Ch1.Profile", Emitter, Owner, device, 0, Profiles(13));
};

// Cases run in order on the shared items, so the position column is what earlier cases left: mode
// moves to 1 in the first case, holds there through the refused ones, and the device-side 0 brings
// it back.
TEST_F(VellSwitchItemTest, OperationsAnswerAsTheListAllows)
{
    struct Case
    {
        char const* name;
        // The item is held as a BaseVellItem so the transfer checks work the same for the actuator
        // and the sensor.
        BaseVellItem& item;
        std::function<OCAModel::OcaStatus()> call;
        OCAModel::OcaStatus status;
        std::size_t events;
        BaseVellItem::ScheduledTransfer scheduled;
        unsigned short position;
    };
    // enabled starts true so that the sensor's report for position 12 is seen to overwrite it with
    // false.
    bool enabled = true;
    std::string name;
    // Device-side setters return bool and are mapped to a status to fit the table; they publish an
    // event but never schedule a write, and an out-of-range value is ignored without an event.
    // Editing names or enabled flags is NotImplemented on both items.
    Case const cases[] = {
        {"actuator, another position", *mode, [&] { return mode->SetPosition(1); }, Status::OK, 1,
         BaseVellItem::ToPhysical, 1},
        {"actuator, the current position", *mode, [&] { return mode->SetPosition(1); }, Status::OK, 0,
         BaseVellItem::ToPhysical, 1},
        {"actuator, beyond the list", *mode, [&] { return mode->SetPosition(2); }, Status::ParameterOutOfRange, 0,
         BaseVellItem::None, 1},
        {"actuator, device side beyond the list: ignored", *mode,
         [&] { return mode->SetPositionProperty(5) ? Status::OK : Status::ParameterOutOfRange; },
         Status::ParameterOutOfRange, 0, BaseVellItem::None, 1},
        {"actuator, device side within the list", *mode,
         [&] { return mode->SetPositionProperty(0) ? Status::OK : Status::ParameterOutOfRange; }, Status::OK, 1,
         BaseVellItem::None, 0},
        {"actuator, name beyond the list", *mode, [&] { return mode->GetPositionName(2, name); },
         Status::ParameterOutOfRange, 0, BaseVellItem::None, 0},
        {"actuator, enabled beyond the list", *mode, [&] { return mode->GetPositionEnabled(2, enabled); },
         Status::ParameterOutOfRange, 0, BaseVellItem::None, 0},
        {"actuator, set a name", *mode, [&] { return mode->SetPositionName(0, "x"); }, Status::NotImplemented, 0,
         BaseVellItem::None, 0},
        {"actuator, set the enableds", *mode, [&] { return mode->SetPositionEnableds({false, false}); },
         Status::NotImplemented, 0, BaseVellItem::None, 0},
        {"sensor, set position", *profile, [&] { return profile->SetPosition(1); }, Status::NotImplemented, 0,
         BaseVellItem::None, 0},
        {"sensor, the last position's enabled flag", *profile, [&] { return profile->GetPositionEnabled(12, enabled); },
         Status::OK, 0, BaseVellItem::None, 0},
        {"sensor, enabled beyond the list", *profile, [&] { return profile->GetPositionEnabled(13, enabled); },
         Status::ParameterOutOfRange, 0, BaseVellItem::None, 0},
        {"sensor, reading beyond the list", *profile,
         [&] { return profile->SetReadingProperty(13) ? Status::OK : Status::ParameterOutOfRange; },
         Status::ParameterOutOfRange, 0, BaseVellItem::None, 0},
        {"sensor, reading within the list", *profile,
         [&] { return profile->SetReadingProperty(12) ? Status::OK : Status::ParameterOutOfRange; }, Status::OK, 1,
         BaseVellItem::None, 12},
        {"sensor, set the names", *profile, [&] { return profile->SetPositionNames({}); }, Status::NotImplemented, 0,
         BaseVellItem::None, 12},
        {"sensor, set enabled", *profile, [&] { return profile->SetPositionEnabled(0, true); },
         Status::NotImplemented, 0, BaseVellItem::None, 12},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->Clear();
        c.item.ClearScheduledTransfer();
        EXPECT_EQ(c.call(), c.status);
        EXPECT_EQ(Changes().size(), c.events);
        EXPECT_EQ(c.item.GetScheduledTransfer(), c.scheduled);
        // Reading the position through the OCA switch interface works for both item kinds; a
        // dynamic_cast to a reference throws std::bad_cast if the item is not a switch.
        auto const& object = dynamic_cast<OCAModel::IOcaSwitch const&>(c.item);
        unsigned short position = 99;
        unsigned short min = 99;
        unsigned short max = 99;
        EXPECT_EQ(object.GetPosition(position, min, max), Status::OK);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(min, 0u);
        // min is always 0 and max is the list size minus one: 1 for mode, 12 for profile.
        EXPECT_EQ(max, &c.item == mode.get() ? 1u : 12u);
    }
    EXPECT_FALSE(enabled);
}

// The getters replace the vectors' contents rather than appending: "stale" is gone, and the three
// flags shrink to two and then grow to 13.
TEST_F(VellSwitchItemTest, NamesAndEnabledFlagsComeInPositionOrder)
{
    std::vector<std::string> names{"stale"};
    std::vector<bool> enableds{false, false, false};
    EXPECT_EQ(mode->GetPositionNames(names), Status::OK);
    EXPECT_EQ(names, (std::vector<std::string>{"Custom", "Auto"}));
    EXPECT_EQ(mode->GetPositionEnableds(enableds), Status::OK);
    EXPECT_EQ(enableds, (std::vector<bool>{true, true}));
    EXPECT_EQ(profile->GetPositionEnableds(enableds), Status::OK);
    EXPECT_EQ(enableds, std::vector<bool>(13, false));
    std::string name;
    EXPECT_EQ(profile->GetPositionName(12, name), Status::OK);
    EXPECT_EQ(name, "Profile 12");
}

TEST_F(VellSwitchItemTest, AnInitialPositionBeyondTheListIsRefused)
{
    // expectRefused fails the test if construction succeeds, and otherwise expects a
    // std::runtime_error with this exact message.
    auto const expectRefused = [](std::function<void()> const& make) {
        try
        {
            make();
            ADD_FAILURE() << "constructed";
        }
        catch (std::runtime_error const& error)
        {
            EXPECT_STREQ(error.what(), "Invalid switch position parameter in initialization.");
        }
    };
    expectRefused([&] { VellSwitchActuator("Dev.PowerMode", Emitter, Owner, device, 2, Modes); });
    expectRefused([&] { VellSwitchSensor("Ch1.Profile", Emitter, Owner, device, 2, Profiles(2)); });
    // An empty list refuses even position 0.
    expectRefused([&] { VellSwitchSensor("Ch1.Profile", Emitter, Owner, device, 0, {}); });
}

TEST_F(VellSwitchItemTest, StoredFormRoundTrips)
{
    // The dumped text is compared exactly: each actuator entry holds Enabled and Name, with keys
    // in nlohmann::json's default sorted order.
    EXPECT_EQ(mode->SerializeItem().dump(),
              R"({"Label":"","Position":0,"Positions":[{"Enabled":true,"Name":"Custom"},)"
              R"({"Enabled":true,"Name":"Auto"}]})");
    // Sensor entries hold only a name.
    EXPECT_EQ(VellSwitchSensor("Ch1.Profile", Emitter, Owner, device, 1, Profiles(2)).SerializeItem(),
              nlohmann::json::parse(R"({"Label":"","Position":1,"Positions":[{"Name":"Profile 0"},)"
                                    R"({"Name":"Profile 1"}]})"));

    // recalled starts with a single disabled "Off" entry; the recall replaces the list and the
    // position, so it equals mode only after mode also moves to 1.
    VellSwitchActuator recalled("Dev.PowerMode", Emitter, Owner, device, 0, {{"Off", false}});
    recalled.ClearScheduledTransfer();
    recalled.DeserializeItem(nlohmann::json::parse(
        R"({"Label":"","Position":1,"Positions":[{"Name":"Custom","Enabled":true},{"Name":"Auto","Enabled":true}]})"));
    EXPECT_FALSE(recalled.Equals(*mode));
    mode->SetPosition(1);
    EXPECT_TRUE(recalled.Equals(*mode));
    EXPECT_EQ(recalled.GetScheduledTransfer(), BaseVellItem::ToPhysical);

    // A sensor's recall schedules a write too: a switch is an actuator class.
    profile->ClearScheduledTransfer();
    profile->DeserializeItem(profile->SerializeItem());
    EXPECT_EQ(profile->GetScheduledTransfer(), BaseVellItem::ToPhysical);

    // While the parent manages the physical side, only the label is stored.
    mode->SetParentManagesPhysical(true);
    EXPECT_EQ(mode->SerializeItem(), nlohmann::json::parse(R"({"Label":""})"));
}

TEST_F(VellSwitchItemTest, ARecallOfTheWrongShapeKeepsTheEntriesReadBeforeIt)
{
    struct Case
    {
        char const* name;
        char const* stored;
        std::vector<std::string> names;
        unsigned short position;
    };
    // Each recall throws type_error, but entries read before the bad one are kept: a list that is
    // not an array leaves Custom and Auto, while a bad second entry, a bad position or a missing
    // position leaves the new list ["A"]. The position stays 0 in every case.
    Case const cases[] = {
        {"positions not a list", R"({"Label":"","Positions":{"Name":"A","Enabled":true}})", {"Custom", "Auto"}, 0},
        {"second entry without a flag", R"({"Label":"","Positions":[{"Name":"A","Enabled":true},{"Name":"B"}]})",
         {"A"}, 0},
        {"position beyond 16 bits", R"({"Label":"","Positions":[{"Name":"A","Enabled":true}],"Position":70000})",
         {"A"}, 0},
        {"no position", R"({"Label":""})", {"Custom", "Auto"}, 0},
        {"a list but no position", R"({"Label":"","Positions":[{"Name":"A","Enabled":true}]})", {"A"}, 0},
        {"a null position", R"({"Label":"","Position":null})", {"Custom", "Auto"}, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        VellSwitchActuator item("Dev.PowerMode", Emitter, Owner, device, 0, Modes);
        EXPECT_THROW(item.DeserializeItem(nlohmann::json::parse(c.stored)), nlohmann::json::type_error);
        std::vector<std::string> names;
        item.GetPositionNames(names);
        EXPECT_EQ(names, c.names);
        unsigned short position = 99;
        unsigned short min = 0;
        unsigned short max = 0;
        item.GetPosition(position, min, max);
        EXPECT_EQ(position, c.position);
    }
}

// A recalled position of 7 with only two entries is ignored without throwing, so position 1 stays
// both in the item and in its stored form.
TEST_F(VellSwitchItemTest, ARecalledPositionBeyondTheListIsNeitherStoredNorWritten)
{
    VellSwitchActuator item("Dev.PowerMode", Emitter, Owner, device, 1, Modes);
    item.DeserializeItem(nlohmann::json::parse(R"({"Label":"","Position":7})"));
    unsigned short position = 99;
    unsigned short min = 0;
    unsigned short max = 0;
    item.GetPosition(position, min, max);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(item.SerializeItem().at("Position"), 1);
}

// Actuators compare their names, case-sensitively, and their enabled flags, and an actuator never
// equals a sensor.
TEST_F(VellSwitchItemTest, ActuatorsCompareListsAndPositionsSensorsOnlyClassAndLabel)
{
    VellSwitchActuator disabled("Dev.PowerMode", Emitter, Owner, device, 0, {{"Custom", true}, {"Auto", false}});
    VellSwitchActuator renamed("Dev.PowerMode", Emitter, Owner, device, 0, {{"Custom", true}, {"auto", true}});
    VellSwitchActuator same("Dev.PowerMode", Emitter, Owner, device, 0, Modes);
    EXPECT_TRUE(mode->Equals(same));
    EXPECT_FALSE(mode->Equals(disabled));
    EXPECT_FALSE(mode->Equals(renamed));
    EXPECT_FALSE(mode->Equals(*profile));

    // Sensors compare equal despite a different position and list length; only the class and the
    // label matter.
    VellSwitchSensor other("Ch1.Profile", Emitter, Owner, device, 1, Profiles(3));
    EXPECT_TRUE(profile->Equals(other));
    other.SetLabel("Other");
    EXPECT_FALSE(profile->Equals(other));
    EXPECT_FALSE(profile->Equals(*mode));
}
} // namespace
