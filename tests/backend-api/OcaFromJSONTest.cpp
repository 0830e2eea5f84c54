// Applying a client's JSON to OCA objects and value types: which setters run,
// in which order, and how each failure is reported.

#include <Serialization/JSONDeserializer.h>

#include <Fakes/OcaObjects.h>

#include <Serialization/JSONSerializerException.h>
#include <Serialization/SetterRefusedException.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Fakes;
using Strings = std::vector<std::string>;

// The ways Deserialize can end, as Apply classifies them.
enum class Outcome
{
    Accepted,
    TypeError,
    ReadOnly,
    WrongObject,
    Refused,
};

// Gives each outcome a name, so a mismatch in EXPECT_STREQ prints words rather than numbers.
char const* OutcomeName(Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::Accepted:
        return "accepted";
    case Outcome::TypeError:
        return "type error";
    case Outcome::ReadOnly:
        return "read-only";
    case Outcome::WrongObject:
        return "wrong object";
    case Outcome::Refused:
        return "refused";
    }
    return "?";
}

// An object, the record of its setter calls and the statuses its setters
// answer (null for value types, which have none).
struct Target
{
    // Keeps the object alive; calls and refusals point into it, so they stay valid as long as this
    // pointer holds it.
    std::shared_ptr<Common::IJSONObject> object;
    // For value types this points at one shared empty vector, since they record no calls.
    std::vector<std::string> const* calls;
    std::map<std::string, OCAModel::OcaStatus>* refusals = nullptr;
};

// Makes a fresh fake on each call, so no case sees another's recorded calls or refusals.
template <typename Fake>
std::function<Target()> MakeTarget()
{
    return [] {
        auto fake = std::make_shared<Fake>();
        return Target{fake, &fake->calls, &fake->refusals};
    };
}

template <typename Value>
std::function<Target()> MakeValue()
{
    return [] {
        // Shared by all value targets and never written, so each compares equal to an empty
        // expected list.
        static std::vector<std::string> const none;
        return Target{std::make_shared<Value>(), &none};
    };
}

// What a refused setter reported.
struct Refusal
{
    // Stays OK unless Apply copies a refusal in.
    OCAModel::OcaStatus status = OK;
    std::string text;
};

// Runs Deserialize on the body and maps the way it ended to an Outcome; a refusal's status and
// message are copied out only when refusal is not null.
Outcome Apply(Common::IJSONObject& object, nlohmann::json const& body, Refusal* refusal = nullptr)
{
    Serialization::JSONDeserializer deserializer(body);
    try
    {
        object.Deserialize(deserializer);
        return Outcome::Accepted;
    }
    catch (Serialization::SetterRefusedException const& error)
    {
        if (refusal != nullptr)
        {
            *refusal = {error.GetStatus(), error.what()};
        }
        return Outcome::Refused;
    }
    catch (nlohmann::json::type_error const&)
    {
        // Errors from nlohmann's conversions, such as reading a string as a number, count as type
        // errors.
        return Outcome::TypeError;
    }
    catch (Serialization::JSONSerializerException const& error)
    {
        // A serializer exception of any kind other than ReadOnly counts as WrongObject; an
        // exception of any other type escapes and fails the test.
        return error.GetKind() == Serialization::JSONSerializerException::ReadOnly ? Outcome::ReadOnly
                                                                                  : Outcome::WrongObject;
    }
}

struct FromJSONCase
{
    char const* name;
    std::function<Target()> make;
    char const* body;
    Outcome outcome;
    Strings calls;
};

