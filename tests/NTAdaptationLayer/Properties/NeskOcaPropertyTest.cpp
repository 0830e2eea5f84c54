// The property wrappers on fake OCA objects laid out as a frame's tree: the
// JSON each writes, the rules by which each reads a client's value, the texts
// of their failures, and the factories that bind them by role path.

#include <NTAL/Properties/NeskOcaProperty.h>

#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Properties/NeskOcaActuatorProperty.h>
#include <NTAL/Properties/NeskOcaChannelsBlockProperty.h>
#include <NTAL/Properties/NeskOcaDeviceNameProperty.h>
#include <NTAL/Properties/NeskOcaPropertyFactory.h>
#include <NTAL/Properties/NeskOcaSensorProperty.h>
#include <NTAL/Properties/NeskOcaStaticSensorProperty.h>
#include <NTAL/Properties/NeskOcaStatusSensorProperty.h>

#include <Fakes/NTALFrame.h>
#include <Testing/FrameTree.h>

#include <Serialization/JSONText.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Fakes::FakeBooleanActuator;
using Fakes::FakeBooleanSensor;
using Fakes::FakeFloat32Actuator;
using Fakes::FakeFloat32Sensor;
using Fakes::FakeGain;
using Fakes::FakeLevelSensor;
using Fakes::FakeStringActuator;
using Fakes::FakeStringSensor;
using Fakes::FakeSwitch;
using Fakes::FakeUint64Sensor;
using Fakes::FakeUint8Sensor;
using nlohmann::json;
using NTAL::INeskOcaProperty;
using NTAL::NeskOcaActuatorProperty;
using NTAL::NeskOcaPropertyException;
using NTAL::NeskOcaSensorProperty;

using BooleanActuator = NeskOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>;
using StringActuator = NeskOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>;
using GainActuator = NeskOcaActuatorProperty<OCAModel::IOcaGain, float>;
using Float32Actuator = NeskOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>;
using SwitchActuator = NeskOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>;
using PowerActuator = NeskOcaActuatorProperty<OCAModel::IOcaPowerManager, std::uint8_t>;

// Describe appends the wrapper's key in parentheses with no space. An unbound "power" wrapper
// therefore reads "This property does not exist.(power)".
constexpr char const* Missing = "This property does not exist.";

// What a call did: the setter calls it made, or the failure it raised.
std::string CallOutcome(std::function<void()> const& call)
{
    // Each exception kind maps to a fixed text, so a case compares one string. Any other exception
    // type escapes and fails the test.
    try
    {
        call();
        return "done";
    }
    catch (NeskOcaPropertyException const& error)
    {
        return "property error: " + error.Describe();
    }
    catch (NTAL::BadRequestException const& error)
    {
        return std::string("refused: ") + error.what();
    }
    catch (json::type_error const&)
    {
        return "type error";
    }
    catch (json::out_of_range const&)
    {
        return "no member";
    }
    catch (std::invalid_argument const&)
    {
        return "invalid argument";
    }
    catch (std::out_of_range const&)
    {
        return "out of range";
    }
}

// Tests add fakes to the tree at role paths before binding wrappers to them. Bind resolves the
// role through the tree's role cache.
class NeskOcaPropertyTest : public ::testing::Test
{
protected:
    template <typename Wrapper>
    std::shared_ptr<Wrapper> Bind(std::string const& key, std::string const& rolePath)
    {
        // When the cache has no entry for the role, the wrapper is built without an object. It
        // fails only once it is used.
        return std::make_shared<Wrapper>(key, tree.Cache()->Find(rolePath));
    }

    Testing::FrameTree tree;
};

// A value is accepted when the expected text starts with "Set", refused by a conversion rule when
// it is "refused", and otherwise must raise CallOutcome's text.
struct FromJSONCase
{
    char const* value;    // the JSON text under the key
    char const* expected; // the setter's call ("Set..."), "refused", or CallOutcome's text
};

