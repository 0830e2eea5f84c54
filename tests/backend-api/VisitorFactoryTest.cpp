// The visitor factory's order and the serializer's and deserializer's
// contracts around it.

#include <Serialization/VisitorFactory.h>

#include <Fakes/OcaObjects.h>

#include <Serialization/ISerializationVisitor.h>
#include <Serialization/JSONDeserializer.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>

#include <Common/IEvent.h>

#include <OCAModel/OcaPorts.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace Fakes;

// Pins the row order of the visitor factory table. Order matters because the first row whose test
// matches is used. Specific interfaces come before IOcaWorker and IOcaManager, and IOcaRoot comes
// last. IOcaWorker precedes IOcaActuator and IOcaSensor, which is why the string actuator below
// lands on the worker visitor.
TEST(VisitorFactoryTest, WalksTheTypeTestsInTheirFixedOrder)
{
    std::vector<std::string> const expected{
        "IDeviceManagerDeviceDiscoveryEvent", "IDeviceManagerDeviceUpdateEvent", "IDeviceManagerEvent",
        "IDeviceInstanceEvent", "IEvent", "IDevice", "OcaManagerDescriptor", "OcaPortID", "OcaClassIdentification",
        "OcaObjectIdentification", "OcaPort", "OcaVersion", "OcaEventID", "IOcaVellImpedanceSweepDataSensor",
        "IOcaDevice", "IOcaDeviceManager", "IOcaBlock", "IOcaGain", "IOcaSwitch", "IOcaBooleanActuator",
        "IOcaTemperatureSensor", "IOcaLevelSensor", "IOcaFrequencyActuator", "IOcaFirmwareManager",
        "IOcaPowerManager", "IOcaInt32Actuator", "IOcaFloat32Actuator", "IOcaFloat32Sensor", "IOcaUint8Sensor",
        "IOcaUint16Sensor", "IOcaUint32Sensor", "IOcaUint64Sensor", "IOcaUint64Actuator", "IOcaBooleanSensor",
        "IOcaStringSensor", "IOcaInt32Sensor", "IOcaWorker", "IOcaManager", "IOcaActuator", "IOcaSensor",
        "IOcaRoot"};
    std::vector<std::string> actual;
    // Only each row's objectType name is compared here; the matches tests themselves are checked
    // in the next test.
    for (Serialization::VisitorFactoryRow const& row : Serialization::GetVisitorFactoryTable())
    {
        actual.emplace_back(row.objectType);
    }
    EXPECT_EQ(actual, expected);
}

TEST(VisitorFactoryTest, FirstMatchingRowWins)
{
    // A typed sensor is also a sensor and a worker; a gain also an actuator.
    struct Case
    {
        std::shared_ptr<Common::IJSONObject> object;
        char const* visitor;
    };
    // Each case names the visitor that the first matching row should give. A port ID has its own
    // row even though it is a value type rather than an OCA object.
    Case const cases[] = {
        {std::make_shared<FakeUint8Sensor>(), "OcaTypedSensorVisitor<unsigned char>"},
        {std::make_shared<FakeGain>(), "OcaGainVisitor"},
        {std::make_shared<FakeStringActuator>(), "OcaWorkerVisitor"},
        {std::make_shared<FakeOcaSubscriptionManager>(), "OcaManagerVisitor"},
        {std::make_shared<FakeEventHandler>(), "OcaRootVisitor"},
        {std::make_shared<OCAModel::OcaPortID>(), "OcaPortVisitor"},
    };
    auto const table = Serialization::GetVisitorFactoryTable();
    for (Case const& testCase : cases)
    {
        SCOPED_TRACE(testCase.visitor);
        // find_if stops at the first row whose matches accepts the object, so a row further down
        // that would also match is never reached.
        auto const row = std::find_if(table.begin(), table.end(), [&](Serialization::VisitorFactoryRow const& r) {
            return r.matches(*testCase.object);
        });
        ASSERT_NE(row, table.end());
        // visitor is a C string, so EXPECT_STREQ compares its text, not its pointer.
        EXPECT_STREQ(row->visitor, testCase.visitor);
    }
}

// Implements Common::IJSONObject but matches no factory row. Serialize and Deserialize hand the
// object straight back, so both paths reach the factory's rejection.
class UnlistedObject : public Common::IJSONObject
{
public:
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }
};