// Each case lists, in order, the setter calls the fake recorded. A boolean reads as 1 for a
// number, a fraction is cut toward zero (2.7 gives SetPosition(2)), and a value outside the target
// type, such as 70000 for 16 bits, 2147483648 for a 32-bit signed setting or -1 for an unsigned
// one, is a type error before any setter runs. The power manager keeps only the low byte of State:
// 257 gives 1 and -1 gives 255.
FromJSONCase const fromJSONCases[] = {
    // Leaf keys: accepted kinds and conversions.
    {"gain", MakeTarget<FakeGain>(), R"({"Gain":-6})", Outcome::Accepted, {"SetGain(-6)"}},
    {"gain from a boolean", MakeTarget<FakeGain>(), R"({"Gain":true})", Outcome::Accepted, {"SetGain(1)"}},
    {"gain from a string", MakeTarget<FakeGain>(), R"({"Gain":"x"})", Outcome::TypeError, {}},
    {"gain from null", MakeTarget<FakeGain>(), R"({"Gain":null})", Outcome::TypeError, {}},
    {"gain too large for a float", MakeTarget<FakeGain>(), R"({"Gain":1e300})", Outcome::TypeError, {}},
    {"frequency", MakeTarget<FakeFrequencyActuator>(), R"({"Frequency":1000.5})", Outcome::Accepted,
     {"SetFrequency(1000.5)"}},
    {"position", MakeTarget<FakeSwitch>(), R"({"Position":2})", Outcome::Accepted, {"SetPosition(2)"}},
    {"position with a fraction", MakeTarget<FakeSwitch>(), R"({"Position":2.7})", Outcome::Accepted, {"SetPosition(2)"}},
    {"position above 16 bits", MakeTarget<FakeSwitch>(), R"({"Position":70000})", Outcome::TypeError, {}},
    {"negative position", MakeTarget<FakeSwitch>(), R"({"Position":-1})", Outcome::TypeError, {}},
    {"boolean setting", MakeTarget<FakeBooleanActuator>(), R"({"Setting":true})", Outcome::Accepted,
     {"SetSetting(true)"}},
    {"boolean setting from a number", MakeTarget<FakeBooleanActuator>(), R"({"Setting":1})", Outcome::TypeError, {}},
    {"signed setting", MakeTarget<FakeInt32Actuator>(), R"({"Setting":-5})", Outcome::Accepted, {"SetSetting(-5)"}},
    {"signed setting far out of range", MakeTarget<FakeInt32Actuator>(), R"({"Setting":1e30})", Outcome::TypeError, {}},
    {"signed setting just out of range", MakeTarget<FakeInt32Actuator>(), R"({"Setting":2147483648})",
     Outcome::TypeError, {}},
    {"unsigned setting at its maximum", MakeTarget<FakeUint64Actuator>(), R"({"Setting":18446744073709551615})",
     Outcome::Accepted, {"SetSetting(18446744073709551615)"}},
    {"negative unsigned setting", MakeTarget<FakeUint64Actuator>(), R"({"Setting":-1})", Outcome::TypeError, {}},
    {"unsigned setting from a float beyond 64 bits", MakeTarget<FakeUint64Actuator>(), R"({"Setting":1.8446744073709552e19})",
     Outcome::TypeError, {}},
    {"float setting", MakeTarget<FakeFloat32Actuator>(), R"({"Setting":0.25})", Outcome::Accepted, {"SetSetting(0.25)"}},

    // Worker keys: only their own kinds count; the leaf key comes first.
    {"enabled and label", MakeTarget<FakeGain>(), R"({"Label":"A","Enabled":false,"Gain":3})", Outcome::Accepted,
     {"SetGain(3)", "SetEnabled(false)", "SetLabel(A)"}},
    {"enabled and label of the wrong kind", MakeTarget<FakeGain>(), R"({"Enabled":"yes","Label":5})", Outcome::Accepted,
     {}},
    {"sensor takes enabled and label only", MakeTarget<FakeFloat32Sensor>(),
     R"({"Enabled":true,"Reading":3,"MinReading":1})", Outcome::Accepted, {"SetEnabled(true)"}},
    {"block", MakeTarget<FakeBlock>(), R"({"Label":"B","Members":[],"Type":3})", Outcome::Accepted, {"SetLabel(B)"}},
    {"string actuator through the worker visitor", MakeTarget<FakeStringActuator>(),
     R"({"Setting":"x","Label":"C"})", Outcome::Accepted, {"SetLabel(C)"}},
    {"keys that are never read", MakeTarget<FakeGain>(), R"({"MinGain":3,"MaxGain":4,"Reading":1,"Owner":"x"})",
     Outcome::Accepted, {}},
    {"a body that is no object", MakeTarget<FakeGain>(), R"([{"Gain":1}])", Outcome::Accepted, {}},
    {"wrong leaf kind stops before the worker keys", MakeTarget<FakeGain>(), R"({"Gain":"x","Label":"A"})",
     Outcome::TypeError, {}},

    // Identity checks come last: the setters have run when they fail.
    {"matching identity", MakeTarget<FakeGain>(),
     R"({"ClassID":[1,1,1,5],"ObjectNumber":4100,"Role":"Dev.Test","ClassVersion":9,"Lockable":"x","Gain":1})",
     Outcome::Accepted, {"SetGain(1)"}},
    {"another object number", MakeTarget<FakeGain>(), R"({"Label":"A","ObjectNumber":1})", Outcome::WrongObject,
     {"SetLabel(A)"}},
    {"another class", MakeTarget<FakeGain>(), R"({"Gain":2,"ClassID":[1,1,1]})", Outcome::WrongObject, {"SetGain(2)"}},
    {"another role", MakeTarget<FakeGain>(), R"({"Role":"Dev.Other"})", Outcome::WrongObject, {}},
    {"a role that is no string", MakeTarget<FakeGain>(), R"({"Role":5})", Outcome::WrongObject, {}},
    {"an object number beyond 32 bits", MakeTarget<FakeGain>(), R"({"ObjectNumber":4294971396})", Outcome::TypeError,
     {}},
    {"a class ID element beyond 16 bits", MakeTarget<FakeGain>(), R"({"ClassID":[1,1,1,65541]})", Outcome::TypeError,
     {}},
    {"a class ID that is no array", MakeTarget<FakeGain>(), R"({"ClassID":5})", Outcome::TypeError, {}},
    {"device manager checks identity", MakeTarget<FakeOcaDeviceManager>(), R"({"ObjectNumber":2})", Outcome::WrongObject,
     {}},
    {"subscription manager checks identity", MakeTarget<FakeOcaSubscriptionManager>(), R"({"Role":"Dev.SubscriptionManager"})",
     Outcome::Accepted, {}},

    // Managers.
    {"power state", MakeTarget<FakePowerManager>(), R"({"State":1})", Outcome::Accepted, {"SetState(1)"}},
    {"power state keeps its low byte", MakeTarget<FakePowerManager>(), R"({"State":257})", Outcome::Accepted,
     {"SetState(1)"}},
    {"power state of -1", MakeTarget<FakePowerManager>(), R"({"State":-1})", Outcome::Accepted, {"SetState(255)"}},
    {"power state from a boolean", MakeTarget<FakePowerManager>(), R"({"State":true})", Outcome::Accepted,
     {"SetState(1)"}},
    {"power state beyond an int", MakeTarget<FakePowerManager>(), R"({"State":1e30})", Outcome::TypeError, {}},
    {"power state from a string", MakeTarget<FakePowerManager>(), R"({"State":"on"})", Outcome::TypeError, {}},
    {"power body without a state", MakeTarget<FakePowerManager>(), R"({})", Outcome::Accepted, {}},
    {"power body that is no object", MakeTarget<FakePowerManager>(), R"([1])", Outcome::TypeError, {}},
    {"power manager makes no identity checks", MakeTarget<FakePowerManager>(), R"({"State":2,"ObjectNumber":99})",
     Outcome::Accepted, {"SetState(2)"}},
    {"firmware manager ignores the body", MakeTarget<FakeFirmwareManager>(), R"({"ObjectNumber":99,"Versions":1})",
     Outcome::Accepted, {}},

    // Read-only value types.
    {"version", MakeValue<OCAModel::OcaVersion>(), R"({})", Outcome::ReadOnly, {}},
    {"object identification", MakeValue<OCAModel::OcaObjectIdentification>(), R"({"ONo":1})", Outcome::ReadOnly,
     {}},
    {"class identification", MakeValue<OCAModel::OcaClassIdentification>(), R"({})", Outcome::ReadOnly, {}},
    {"manager descriptor", MakeValue<OCAModel::OcaManagerDescriptor>(), R"({})", Outcome::ReadOnly, {}},
    {"port", MakeValue<OCAModel::OcaPort>(), R"({})", Outcome::ReadOnly, {}},
};