// Applies each value through a wrapper of `Wrapper` bound to `object` and
// compares the setter's calls (or the failure) with the case.
template <typename Wrapper, typename Fake>
void ExpectFromJSON(Testing::FrameTree& tree, Fake& object, std::string const& role,
                    std::vector<FromJSONCase> const& cases)
{
    // One wrapper serves all cases. Its key is "key", which is why refusal messages name 'key'.
    Wrapper wrapper("key", tree.Cache()->Find(role));
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Calls from earlier cases are cleared, so each case sees only its own setter calls.
        object.calls.clear();
        // FromJSON reads the member named by the wrapper's key, so the value is placed under "key"
        // in an object.
        auto const outcome = CallOutcome([&] { wrapper.FromJSON(json{{"key", json::parse(c.value)}}); });
        std::string const expected = c.expected;
        // rfind at position 0 is a prefix test. It tells a successful case, which must record
        // exactly that one setter call, from a failure text.
        if (expected.rfind("Set", 0) == 0)
        {
            EXPECT_EQ(outcome, "done");
            EXPECT_THAT(object.calls, ::testing::ElementsAre(expected));
        }
        else if (expected == "refused")
        {
            // The key, what the rule takes, and the value it got.
            EXPECT_THAT(outcome, ::testing::StartsWith("refused: Member 'key' must be "));
            // dump gives the value's canonical JSON text. For the case "1e39" as a string the
            // message must end with `, not "1e39".`, quotes included.
            EXPECT_THAT(outcome, ::testing::EndsWith(", not " + json::parse(c.value).dump() + "."));
            EXPECT_THAT(object.calls, ::testing::IsEmpty()) << "no setter is called after a failed conversion";
        }
        else
        {
            // Failure texts such as "type error" come from CallOutcome's other branches. These
            // failures, too, must leave the setter uncalled.
            EXPECT_EQ(outcome, expected);
            EXPECT_THAT(object.calls, ::testing::IsEmpty()) << "no setter is called after a failed conversion";
        }
    }
}

// Only the exact string "true" is true; "TRUE" and "yes" are false. Numbers are truncated to an
// integer and their low 32 bits tested. So 0.9 gives 0 (false), -1.5 gives -1 (true), and 2^32 has
// zero low bits (false).
TEST_F(NeskOcaPropertyTest, BooleanRuleTakesTheWordTrueAndTheLow32BitsOfNumbers)
{
    // Add returns the fake by reference. Its calls vector records each setter invocation as text.
    auto& mute = tree.Add<FakeBooleanActuator>("Dev.Channels.1.Mute");
    ExpectFromJSON<BooleanActuator>(tree, mute, "Dev.Channels.1.Mute",
                                    {
                                        {R"("true")", "SetSetting(true)"},
                                        {R"("TRUE")", "SetSetting(false)"},
                                        {R"("yes")", "SetSetting(false)"},
                                        {"true", "SetSetting(true)"},
                                        {"false", "SetSetting(false)"},
                                        {"1", "SetSetting(true)"},
                                        {"0.9", "SetSetting(false)"},
                                        {"-1.5", "SetSetting(true)"},
                                        {"4294967296", "SetSetting(false)"}, // 2^32: low 32 bits are 0
                                        {"null", "refused"},
                                        {"[]", "refused"},
                                        {"{}", "refused"},
                                        {"1e30", "refused"}, // no 64-bit integer holds it
                                    });
}

// Strings are parsed as a leading float: leading spaces are skipped and trailing text like " dB"
// is ignored. Empty or non-numeric text is refused. Values beyond float range, such as 1e39 as
// text or 1e300 as a number, are refused. true reads as 1.
TEST_F(NeskOcaPropertyTest, NumberRuleReadsTextsAsFloatsAndRejectsWhatAFloatCannotHold)
{
    auto& gain = tree.Add<FakeGain>("Dev.Channels.1.Gain");
    ExpectFromJSON<GainActuator>(tree, gain, "Dev.Channels.1.Gain",
                                 {
                                     {R"("-6.5 dB")", "SetGain(-6.5)"},
                                     {R"("  3")", "SetGain(3)"},
                                     {R"("abc")", "refused"},
                                     {R"("")", "refused"},
                                     {R"("1e39")", "refused"},
                                     {"true", "SetGain(1)"},
                                     {"2", "SetGain(2)"},
                                     {"0.25", "SetGain(0.25)"},
                                     {"1e300", "refused"},
                                     {"null", "refused"},
                                     {"[1]", "refused"},
                                 });
    // The Float32 actuator follows the same number rule. -1e300 shows that the negative end of
    // float range is refused too.
    auto& level = tree.Add<FakeFloat32Actuator>("Dev.Channels.1.Level");
    ExpectFromJSON<Float32Actuator>(tree, level, "Dev.Channels.1.Level",
                                    {{"0.5", "SetSetting(0.5)"}, {"-1e300", "refused"}});
}