TEST(VisitorFactoryTest, RejectsUnlistedTypesAndEmptyActions)
{
    UnlistedObject unlisted;
    try
    {
        // For a type with no row, CreateVisitor throws std::runtime_error with exactly this
        // message.
        Serialization::CreateVisitor(unlisted, [](Serialization::ISerializationVisitor&) {});
        FAIL() << "no exception";
    }
    catch (std::runtime_error const& error)
    {
        EXPECT_STREQ(error.what(), "Serialization of object type not supported.");
    }
    Serialization::JSONSerializer serializer;
    // Through a serializer, the same rejection surfaces as std::runtime_error.
    EXPECT_THROW(unlisted.Serialize(serializer), std::runtime_error);

    FakeGain gain;
    // A gain has a row, so the lookup succeeds. The empty action then throws
    // std::bad_function_call when CreateVisitor calls it.
    EXPECT_THROW(Serialization::CreateVisitor(gain, {}), std::bad_function_call);
}

TEST(VisitorFactoryTest, SerializerKeepsOnlyTheLastResultAndNothingOfAFailure)
{
    Serialization::JSONSerializer serializer;
    EXPECT_TRUE(serializer.GetJSON().is_null());

    // The second result replaces the first rather than merging with it, so the serializer holds
    // only the last object serialized.
    OCAModel::OcaEventID(1, 1).Serialize(serializer);
    OCAModel::OcaEventID(3, 2).Serialize(serializer);
    EXPECT_EQ(Serialization::DumpJSON(serializer.GetJSON()), R"({"DefLevel":3,"EventIndex":2})");

    // A port ID reaches the port visitor, which needs a port: the visitor's
    // bad_cast comes out as WrongObject and the held value stays.
    try
    {
        OCAModel::OcaPortID().Serialize(serializer);
        FAIL() << "no exception";
    }
    catch (Serialization::JSONSerializerException const& error)
    {
        EXPECT_EQ(error.GetKind(), Serialization::JSONSerializerException::WrongObject);
    }
    // The failed call leaves the previous event ID in place.
    EXPECT_EQ(Serialization::DumpJSON(serializer.GetJSON()), R"({"DefLevel":3,"EventIndex":2})");

    // CreateSerializer returns a new JSONSerializer holding null, not a copy of this serializer's
    // result.
    auto const fresh = serializer.CreateSerializer();
    ASSERT_NE(dynamic_cast<Serialization::JSONSerializer*>(fresh.get()), nullptr);
    EXPECT_TRUE(fresh->GetJSON().is_null());
}

// Marks the nested objects it serializes, as a serializer that controls
// nested output through CreateSerializer would.
class MarkingSerializer : public Serialization::JSONSerializer
{
public:
    // Each nested object the visitors serialize asks for its own serializer here, so created
    // counts them. The returned Nested instance decides that object's JSON.
    std::shared_ptr<Common::IJSONSerializer> CreateSerializer() override
    {
        ++created;
        return std::make_shared<Nested>();
    }

    int created = 0;

private:
    class Nested : public Common::IJSONSerializer
    {
    public:
        nlohmann::json GetJSON() const override { return json_; }
        std::shared_ptr<Common::IJSONSerializer> CreateSerializer() override { return std::make_shared<Nested>(); }
        void Serialize(Common::IJSONObject const& object) override
        {
            auto const* identification = dynamic_cast<OCAModel::OcaObjectIdentification const*>(&object);
            // An object identification is written as just its ONo, anything else as the text
            // "other", so the block's output shows which serializer produced each member.
            json_ = identification ? nlohmann::json(identification->ONo) : nlohmann::json("other");
        }

    private:
        nlohmann::json json_;
    };
};

TEST(VisitorFactoryTest, NestedObjectsGoThroughTheSerializersCreateSerializer)
{
    FakeBlock block;
    block.members.value = {{{1, 1, 1, 5}, 1, 4101}, {{1, 1, 1, 4}, 1, 4102}};
    MarkingSerializer serializer;
    block.Serialize(serializer);
    // Two members lead to two CreateSerializer calls, one per member, and Members holds exactly
    // what each Nested serializer gave.
    EXPECT_EQ(serializer.created, 2);
    EXPECT_EQ(Serialization::DumpJSON(serializer.GetJSON()["Members"]), "[4101,4102]");
}