// The leaf key is set before Enabled and Label whatever the body's order; a worker key of the
// wrong kind is skipped without error; a leaf of the wrong kind stops the body before any worker
// key; identity keys are checked after the setters, so their calls stay recorded when the check
// fails.
TEST(OcaFromJSONTest, AppliesTheBodyThroughTheSetters)
{
    for (FromJSONCase const& testCase : fromJSONCases)
    {
        SCOPED_TRACE(std::string(testCase.name) + ": " + testCase.body);
        // A fresh target for each case.
        Target const target = testCase.make();
        Outcome const outcome = Apply(*target.object, nlohmann::json::parse(testCase.body));
        EXPECT_STREQ(OutcomeName(outcome), OutcomeName(testCase.outcome));
        // Checks the calls and their order; an empty expected list means no setter ran.
        EXPECT_EQ(*target.calls, testCase.calls);
    }
}

// A setter that refuses its value stops the body there: the keys after it are
// not applied, those before it stay applied, and the refusal names the key
// and the value as the body wrote it.
TEST(OcaFromJSONTest, ARefusedValueStopsTheBodyAndIsNamed)
{
    // Two statuses with their own wording in the message; status 10 in the table has none and is
    // written by its number.
    constexpr OCAModel::OcaStatus OutOfRange = OCAModel::OcaStatusCode::ParameterOutOfRange;
    constexpr OCAModel::OcaStatus NotNow = OCAModel::OcaStatusCode::InvalidRequest;
    struct Case
    {
        char const* name;
        std::function<Target()> make;
        std::string body;
        char const* setter;
        OCAModel::OcaStatus status;
        Strings calls;
        std::string text;
    };
    // For this 300000-character label the message keeps the first 200 characters of the value's
    // JSON text (the quote and 199 B's), then an ellipsis and the full length 300002, which counts
    // the two quotes.
    std::string const longLabel(300000, 'B');
    // The message names the parsed JSON value, not what the setter got: State 257 reaches SetState
    // as 1 but is named 257, and Frequency 1e6 is recorded by the fake as 1e+06 but written
    // 1000000.0 in the message.
    Case const cases[] = {
        {"gain above its maximum", MakeTarget<FakeGain>(), R"({"Gain":0.5,"Enabled":true,"Label":"A"})", "SetGain",
         OutOfRange, {"SetGain(0.5)"}, "Value out of range for 'Gain': 0.5"},
        {"enabled not implemented after the gain", MakeTarget<FakeGain>(), R"({"Gain":-6,"Enabled":true,"Label":"A"})",
         "SetEnabled", NotImplemented, {"SetGain(-6)", "SetEnabled(true)"}, "Value cannot be set for 'Enabled': true"},
        {"label", MakeTarget<FakeBlock>(), R"({"Label":"B"})", "SetLabel", OutOfRange, {"SetLabel(B)"},
         R"(Value out of range for 'Label': "B")"},
        // The value shown is cut: the client made it as long as it liked.
        {"a label of 300 KB", MakeTarget<FakeBlock>(), R"({"Label":")" + longLabel + R"("})", "SetLabel", OutOfRange,
         {"SetLabel(" + longLabel + ")"},
         "Value out of range for 'Label': \"" + std::string(199, 'B') + "\xE2\x80\xA6[cut: 300002 characters]"},
        {"frequency", MakeTarget<FakeFrequencyActuator>(), R"({"Frequency":1e6})", "SetFrequency", OutOfRange,
         {"SetFrequency(1e+06)"}, "Value out of range for 'Frequency': 1000000.0"},
        {"position not now", MakeTarget<FakeSwitch>(), R"({"Position":1})", "SetPosition", NotNow, {"SetPosition(1)"},
         "Value not accepted in the object's present state for 'Position': 1"},
        {"boolean setting", MakeTarget<FakeBooleanActuator>(), R"({"Setting":true})", "SetSetting", OutOfRange,
         {"SetSetting(true)"}, "Value out of range for 'Setting': true"},
        {"signed setting", MakeTarget<FakeInt32Actuator>(), R"({"Setting":-700})", "SetSetting", OutOfRange,
         {"SetSetting(-700)"}, "Value out of range for 'Setting': -700"},
        {"a status of no known kind", MakeTarget<FakeFloat32Actuator>(), R"({"Setting":2})", "SetSetting", 10,
         {"SetSetting(2)"}, "Value refused with status 10 for 'Setting': 2"},
        {"power state", MakeTarget<FakePowerManager>(), R"({"State":257})", "SetState", OutOfRange, {"SetState(1)"},
         "Value out of range for 'State': 257"},
        // The refusal ends the body before the identity checks.
        {"refused before the identity checks", MakeTarget<FakeGain>(), R"({"Gain":0.5,"ObjectNumber":1})", "SetGain",
         OutOfRange, {"SetGain(0.5)"}, "Value out of range for 'Gain': 0.5"},
    };
    for (Case const& testCase : cases)
    {
        // Only the first 100 characters of the body go into the trace, which keeps the 300 KB case
        // readable.
        SCOPED_TRACE(std::string(testCase.name) + ": " + testCase.body.substr(0, 100));
        Target const target = testCase.make();
        (*target.refusals)[testCase.setter] = testCase.status;
        Refusal refusal;
        Outcome const outcome = Apply(*target.object, nlohmann::json::parse(testCase.body), &refusal);
        EXPECT_STREQ(OutcomeName(outcome), OutcomeName(Outcome::Refused));
        EXPECT_EQ(refusal.status, testCase.status);
        EXPECT_EQ(refusal.text, testCase.text);
        EXPECT_EQ(*target.calls, testCase.calls);
    }
}