TEST_F(NeskOcaPropertyTest, IntegerRuleWrapsToTheSwitchPositionsWidth)
{
    auto& mode = tree.Add<FakeSwitch>("Dev.Channels.1.Mode");
    ExpectFromJSON<SwitchActuator>(tree, mode, "Dev.Channels.1.Mode",
                                   {
                                       {"65537", "SetPosition(1)"},
                                       {R"("3")", "SetPosition(3)"},
                                       {"2.7", "SetPosition(2)"},
                                       {"-1.5", "SetPosition(65535)"}, // truncated to -1, then cut
                                       {"-1", "SetPosition(65535)"},
                                       {"18446744073709551615", "SetPosition(65535)"},
                                       {"true", "SetPosition(1)"},
                                       {"1e19", "refused"},
                                       {R"("abc")", "refused"},
                                       {R"("99999999999999999999")", "refused"},
                                       {"null", "refused"},
                                   });
}

// The value is cut to 8 bits; nonzero writes state 1 and zero writes state 2. So 256 cuts to 0
// (state 2), 257 cuts to 1 (state 1), and the text "0" gives state 2.
TEST_F(NeskOcaPropertyTest, IntegerRuleCutsThePowerValueTo8BitsAndWritesState1Or2)
{
    // The role-cache lookup finds nothing here, so this wrapper has no object.
    PowerActuator power("power", tree.Cache()->Find("Dev.PowerManager"));
    // The power manager is not in the role cache (it is no member of the
    // root block): the frame binds it by its fixed number.
    EXPECT_EQ(CallOutcome([&] { power.FromJSON(json{{"power", 1}}); }), "property error: " + std::string(Missing) + "(power)");

    auto& manager = tree.PowerManager();
    // GetObject resolves the object identification directly on the instance, bypassing the role
    // cache, and reaches the tree's power manager.
    PowerActuator bound("power", tree.Instance().GetObject(OCAModel::OcaObjectIdentification({1, 3, 5}, 1, 5)));
    struct Case
    {
        char const* value;
        char const* call;
    } const cases[] = {
        {"256", "SetState(2)"}, {"true", "SetState(1)"}, {"1", "SetState(1)"},
        {"0", "SetState(2)"},   {"257", "SetState(1)"},  {R"("0")", "SetState(2)"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Calls are cleared per case, so each case must produce exactly one SetState call.
        manager.calls.clear();
        bound.FromJSON(json{{"power", json::parse(c.value)}});
        EXPECT_THAT(manager.calls, ::testing::ElementsAre(c.call));
    }
}

TEST_F(NeskOcaPropertyTest, TextRuleTakesOnlyStrings)
{
    auto& label = tree.Add<FakeStringActuator>("Dev.Channels.1.Label");
    ExpectFromJSON<StringActuator>(tree, label, "Dev.Channels.1.Label",
                                   {{R"x("Left (main)")x", "SetSetting(Left (main))"},
                                    {"5", "refused"},
                                    {"null", "refused"}});
}

// A write answered with NotImplemented still counts as success. ParameterOutOfRange raises the
// switch's write failure.
TEST_F(NeskOcaPropertyTest, TheSwitchTakesStatus8AsSuccessAndOtherStatusesAsAFailedWrite)
{
    auto& mode = tree.Add<FakeSwitch>("Dev.Channels.1.Mode");
    auto const wrapper = Bind<SwitchActuator>("mode", "Dev.Channels.1.Mode");
    mode.setStatus = OCAModel::OcaStatusCode::NotImplemented;
    EXPECT_EQ(CallOutcome([&] { wrapper->Set(2); }), "done");
    mode.setStatus = OCAModel::OcaStatusCode::ParameterOutOfRange;
    EXPECT_EQ(CallOutcome([&] { wrapper->Set(2); }), "property error: Can not set switch position.(mode)");
}

// A document that is not an object raises json's type_error. An object lacking the key raises
// json's out_of_range. Neither is converted into a property error.
TEST_F(NeskOcaPropertyTest, FromJSONNeedsAnObjectHoldingTheKey)
{
    tree.Add<FakeGain>("Dev.Channels.1.Gain");
    auto const gain = Bind<GainActuator>("gain", "Dev.Channels.1.Gain");
    EXPECT_EQ(CallOutcome([&] { gain->FromJSON(json::array()); }), "type error");
    EXPECT_EQ(CallOutcome([&] { gain->FromJSON(json{{"other", 1}}); }), "no member");
}

// Each wrapper writes its value in its natural JSON type. 0.1f widened to double prints as
// 0.10000000149011612, floats keep a ".0" as in -20.0, and a uint8 of 200 is written as a number.
TEST_F(NeskOcaPropertyTest, ToJSONWritesEachValueInItsJSONType)
{
    tree.Add<FakeFloat32Actuator>("Dev.A").setting.value = 0.1f;
    tree.Add<FakeGain>("Dev.B").gain.value = -3.5f;
    tree.Add<FakeUint64Sensor>("Dev.C").reading.value = std::uint64_t{1} << 40;
    tree.Add<FakeUint8Sensor>("Dev.D").reading.value = 200;
    tree.Add<FakeBooleanSensor>("Dev.E").reading.value = false;
    tree.Add<FakeStringSensor>("Dev.F").text.value = "Ünit 1";
    tree.Add<FakeLevelSensor>("Dev.G").reading.value = -20.0f;
    tree.Add<FakeFloat32Sensor>("Dev.H").reading.value = 1.5f;
    tree.Add<FakeSwitch>("Dev.I").position.value = 2;
    tree.Add<FakeBooleanActuator>("Dev.J").setting.value = true;
    tree.Add<FakeStringActuator>("Dev.K").setting.value = "Left";

    struct Case
    {
        std::shared_ptr<INeskOcaProperty> wrapper;
        char const* expected;
    } const cases[] = {
        {Bind<Float32Actuator>("k", "Dev.A"), R"({"k":0.10000000149011612})"},
        {Bind<GainActuator>("k", "Dev.B"), R"({"k":-3.5})"},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>>("k", "Dev.C"),
         R"({"k":1099511627776})"},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>>("k", "Dev.D"), R"({"k":200})"},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>>("k", "Dev.E"), R"({"k":false})"},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>>("k", "Dev.F"), R"({"k":"Ünit 1"})"},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaLevelSensor, float>>("k", "Dev.G"), R"({"k":-20.0})"},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>>("k", "Dev.H"), R"({"k":1.5})"},
        {Bind<SwitchActuator>("k", "Dev.I"), R"({"k":2})"},
        {Bind<BooleanActuator>("k", "Dev.J"), R"({"k":true})"},
        {Bind<StringActuator>("k", "Dev.K"), R"({"k":"Left"})"},
        {NTAL::CreateStaticSensorProperty("k", "fixed"), R"({"k":"fixed"})"},
    };
    // Each case compares the dumped text, so number formatting is part of what is checked.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Serialization::DumpJSON(c.wrapper->ToJSON()), c.expected);
    }
    // Unsigned values stay unsigned in the document.
    EXPECT_TRUE(cases[2].wrapper->ToJSON()["k"].is_number_unsigned());
}

