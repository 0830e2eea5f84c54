// The JSON of every kind of OCA object and value type, as the compact text a
// client receives.

#include <Serialization/JSONSerializer.h>

#include <Fakes/OcaObjects.h>
#include <Testing/JSONText.h>

#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace
{
using namespace Fakes;
using OCAModel::OcaSensorReadingState;

using Testing::ToText;

// Returns a factory rather than an object, so each call of a row's make builds and configures a
// fresh fake, and changes made by one row's configure never reach another row. The default empty
// configure leaves the fake with its stock values. The if guard matters because calling an empty
// std::function throws std::bad_function_call. Fake must convert to Common::IJSONObject for the
// final upcast.
template <typename Fake>
std::function<std::shared_ptr<Common::IJSONObject>()> Make(std::function<void(Fake&)> configure = {})
{
    // configure is captured by value, so the factory stays valid after Make returns and the static
    // table can hold it for the whole run.
    return [configure] {
        auto object = std::make_shared<Fake>();
        if (configure)
        {
            configure(*object);
        }
        return std::shared_ptr<Common::IJSONObject>(object);
    };
}

// Keeps its own copy of value and makes a new shared copy on each call, so serializing one call's
// object cannot change what a later call gets. Value must itself be a Common::IJSONObject.
template <typename Value>
std::function<std::shared_ptr<Common::IJSONObject>()> MakeValue(Value value)
{
    return [value] { return std::shared_ptr<Common::IJSONObject>(std::make_shared<Value>(value)); };
}

// Fails the six getters that workers share. In the "gain whose getters all fail" row, Enabled,
// Label, Latency, Lockable and Owner then come out as null, Role is left out entirely, and
// ObjectNumber, ClassID and ClassVersion are still written.
template <typename Fake>
void FailWorkerGetters(Fake& fake)
{
    fake.lockable.status = NotImplemented;
    fake.role.status = NotImplemented;
    fake.enabled.status = NotImplemented;
    fake.label.status = NotImplemented;
    fake.owner.status = NotImplemented;
    fake.latency.status = NotImplemented;
}

// Builds an OcaVersion field by field. The expected texts show Build, Component, Major and Minor
// but never ComponentID. A version with an empty name serializes as null, both on its own and as
// an entry of a firmware manager's Versions list.
OCAModel::OcaVersion Version(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint16_t id,
                             std::string name)
{
    OCAModel::OcaVersion version;
    version.Major = major;
    version.Minor = minor;
    version.Build = build;
    version.ComponentID = id;
    version.ComponentName = std::move(name);
    return version;
}

// One table row: name labels a failure through SCOPED_TRACE, make builds the object to serialize,
// and expected is the exact compact text with no whitespace. Keys appear in alphabetical order in
// the expected strings, so a new row must list them the same way to match.
struct ToJSONCase
{
    char const* name;
    std::function<std::shared_ptr<Common::IJSONObject>()> make;
    char const* expected;
};

// Rows pair each object kind with its stock output and with failure variants. A getter whose
// status is NotImplemented has no single fixed effect: depending on the property, its key is left
// out, set to null, or, for Members and Versions, set to an empty array. The rows pin down which
// of these applies where.
ToJSONCase const toJSONCases[] = {
    {"gain", Make<FakeGain>(),
     R"({"ClassID":[1,1,1,5],"ClassVersion":1,"Enabled":true,"Gain":-6.0,"Label":"Label","Latency":0.0,)"
     R"("Lockable":false,"MaxGain":12.0,"MinGain":-80.0,"ObjectNumber":4100,"Owner":100,"Role":"Dev.Test"})"},
    {"gain whose getters all fail", Make<FakeGain>([](FakeGain& gain) {
         // Failing the gain getter as well drops Gain, MinGain and MaxGain together.
         FailWorkerGetters(gain);
         gain.gain.status = NotImplemented;
     }),
     R"({"ClassID":[1,1,1,5],"ClassVersion":1,"Enabled":null,"Label":null,"Latency":null,"Lockable":null,)"
     R"("ObjectNumber":4100,"Owner":null})"},
    {"block", Make<FakeBlock>([](FakeBlock& block) {
         // Each entry is {class ID, class version, object number}. The expected text writes each
         // one as a ClassIdentification and ONo object, in the order given.
         block.members.value = {{{1, 1, 1, 5}, 1, 4101}, {{1, 1, 1, 4}, 1, 4102}};
     }),
     R"({"ClassID":[1,1,3],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("Members":[{"ClassIdentification":{"ClassID":[1,1,1,5],"ClassVersionNumber":1},"ONo":4101},)"
     R"({"ClassIdentification":{"ClassID":[1,1,1,4],"ClassVersionNumber":1},"ONo":4102}],)"
     R"("ObjectNumber":4100,"Owner":100,"Role":"Dev.Test","Type":1})"},
    {"block whose members fail", Make<FakeBlock>([](FakeBlock& block) {
         // The failed status wins over the entry still held in the value: Members comes out as an
         // empty array, neither listing the entry nor being left out. Type, set to 7, is still
         // written, so it does not depend on the members getter.
         block.members = {NotImplemented, {{{1, 1, 1, 5}, 1, 4101}}};
         block.type = 7;
     }),
     R"({"ClassID":[1,1,3],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("Members":[],"ObjectNumber":4100,"Owner":100,"Role":"Dev.Test","Type":7})"},
    {"switch", Make<FakeSwitch>(),
     R"({"ClassID":[1,1,1,4],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("ObjectNumber":4100,"Owner":100,"Position":1,"PositionEnable":[true,true,false],)"
     R"("PositionNames":["Off","On","Auto"],"Role":"Dev.Test"})"},
    {"switch whose position fails", Make<FakeSwitch>([](FakeSwitch& position) {
         // With the position failing, the expected text loses PositionNames and PositionEnable as
         // well as Position, even though the getters for those two still succeed.
         position.position.status = NotImplemented;
     }),
     R"({"ClassID":[1,1,1,4],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("ObjectNumber":4100,"Owner":100,"Role":"Dev.Test"})"},
    {"switch whose names fail", Make<FakeSwitch>([](FakeSwitch& position) {
         // The reverse does not hold: with names and enables failing, both list keys go while
         // Position is still written.
         position.names.status = NotImplemented;
         position.enableds.status = NotImplemented;
     }),
     R"({"ClassID":[1,1,1,4],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("ObjectNumber":4100,"Owner":100,"Position":1,"Role":"Dev.Test"})"},
    {"float sensor, reading valid", Make<FakeFloat32Sensor>(),
     R"({"ClassID":[1,1,2,1,10],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":0.0,"MinReading":-60.0,"ObjectNumber":4100,"Owner":100,"Reading":-20.0,)"
     R"("ReadingState":"Valid","Role":"Dev.Test"})"},
    {"float sensor, reading unknown", Make<FakeFloat32Sensor>([](FakeFloat32Sensor& sensor) {
         // An Unknown state turns Reading into null while MinReading and MaxReading stay.
         sensor.readingState.value = OcaSensorReadingState::Unknown;
     }),
     R"({"ClassID":[1,1,2,1,10],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":0.0,"MinReading":-60.0,"ObjectNumber":4100,"Owner":100,"Reading":null,)"
     R"("ReadingState":"Unknown","Role":"Dev.Test"})"},
    {"float sensor, reading state 7", Make<FakeFloat32Sensor>([](FakeFloat32Sensor& sensor) {
         // A state with no name comes out as an empty string, and Reading is null, as it is for
         // Unknown.
         sensor.readingState.value = static_cast<OcaSensorReadingState>(7);
     }),
     R"({"ClassID":[1,1,2,1,10],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":0.0,"MinReading":-60.0,"ObjectNumber":4100,"Owner":100,"Reading":null,)"
     R"("ReadingState":"","Role":"Dev.Test"})"},
    {"float sensor, reading state fails", Make<FakeFloat32Sensor>([](FakeFloat32Sensor& sensor) {
         // With the state getter failing, ReadingState is left out and Reading becomes null, even
         // though the reading getter succeeds.
         sensor.readingState.status = NotImplemented;
     }),
     R"({"ClassID":[1,1,2,1,10],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":0.0,"MinReading":-60.0,"ObjectNumber":4100,"Owner":100,"Reading":null,"Role":"Dev.Test"})"},
    {"float sensor, reading fails", Make<FakeFloat32Sensor>([](FakeFloat32Sensor& sensor) {
         // A failed reading removes Reading, MinReading and MaxReading together, while
         // ReadingState is still written.
         sensor.reading.status = NotImplemented;
     }),
     R"({"ClassID":[1,1,2,1,10],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("ObjectNumber":4100,"Owner":100,"ReadingState":"Valid","Role":"Dev.Test"})"},
    {"8-bit sensor", Make<FakeUint8Sensor>([](FakeUint8Sensor& sensor) { sensor.reading = {OK, 200, 0, 255}; }),
     R"({"ClassID":[1,1,2,1,6],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":255,"MinReading":0,"ObjectNumber":4100,"Owner":100,"Reading":200,)"
     R"("ReadingState":"Valid","Role":"Dev.Test"})"},
    {"64-bit sensor", Make<FakeUint64Sensor>([](FakeUint64Sensor& sensor) {
         // The reading is set to the uint64 maximum. MaxReading is written as the full integer
         // 18446744073709551615, with no rounding through floating point. Reading is null because
         // the state is OverRange.
         sensor.reading = {OK, std::numeric_limits<std::uint64_t>::max(), 0, std::numeric_limits<std::uint64_t>::max()};
         sensor.readingState.value = OcaSensorReadingState::OverRange;
     }),
     R"({"ClassID":[1,1,2,1,9],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":18446744073709551615,"MinReading":0,"ObjectNumber":4100,"Owner":100,"Reading":null,)"
     R"("ReadingState":"OverRange","Role":"Dev.Test"})"},
    {"signed sensor", Make<FakeInt32Sensor>([](FakeInt32Sensor& sensor) { sensor.reading = {OK, -5, -10, 10}; }),
     R"({"ClassID":[1,1,2,1,98],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":10,"MinReading":-10,"ObjectNumber":4100,"Owner":100,"Reading":-5,)"
     R"("ReadingState":"Valid","Role":"Dev.Test"})"},
    {"level sensor shows its reading whatever the state", Make<FakeLevelSensor>([](FakeLevelSensor& sensor) {
         // Unlike the float sensor above, a level sensor keeps its Reading of -20.0 when the state
         // is Unknown.
         sensor.readingState.value = OcaSensorReadingState::Unknown;
     }),
     R"({"ClassID":[1,1,2,2],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":0.0,"MinReading":-60.0,"ObjectNumber":4100,"Owner":100,"Reading":-20.0,)"
     R"("ReadingState":"Unknown","Role":"Dev.Test"})"},
    {"temperature sensor", Make<FakeTemperatureSensor>([](FakeTemperatureSensor& sensor) {
         // The initializer is {status, value, min, max}. The Error state still leaves the reading
         // of 45.5 in the output.
         sensor.reading = {OK, 45.5f, 0.0f, 90.0f};
         sensor.readingState.value = OcaSensorReadingState::Error;
     }),
     R"({"ClassID":[1,1,2,99],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxReading":90.0,"MinReading":0.0,"ObjectNumber":4100,"Owner":100,"Reading":45.5,)"
     R"("ReadingState":"Error","Role":"Dev.Test"})"},
    {"boolean sensor", Make<FakeBooleanSensor>([](FakeBooleanSensor& sensor) {
         // A boolean sensor writes no MinReading or MaxReading. Under UnderRange its Reading of
         // true is still written.
         sensor.readingState.value = OcaSensorReadingState::UnderRange;
     }),
     R"({"ClassID":[1,1,2,1,1],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("ObjectNumber":4100,"Owner":100,"Reading":true,"ReadingState":"UnderRange","Role":"Dev.Test"})"},
    {"string sensor", Make<FakeStringSensor>(),
     R"({"ClassID":[1,1,2,1,12],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxLen":64,"ObjectNumber":4100,"Owner":100,"ReadingState":"Valid","Role":"Dev.Test","String":"PLM 20K44"})"},
    {"string sensor whose string fails", Make<FakeStringSensor>([](FakeStringSensor& sensor) {
         // A failed string drops only the String key; MaxLen and ReadingState stay.
         sensor.text.status = NotImplemented;
     }),
     R"({"ClassID":[1,1,2,1,12],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxLen":64,"ObjectNumber":4100,"Owner":100,"ReadingState":"Valid","Role":"Dev.Test"})"},
    {"impedance sweep", Make<FakeImpedanceSweepSensor>(),
     R"({"ClassID":[1,1,2,1,32768],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,)"
     R"("Lockable":false,"ObjectNumber":4100,"Owner":100,"Reading":{"Frequencies":[100.0,1000.0],)"
     R"("Phases":[0.0,-0.25],"Resistances":[8.0,8.5]},"ReadingState":"Valid","Role":"Dev.Test"})"},
    {"impedance sweep whose reading fails", Make<FakeImpedanceSweepSensor>([](FakeImpedanceSweepSensor& sensor) {
         // When the sweep's status fails, Reading becomes null instead of being left out, and the
         // state is still written.
         sensor.status = NotImplemented;
     }),
     R"({"ClassID":[1,1,2,1,32768],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,)"
     R"("Lockable":false,"ObjectNumber":4100,"Owner":100,"Reading":null,"ReadingState":"Valid","Role":"Dev.Test"})"},
    {"boolean actuator", Make<FakeBooleanActuator>(),
     R"({"ClassID":[1,1,1,1,1],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("ObjectNumber":4100,"Owner":100,"Role":"Dev.Test","Setting":true})"},
    {"frequency actuator", Make<FakeFrequencyActuator>(),
     R"({"ClassID":[1,1,1,8],"ClassVersion":1,"Enabled":true,"Frequency":1000.0,"Label":"Label","Latency":0.0,)"
     R"("Lockable":false,"MaxFrequency":20000.0,"MinFrequency":20.0,"ObjectNumber":4100,"Owner":100,)"
     R"("Role":"Dev.Test"})"},
    {"signed actuator", Make<FakeInt32Actuator>([](FakeInt32Actuator& actuator) {
         // The {status, value, min, max} initializer is written out as Setting, MinSetting and
         // MaxSetting.
         actuator.setting = {OK, -3, -10, 10};
     }),
     R"({"ClassID":[1,1,1,1,99],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxSetting":10,"MinSetting":-10,"ObjectNumber":4100,"Owner":100,"Role":"Dev.Test","Setting":-3})"},
    {"64-bit actuator whose setting fails", Make<FakeUint64Actuator>([](FakeUint64Actuator& actuator) {
         // A failed setting drops Setting, MinSetting and MaxSetting. The expected ClassID is the
         // same as the signed actuator's.
         actuator.setting.status = NotImplemented;
     }),
     R"({"ClassID":[1,1,1,1,99],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("ObjectNumber":4100,"Owner":100,"Role":"Dev.Test"})"},
    {"float actuator", Make<FakeFloat32Actuator>(),
     R"({"ClassID":[1,1,1,1,10],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("MaxSetting":1.0,"MinSetting":0.0,"ObjectNumber":4100,"Owner":100,"Role":"Dev.Test","Setting":0.5})"},
    {"string actuator has the worker keys only", Make<FakeStringActuator>(),
     R"({"ClassID":[1,1,1,1,12],"ClassVersion":1,"Enabled":true,"Label":"Label","Latency":0.0,"Lockable":false,)"
     R"("ObjectNumber":4100,"Owner":100,"Role":"Dev.Test"})"},
    {"device manager", Make<FakeOcaDeviceManager>([](FakeOcaDeviceManager& manager) {
         // The descriptor's fields map one to one onto the keys of the single Managers entry.
         OCAModel::OcaManagerDescriptor firmware;
         firmware.ObjectNumber = 3;
         firmware.Name = "FirmwareManager";
         firmware.ClassID = {1, 3, 3};
         firmware.ClassVersion = 1;
         manager.managers.value = {firmware};
     }),
     R"({"ClassID":[1,3,1],"ClassVersion":1,"Lockable":false,"Managers":[{"ClassID":[1,3,3],"ClassVersion":1,)"
     R"("Name":"FirmwareManager","ObjectNumber":3}],"ModelDescription":{"Manufacturer":"Vell",)"
     R"("Name":"PLM 20K44","Version":"1.2"},"ObjectNumber":1,"Role":"Dev.DeviceManager","SerialNumber":"SN123"})"},
    {"device manager whose getters fail", Make<FakeOcaDeviceManager>([](FakeOcaDeviceManager& manager) {
         // Managers is left out, while ModelDescription and SerialNumber come out as null.
         // Lockable, ObjectNumber and Role are still written.
         manager.managers.status = NotImplemented;
         manager.modelDescription.status = NotImplemented;
         manager.serialNumber.status = NotImplemented;
     }),
     R"({"ClassID":[1,3,1],"ClassVersion":1,"Lockable":false,"ModelDescription":null,"ObjectNumber":1,)"
     R"("Role":"Dev.DeviceManager","SerialNumber":null})"},
    {"firmware manager with an unnamed version", Make<FakeFirmwareManager>([](FakeFirmwareManager& manager) {
         // The second version has an empty name, so it appears as null in Versions and the list
         // keeps both entries. The ComponentID values 0 and 1 appear nowhere in the output.
         manager.versions.value = {Version(1, 2, 3, 0, "Image0"), Version(4, 5, 6, 1, "")};
     }),
     R"({"ClassID":[1,3,3],"ClassVersion":1,"Lockable":false,"ObjectNumber":3,"Role":"Dev.FirmwareManager",)"
     R"("Versions":[{"Build":3,"Component":"Image0","Major":1,"Minor":2},null]})"},
    {"firmware manager whose versions fail", Make<FakeFirmwareManager>([](FakeFirmwareManager& manager) {
         // A failed version list is written as an empty array rather than left out or set to null.
         manager.versions.status = NotImplemented;
     }),
     R"({"ClassID":[1,3,3],"ClassVersion":1,"Lockable":false,"ObjectNumber":3,"Role":"Dev.FirmwareManager",)"
     R"("Versions":[]})"},
    {"power manager", Make<FakePowerManager>(),
     R"({"ClassID":[1,3,5],"ClassVersion":1,"Lockable":false,"ObjectNumber":5,"Role":"Dev.PowerManager","State":1})"},
    {"power manager whose state fails", Make<FakePowerManager>([](FakePowerManager& manager) {
         // A failed state drops the State key and nothing else.
         manager.state.status = NotImplemented;
     }),
     R"({"ClassID":[1,3,5],"ClassVersion":1,"Lockable":false,"ObjectNumber":5,"Role":"Dev.PowerManager"})"},
    {"subscription manager has the root keys only", Make<FakeOcaSubscriptionManager>(),
     R"({"ClassID":[1,3,4],"ClassVersion":1,"Lockable":false,"ObjectNumber":4,"Role":"Dev.SubscriptionManager"})"},
    {"event handler has the root keys only", Make<FakeEventHandler>(),
     R"({"ClassID":[1,2,8],"ClassVersion":1,"Lockable":false,"ObjectNumber":7})"},
    {"event ID", MakeValue(OCAModel::OcaEventID(3, 2)), R"({"DefLevel":3,"EventIndex":2})"},
    {"class identification", MakeValue(OCAModel::OcaClassIdentification({1, 1, 3}, 1)),
     R"({"ClassID":[1,1,3],"ClassVersionNumber":1})"},
    {"object identification", MakeValue(OCAModel::OcaObjectIdentification({1, 1, 3}, 1, 100)),
     R"({"ClassIdentification":{"ClassID":[1,1,3],"ClassVersionNumber":1},"ONo":100})"},
    {"manager descriptor", MakeValue([] {
         // Built in an immediately invoked lambda so that the row stays a single expression inside
         // the array initializer.
         OCAModel::OcaManagerDescriptor descriptor;
         descriptor.ObjectNumber = 5;
         descriptor.Name = "PowerManager";
         descriptor.ClassID = {1, 3, 5};
         descriptor.ClassVersion = 2;
         return descriptor;
     }()),
     R"({"ClassID":[1,3,5],"ClassVersion":2,"Name":"PowerManager","ObjectNumber":5})"},
    {"version", MakeValue(Version(2, 0, 17, 3, "ProtocolVersion")),
     R"({"Build":17,"Component":"ProtocolVersion","Major":2,"Minor":0})"},
    {"version without a name", MakeValue(Version(2, 0, 17, 3, "")), "null"},
};