TEST(VisitorFactoryTest, DeserializerAppliesTheValueAsItIsAtPut)
{
    nlohmann::json body = {{"Gain", 1}};
    Serialization::JSONDeserializer deserializer(body);
    // body changes after the deserializer is built, yet SetGain receives 2, so the value applied
    // is the one body holds when Deserialize runs.
    body["Gain"] = 2;
    FakeGain gain;
    gain.Deserialize(deserializer);
    EXPECT_EQ(gain.calls, std::vector<std::string>{"SetGain(2)"});

    nlohmann::json const other = {{"Label", "L"}};
    // The nested deserializer reads only its own document, so only SetLabel is added. The fake's
    // calls list keeps accumulating across both Deserialize calls.
    auto const nested = deserializer.CreateDeserializer(other);
    gain.Deserialize(*nested);
    EXPECT_EQ(gain.calls, (std::vector<std::string>{"SetGain(2)", "SetLabel(L)"}));
}

TEST(VisitorFactoryTest, GetNumberChecksTheTargetRange)
{
    using Serialization::GetNumber;
    // Integer bounds are checked against the target type: 255 fits uint8_t but 256 throws, and
    // -32768 fits int16_t but -32769 throws.
    EXPECT_EQ(GetNumber<std::uint8_t>(nlohmann::json(255)), 255);
    EXPECT_THROW(GetNumber<std::uint8_t>(nlohmann::json(256)), nlohmann::json::type_error);
    EXPECT_EQ(GetNumber<std::int16_t>(nlohmann::json(-32768)), -32768);
    EXPECT_THROW(GetNumber<std::int16_t>(nlohmann::json(-32769)), nlohmann::json::type_error);
    // Fractions are truncated toward zero before the range check. So -0.5 gives 0 for uint16_t and
    // -2147483648.9 gives the int32_t minimum, while -1.0 and 2147483648.0 fall outside the range.
    EXPECT_EQ(GetNumber<std::uint16_t>(nlohmann::json(-0.5)), 0);
    EXPECT_THROW(GetNumber<std::uint16_t>(nlohmann::json(-1.0)), nlohmann::json::type_error);
    EXPECT_EQ(GetNumber<std::int32_t>(nlohmann::json(-2147483648.9)), -2147483647 - 1);
    EXPECT_THROW(GetNumber<std::int32_t>(nlohmann::json(2147483648.0)), nlohmann::json::type_error);
    // The uint64 maximum rounds to 18446744073709551616.0f and is accepted as a float, while -1e39
    // lies beyond float's range and throws.
    EXPECT_EQ(GetNumber<float>(nlohmann::json(std::numeric_limits<std::uint64_t>::max())), 18446744073709551616.0f);
    EXPECT_THROW(GetNumber<float>(nlohmann::json(-1e39)), nlohmann::json::type_error);
    EXPECT_EQ(GetNumber<double>(nlohmann::json(1e300)), 1e300);
    // Arrays and objects are not numbers and throw the same type_error as out-of-range values.
    EXPECT_THROW(GetNumber<int>(nlohmann::json::array()), nlohmann::json::type_error);
    EXPECT_THROW(GetNumber<int>(nlohmann::json::object()), nlohmann::json::type_error);
}

// Merging a document that may be taken moves its members, and must give what
// merging a copy gives: same names replaced, a null target made an object,
// anything but an object adding nothing, any other target refused.
TEST(VisitorFactoryTest, MergeMembersTakenGivesWhatMergingACopyGives)
{
    using nlohmann::json;
    struct Case
    {
        char const* name;
        json target;
        json source;
    };
    // The cases cover distinct names, a name replaced by an array and another by null, a null
    // target, and sources that add nothing.
    std::vector<Case> const cases{
        {"disjoint", {{"a", 1}}, {{"b", "a text longer than a short string"}, {"c", {{"d", 2}}}}},
        {"same name replaced", {{"a", 1}, {"b", 2}}, {{"b", json::array({3, 4})}, {"a", nullptr}}},
        {"null target", nullptr, {{"a", 1}}},
        {"empty source", {{"a", 1}}, json::object()},
        {"source no object", {{"a", 1}}, json::array({1})},
        {"null source", {{"a", 1}}, nullptr},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case is merged once from the source as a constant and once from a copy that may be
        // moved from; the test requires the two results to be equal.
        auto copied = c.target;
        Serialization::MergeMembers(copied, c.source);
        auto moved = c.target;
        auto taken = c.source;
        Serialization::MergeMembers(moved, std::move(taken));
        EXPECT_EQ(moved, copied);
    }
    // A target that is a number is neither null nor an object, so merging into it throws
    // type_error.
    json number = 1;
    EXPECT_THROW(Serialization::MergeMembers(number, json{{"a", 1}}), json::type_error);
}
} // namespace