// ToJSON shows 1 only for Working; Standby, Off and None all show 0, always as an unsigned number.
TEST_F(NeskOcaPropertyTest, PowerShows1OnlyWhileWorking)
{
    PowerActuator power("power", tree.Instance().GetObject(OCAModel::OcaObjectIdentification({}, 1, 5)));
    struct Case
    {
        OCAModel::OcaPowerState state;
        int shown;
    } const cases[] = {
        {OCAModel::OcaPowerState::Working, 1},
        {OCAModel::OcaPowerState::Standby, 0},
        {OCAModel::OcaPowerState::Off, 0},
        {OCAModel::OcaPowerState::None, 0},
    };
    for (auto const& c : cases)
    {
        // The fake's state changes between reads, so each ToJSON must read the power state afresh.
        tree.PowerManager().state.value = c.state;
        EXPECT_EQ(power.ToJSON(), json({{"power", c.shown}}));
        EXPECT_TRUE(power.ToJSON()["power"].is_number_unsigned());
    }
}

// "OK" maps to 0, "Warning" to 1 and "Fault" to 2; anything else maps to 3. The search is
// case-sensitive and checks OK, then Warning, then Fault, whatever their positions in the text. So
// "Warning and OK" gives 0, "Fault and Warning" gives 1, and "fault", "" and "O" give 3.
TEST_F(NeskOcaPropertyTest, StatusTextsMapToNumbersByTheFirstWordFound)
{
    auto& status = tree.Add<FakeStringSensor>("Dev.Status.Text");
    auto const wrapper = Bind<NTAL::NeskOcaStatusSensorProperty>("status", "Dev.Status.Text");
    struct Case
    {
        char const* text;
        int number;
    } const cases[] = {
        {"OK", 0},      {"Warning", 1},         {"Warning and OK", 0}, {"Fault", 2},
        {"fault", 3},   {"Fault and Warning", 1}, {"", 3},            {"O", 3},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        status.text.value = c.text;
        EXPECT_EQ(Serialization::DumpJSON(wrapper->ToJSON()), "{\"status\":" + std::to_string(c.number) + "}");
        EXPECT_TRUE(wrapper->ToJSON()["status"].is_number_integer());
    }
    // A non-OK read status makes ToJSON raise the sensor's read failure. FromJSON still succeeds,
    // since the status sensor ignores writes.
    status.text.status = 5;
    EXPECT_EQ(CallOutcome([&] { wrapper->ToJSON(); }), "property error: Can not read sensor.(status)");
    EXPECT_EQ(CallOutcome([&] { wrapper->FromJSON(json{{"status", "OK"}}); }), "done");
}