// EXPECT_EQ rather than an assertion keeps the loop going, so one run reports every failing row,
// each named by SCOPED_TRACE.
TEST(OcaObjectJSONTest, EachKindOfObjectGivesItsCompactJSON)
{
    for (ToJSONCase const& testCase : toJSONCases)
    {
        SCOPED_TRACE(testCase.name);
        // make is called here, so each row gets a fresh object at test time rather than one shared
        // through the static table.
        std::shared_ptr<Common::IJSONObject> const object = testCase.make();
        EXPECT_EQ(ToText(*object), testCase.expected);
    }
}

TEST(OcaObjectJSONTest, InvalidUTF8InALabelComesOutAsReplacementCharacter)
{
    FakeGain gain;
    // The label holds a byte sequence that is not valid UTF-8.
    gain.label.value = "A\xC3\x28";
    std::string const text = ToText(gain);
    // The expected label keeps the readable characters on either side, with a replacement
    // character in place of the bad bytes, so serialization neither throws nor drops the label.
    // find checks only the Label pair and ignores the other keys.
    EXPECT_NE(text.find("\"Label\":\"A\xEF\xBF\xBD(\""), std::string::npos) << text;
}

TEST(OcaObjectJSONTest, PortsCannotBeSerialized)
{
    // A port's ID goes to the port visitor again, which rejects it.
    FakeGain gain;
    // One default-constructed port is enough to make the whole Serialize call throw.
    gain.ports = {OK, {OCAModel::OcaPort{}}};
    Serialization::JSONSerializer serializer;
    try
    {
        gain.Serialize(serializer);
        // Reached only if Serialize returns normally, which the test treats as a failure.
        FAIL() << "no exception";
    }
    catch (Serialization::JSONSerializerException const& error)
    {
        EXPECT_EQ(error.GetKind(), Serialization::JSONSerializerException::WrongObject);
    }
    // After the failure the serializer still holds null, so no partly built gain object is left
    // behind.
    EXPECT_TRUE(serializer.GetJSON().is_null());

    // An empty port list serializes as an empty array, so the rejection only happens once a port
    // is actually visited.
    gain.ports = {OK, {}};
    EXPECT_NE(ToText(gain).find("\"Ports\":[]"), std::string::npos);
}
} // namespace