TEST(OcaFromJSONTest, EventIDReadsBothMembersAndKeepsWhatIsAbsent)
{
    struct Case
    {
        char const* body;
        Outcome outcome;
        std::uint16_t defLevel;
        std::uint16_t eventIndex;
    };
    // Starting from (7, 9): an absent member keeps its value, true reads as 1 and 2.5 as 2.
    // DefLevel is assigned before EventIndex is read, so a bad EventIndex leaves DefLevel 3 set,
    // while a bad DefLevel (70000 beyond 16 bits, or -1) or a body that is no object changes
    // nothing.
    Case const cases[] = {
        {R"({"DefLevel":1,"EventIndex":1})", Outcome::Accepted, 1, 1},
        {R"({"DefLevel":true,"EventIndex":2.5})", Outcome::Accepted, 1, 2},
        // An unsubscription passes "{}": the preset event stays.
        {R"({})", Outcome::Accepted, 7, 9},
        {R"({"DefLevel":3})", Outcome::Accepted, 3, 9},
        {R"({"EventIndex":4})", Outcome::Accepted, 7, 4},
        {R"({"DefLevel":3,"EventIndex":"x"})", Outcome::TypeError, 3, 9},
        {R"({"DefLevel":70000,"EventIndex":1})", Outcome::TypeError, 7, 9},
        {R"({"DefLevel":-1})", Outcome::TypeError, 7, 9},
        {R"([1,2])", Outcome::TypeError, 7, 9},
    };
    for (Case const& testCase : cases)
    {
        SCOPED_TRACE(testCase.body);
        // The preset values show which members the body changed.
        OCAModel::OcaEventID eventID(7, 9);
        EXPECT_STREQ(OutcomeName(Apply(eventID, nlohmann::json::parse(testCase.body))), OutcomeName(testCase.outcome));
        EXPECT_EQ(eventID.DefLevel, testCase.defLevel);
        EXPECT_EQ(eventID.EventIndex, testCase.eventIndex);
    }
}

TEST(OcaFromJSONTest, NonFiniteNumbersAreTypeErrors)
{
    // Parsed text cannot hold these, but values built in code can.
    for (double const number : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()})
    {
        FakeGain gain;
        // The initializer list builds a one-key object holding the number; infinities and NaN fail
        // as type errors for both the float gain and the integer position.
        EXPECT_EQ(Apply(gain, {{"Gain", number}}), Outcome::TypeError);
        FakeSwitch position;
        EXPECT_EQ(Apply(position, {{"Position", number}}), Outcome::TypeError);
        // No setter runs for a rejected number.
        EXPECT_TRUE(gain.calls.empty());
        EXPECT_TRUE(position.calls.empty());
    }
}
} // namespace