// Every getter and setter fails, and each row fixes the exact failure text of its wrapper type.
// The Float32 actuator reports "Can not read setting." for writes as well.
TEST_F(NeskOcaPropertyTest, ReadAndWriteFailuresCarryTheirRowsText)
{
    auto& a = tree.Add<FakeStringActuator>("Dev.A");
    auto& b = tree.Add<FakeBooleanActuator>("Dev.B");
    auto& c = tree.Add<FakeGain>("Dev.C");
    auto& d = tree.Add<FakeFloat32Actuator>("Dev.D");
    auto& e = tree.Add<FakeSwitch>("Dev.E");
    auto& power = tree.PowerManager();
    auto& f = tree.Add<FakeStringSensor>("Dev.F");
    auto& g = tree.Add<FakeBooleanSensor>("Dev.G");
    auto& h = tree.Add<FakeLevelSensor>("Dev.H");
    auto& i = tree.Add<FakeFloat32Sensor>("Dev.I");
    auto& j = tree.Add<FakeUint8Sensor>("Dev.J");
    auto& k = tree.Add<FakeUint64Sensor>("Dev.K");
    // Every getter and setter answers 4 (device error).
    a.setting.status = b.setting.status = c.gain.status = d.setting.status = e.position.status = 4;
    power.state.status = f.text.status = g.reading.status = 4;
    h.reading.status = i.reading.status = j.reading.status = k.reading.status = 4;
    // setStatus governs the setters, separate from each property's read status.
    a.setStatus = b.setStatus = c.setStatus = d.setStatus = e.setStatus = power.setStatus = 4;

    // The power manager is outside the role cache, so it is bound by identification, as in the
    // power tests.
    auto const powerObject = tree.Instance().GetObject(OCAModel::OcaObjectIdentification({}, 1, 5));
    struct Case
    {
        std::shared_ptr<INeskOcaProperty> wrapper;
        char const* readFailure;
        char const* writeFailure; // null: a sensor
        char const* written;      // a value its rule takes
    } const cases[] = {
        {Bind<StringActuator>("k", "Dev.A"), "Can not get string value.", "Can not set string value.", R"("x")"},
        {Bind<BooleanActuator>("k", "Dev.B"), "Can not read value.", "Can not set value.", "true"},
        {Bind<GainActuator>("k", "Dev.C"), "Can not read gain value.", "Gain value can not be set", "1"},
        {Bind<Float32Actuator>("k", "Dev.D"), "Can not read setting.", "Can not read setting.", "1"},
        {Bind<SwitchActuator>("k", "Dev.E"), "Can not get the reading from this switch.",
         "Can not set switch position.", "1"},
        {std::make_shared<PowerActuator>("k", powerObject), "Can not get power state.",
         "Power state can not be set.", "1"},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>>("k", "Dev.F"), "Can not read value.",
         nullptr, nullptr},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>>("k", "Dev.G"), "Can not read value.", nullptr,
         nullptr},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaLevelSensor, float>>("k", "Dev.H"), "Can not read sensor type.",
         nullptr, nullptr},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>>("k", "Dev.I"), "Can not read sensor type.",
         nullptr, nullptr},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>>("k", "Dev.J"),
         "Can not read sensor type.", nullptr, nullptr},
        {Bind<NeskOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>>("k", "Dev.K"),
         "Can not read sensor type.", nullptr, nullptr},
    };
    for (auto const& row : cases)
    {
        SCOPED_TRACE(row.readFailure);
        // Read failures carry the row's text followed by the key in parentheses.
        EXPECT_EQ(CallOutcome([&] { row.wrapper->ToJSON(); }), "property error: " + std::string(row.readFailure) + "(k)");
        if (row.writeFailure != nullptr)
        {
            EXPECT_EQ(CallOutcome([&] { row.wrapper->FromJSON(json{{"k", json::parse(row.written)}}); }),
                      "property error: " + std::string(row.writeFailure) + "(k)");
        }
        else
        {
            // Sensor rows have no write text, and a write to them must finish without error.
            EXPECT_EQ(CallOutcome([&] { row.wrapper->FromJSON(json{{"k", 1}}); }), "done") << "sensors ignore writes";
        }
    }
}

// Four ways a wrapper lacks its object: a role not in the cache, a role holding an object of
// another class, an object removed after the cache was taken, and a status sensor with an unknown
// role. Each keeps its name, but any read or write raises the Missing error.
TEST_F(NeskOcaPropertyTest, AWrapperWithoutItsObjectSaysThePropertyDoesNotExist)
{
    auto& mute = tree.Add<FakeBooleanActuator>("Dev.Channels.1.Mute");
    tree.Add<FakeGain>("Dev.Channels.1.Gain");
    tree.Add<FakeBooleanActuator>("Dev.Channels.1.Gone");
    // The cache is taken before Vanish, so the "Gone" role is still found while its object no
    // longer exists.
    auto const cache = tree.Cache();
    tree.Vanish("Dev.Channels.1.Gone");

    struct Case
    {
        char const* what;
        std::shared_ptr<INeskOcaProperty> wrapper;
    } const cases[] = {
        {"role not found", NTAL::CreateBooleanActuatorProperty("mute", "Dev.Channels.1.Nothing", nullptr, *cache)},
        {"object of another class", NTAL::CreateBooleanActuatorProperty("mute", "Dev.Channels.1.Gain", nullptr, *cache)},
        {"object gone", NTAL::CreateBooleanActuatorProperty("mute", "Dev.Channels.1.Gone", nullptr, *cache)},
        {"status sensor", NTAL::CreateStatusSensorProperty("mute", "Dev.Nothing", nullptr, *cache)},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The name comes from the key alone, so it is available even without an object.
        EXPECT_EQ(c.wrapper->GetName(), "mute");
        EXPECT_EQ(CallOutcome([&] { c.wrapper->ToJSON(); }), "property error: This property does not exist.(mute)");
    }
    // A write through an unbound wrapper fails the same way. The real Mute fake at a sibling role
    // must stay untouched.
    EXPECT_EQ(CallOutcome([&] { cases[0].wrapper->FromJSON(json{{"mute", true}}); }),
              "property error: This property does not exist.(mute)");
    EXPECT_THAT(mute.calls, ::testing::IsEmpty());
    EXPECT_EQ(NeskOcaPropertyException("mute", Missing).Describe(), "This property does not exist.(mute)");
}

// Each factory gets a fresh role: the bound wrapper must hold the added fake and write its default
// document. The same factory given a role the device lacks yields a wrapper whose object has
// expired, and whose ToJSON throws.
TEST_F(NeskOcaPropertyTest, EveryFactoryBindsItsRolesObjectOrNothing)
{
    using Factory = std::shared_ptr<INeskOcaProperty> (*)(std::string const&, std::string const&,
                                                          NTAL::PropertyInstance const&, NTAL::PropertyLookupCache const&);
    struct Case
    {
        Factory create;
        std::function<OCAModel::IOcaRoot&(std::string const&)> add;
        char const* json; // the bound wrapper's document
    } const cases[] = {
        {NTAL::CreateStringActuatorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeStringActuator>(r); }, R"({"k":"text"})"},
        {NTAL::CreateStringSensorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeStringSensor>(r); }, R"({"k":"PLM 20K44"})"},
        {NTAL::CreateStatusSensorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeStringSensor>(r); }, R"({"k":3})"},
        {NTAL::CreateBooleanActuatorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeBooleanActuator>(r); }, R"({"k":true})"},
        {NTAL::CreateLevelSensorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeLevelSensor>(r); }, R"({"k":-20.0})"},
        {NTAL::CreateGainActuatorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeGain>(r); }, R"({"k":-6.0})"},
        {NTAL::CreateFloat32SensorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeFloat32Sensor>(r); }, R"({"k":-20.0})"},
        {NTAL::CreateSwitchActuatorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeSwitch>(r); }, R"({"k":1})"},
        {NTAL::CreateUint8SensorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeUint8Sensor>(r); }, R"({"k":0})"},
        {NTAL::CreateUint64SensorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeUint64Sensor>(r); }, R"({"k":0})"},
        {NTAL::CreateFloat32ActuatorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeFloat32Actuator>(r); }, R"({"k":0.5})"},
        {NTAL::CreateBooleanSensorProperty, [&](auto const& r) -> OCAModel::IOcaRoot& { return tree.Add<FakeBooleanSensor>(r); }, R"({"k":true})"},
    };
    int index = 0;
    for (auto const& c : cases)
    {
        // Roles P1 to P12 are distinct, so each iteration's fake has its own path.
        std::string const role = "Dev.Channels.1.P" + std::to_string(++index);
        SCOPED_TRACE(role);
        auto& object = c.add(role);
        // A fresh cache is taken after each add, so it includes the fake just added.
        auto const cache = tree.Cache();
        auto const bound = c.create("k", role, tree.SharedInstance(), *cache);
        // GetObject returns a weak reference, and its locked pointer must be the very fake that
        // was added.
        EXPECT_EQ(bound->GetObject().lock().get(), &object);
        EXPECT_EQ(Serialization::DumpJSON(bound->ToJSON()), c.json);

        // A role the device lacks is no error until the wrapper is used.
        auto const unbound = c.create("k", role + ".Missing", tree.SharedInstance(), *cache);
        EXPECT_EQ(unbound->GetName(), "k");
        EXPECT_TRUE(unbound->GetObject().expired());
        EXPECT_THROW(unbound->ToJSON(), NeskOcaPropertyException);
    }
}

// The device-name wrapper is bound to the device manager by identification and given a fake frame
// whose device ID serves as the fallback name.
class DeviceNamePropertyTest : public NeskOcaPropertyTest
{
protected:
    // Resetting this pointer later leaves the wrapper without a frame, after which ToJSON writes
    // null.
    std::shared_ptr<Fakes::FakeNTALFrame> frame =
        std::make_shared<Fakes::FakeNTALFrame>(Common::DeviceIDFromString("6f1c2b3a-0d4e-5f60-8a7b-9c0d1e2f3a4b"));
    NTAL::NeskOcaDeviceNameProperty name{"name",
                                         tree.Instance().GetObject(OCAModel::OcaObjectIdentification({}, 1, 1)),
                                         frame};
};

// A readable name is shown as is. A failed read shows the frame's device ID in angle brackets.
// With no frame the document is null.
TEST_F(DeviceNamePropertyTest, ShowsTheDevicesNameOrItsIDWhenTheNameCannotBeRead)
{
    auto& manager = tree.DeviceManager();
    manager.deviceName = {OCAModel::OcaStatusCode::OK, "Stage left"};
    EXPECT_EQ(Serialization::DumpJSON(name.ToJSON()), R"({"name":"Stage left"})");
    manager.deviceName.status = OCAModel::OcaStatusCode::ProcessingFailed;
    EXPECT_EQ(Serialization::DumpJSON(name.ToJSON()), R"({"name":"<6f1c2b3a-0d4e-5f60-8a7b-9c0d1e2f3a4b>"})");

    frame.reset();
    EXPECT_TRUE(name.ToJSON().is_null());
}

// A document that is not an object, or that lacks "name", raises the Missing error without a call.
// A non-string value is refused. A setter failure raises "Failed to update device name". Once the
// manager vanishes, reads and writes both raise Missing.
TEST_F(DeviceNamePropertyTest, WritesANameOnlyFromADocumentHoldingIt)
{
    auto& manager = tree.DeviceManager();
    EXPECT_EQ(CallOutcome([&] { name.FromJSON(json::object()); }), "property error: This property does not exist.(name)");
    EXPECT_EQ(CallOutcome([&] { name.FromJSON("name"); }), "property error: This property does not exist.(name)");
    EXPECT_THAT(manager.calls, ::testing::IsEmpty());

    EXPECT_EQ(CallOutcome([&] { name.FromJSON(json{{"name", 5}}); }),
              "refused: Member 'name' must be a string, not 5.");
    // The fake manager refuses names until told otherwise.
    EXPECT_EQ(CallOutcome([&] { name.FromJSON(json{{"name", "A"}}); }), "property error: Failed to update device name(name)");
    manager.setStatus = OCAModel::OcaStatusCode::OK;
    EXPECT_EQ(CallOutcome([&] { name.FromJSON(json{{"name", "B"}}); }), "done");
    // The refused write of "A" is still recorded, so calls log attempted writes, not successful
    // ones.
    EXPECT_THAT(manager.calls, ::testing::ElementsAre("SetDeviceName(A)", "SetDeviceName(B)"));

    tree.Vanish("Dev.DeviceManager");
    EXPECT_EQ(CallOutcome([&] { name.FromJSON(json{{"name", "C"}}); }), "property error: This property does not exist.(name)");
    EXPECT_EQ(CallOutcome([&] { name.ToJSON(); }), "property error: This property does not exist.(name)");
}

// The document always uses the key "channels", not the wrapper's name "chs", and joins the frame's
// channel IDs with spaces. An empty list writes null.
TEST_F(NeskOcaPropertyTest, ChannelsBlockListsTheFramesChannelIDs)
{
    auto const frame = std::make_shared<Fakes::FakeNTALFrame>();
    NTAL::NeskOcaChannelsBlockProperty channels("chs", {}, frame);
    frame->SetChannels({"3", "4"});
    EXPECT_EQ(Serialization::DumpJSON(channels.ToJSON()), R"({"channels":"3 4"})");
    frame->SetChannels({"7"});
    EXPECT_EQ(Serialization::DumpJSON(channels.ToJSON()), R"({"channels":"7"})");
    frame->SetChannels({});
    EXPECT_TRUE(channels.ToJSON().is_null());
    frame->SetChannels({"3"});
    channels.FromJSON(json{{"chs", "9"}});
    // FromJSON leaves the frame's channels unchanged: the single channel "3" remains.
    EXPECT_EQ(frame->channels.size(), 1u);

    // A wrapper whose frame reference is empty writes null instead of failing.
    NTAL::NeskOcaChannelsBlockProperty orphan("chs", {}, std::weak_ptr<NTAL::INTALFrame>());
    EXPECT_TRUE(orphan.ToJSON().is_null());
}
} // namespace
