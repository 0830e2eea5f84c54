// The JSON of the server's events and of property values.

#include <Serialization/EventVisitors.h>

#include <Serialization/AnyToJSON.h>
#include <Serialization/JSONDeserializer.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>

#include <Common/DeviceInstanceEvent.h>
#include <Common/IDeviceManagerEvent.h>

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSubscriptionManager.h>
#include <OCAModel/OcaEventData.h>

#include <Testing/JSONText.h>

#include <boost/any.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace
{
// Fixed IDs that every fake event reports, so each expected JSON can name them through the {D} and
// {I} placeholders.
Common::DeviceID const eventDeviceID(Common::UUIDBytes{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2, 3, 4, 5, 6});
Common::DeviceInstanceID const eventInstanceID(
    Common::UUIDBytes{0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0, 9});
// The text forms the serializer is expected to write for eventDeviceID and eventInstanceID; the
// expected strings hold only the placeholders, and WithIDs puts these texts in their place.
constexpr char const* deviceText = "01010101-0101-0101-0100-010203040506";
constexpr char const* instanceText = "abcdef01-2345-6789-aabb-ccddeeff0009";

// An event with nothing but a name, whose JSON is expected to carry only EventName.
class PlainEvent : public Common::IEvent
{
public:
    std::string GetName() const override { return "Backend.Something"; }
};

// Discovery event whose status is chosen per case; the cases expect 0 to be written as "lost" and
// both 1 and -3 as "found".
class DiscoveryEvent : public Common::IDeviceManagerDeviceDiscoveryEvent
{
public:
    explicit DiscoveryEvent(int status) : status_(status) {}
    std::string GetName() const override { return "DeviceManager.DeviceDiscovery"; }
    Common::DeviceID GetDeviceID() const override { return eventDeviceID; }
    int GetDiscoveryStatus() const override { return status_; }

private:
    int status_;
};

// Update event, whose expected JSON adds only the device UUID to the name.
class UpdateEvent : public Common::IDeviceManagerDeviceUpdateEvent
{
public:
    std::string GetName() const override { return "DeviceManager.DeviceUpdate"; }
    Common::DeviceID GetDeviceID() const override { return eventDeviceID; }
};

// Activation event with an active instance ID and an empty previous one; the expected JSON holds
// neither, only the device UUID.
class ActivationEvent : public Common::IDeviceManagerDeviceInstanceActivationEvent
{
public:
    std::string GetName() const override { return "DeviceManager.DeviceInstanceActivation"; }
    Common::DeviceID GetDeviceID() const override { return eventDeviceID; }
    Common::DeviceInstanceID GetActiveInstanceID() const override { return eventInstanceID; }
    Common::DeviceInstanceID GetPreviousInstanceID() const override { return {}; }
};

using Testing::ToText;

// Replaces every occurrence of from in text by to and returns the result.
std::string Replace(std::string text, std::string const& from, std::string const& to)
{
    // The next search starts after the inserted text, so a to that contains from is not replaced
    // again: replacing "{D}" by "x{D}" in "{D}{D}" finds 0, then searches from 4 and gives
    // "x{D}x{D}".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Writes {D} and {I} for the device and instance ID texts.
std::string WithIDs(std::string text)
{
    return Replace(Replace(std::move(text), "{D}", deviceText), "{I}", instanceText);
}

// Builds property-changed data for object 4100 with the root's first event and the gain's first
// attribute, which the expected JSON writes as ObjectNumber 4100, EventID 1/1 and PropertyID 4/1;
// an empty key comes out as PropertyKey null.
std::shared_ptr<OCAModel::OcaEventData> PropertyChange(boost::any value, boost::any key = {})
{
    return std::make_shared<OCAModel::OcaPropertyChangedEventData>(
        4100, OCAModel::IOcaRoot::Events[0], OCAModel::IOcaGain::Attributes[0], std::move(value),
        OCAModel::OcaPropertyChangeType::CurrentChanged, std::move(key));
}

TEST(EventJSONTest, EachEventKindGivesItsCompactJSON)
{
    struct Case
    {
        char const* name;
        std::function<std::shared_ptr<Common::IEvent>()> make;
        char const* expected;
    };
    // Wraps event data in a maker that builds a DeviceInstanceEvent on each call; the lambda holds
    // a copy of the shared_ptr, so the data lives as long as the case does.
    auto const instanceEvent = [](std::shared_ptr<OCAModel::OcaEventData> data) {
        return [data] { return std::make_shared<Common::DeviceInstanceEvent>(eventDeviceID, eventInstanceID, data); };
    };
    // Keys come out sorted and without spaces. Instance events write the instance ID as UUID, and
    // only property-changed data adds a Data member; a value with no JSON form, like the object
    // identification of the block case, gives PropertyValue null, and root event data without
    // property data writes no Data at all.
    Case const cases[] = {
        {"plain event", [] { return std::make_shared<PlainEvent>(); }, R"({"EventName":"Backend.Something"})"},
        {"device found", [] { return std::make_shared<DiscoveryEvent>(1); },
         R"({"EventName":"DeviceManager.DeviceDiscovery","Status":"found","UUID":"{D}"})"},
        {"device lost", [] { return std::make_shared<DiscoveryEvent>(0); },
         R"({"EventName":"DeviceManager.DeviceDiscovery","Status":"lost","UUID":"{D}"})"},
        {"other discovery status", [] { return std::make_shared<DiscoveryEvent>(-3); },
         R"({"EventName":"DeviceManager.DeviceDiscovery","Status":"found","UUID":"{D}"})"},
        {"device update", [] { return std::make_shared<UpdateEvent>(); },
         R"({"EventName":"DeviceManager.DeviceUpdate","UUID":"{D}"})"},
        {"instance activation", [] { return std::make_shared<ActivationEvent>(); },
         R"({"EventName":"DeviceManager.DeviceInstanceActivation","UUID":"{D}"})"},
        {"property changed", instanceEvent(PropertyChange(0.5f)),
         R"({"Data":{"PropertyID":{"DefLevel":4,"PropertyIndex":1},"PropertyKey":null,"PropertyValue":0.5},)"
         R"("EventID":{"DefLevel":1,"EventIndex":1},"EventName":"Device.Event","ObjectNumber":4100,"UUID":"{I}"})"},
        {"property changed to a text with a key", instanceEvent(PropertyChange(std::string("Out 1"), 2)),
         R"({"Data":{"PropertyID":{"DefLevel":4,"PropertyIndex":1},"PropertyKey":2,"PropertyValue":"Out 1"},)"
         R"("EventID":{"DefLevel":1,"EventIndex":1},"EventName":"Device.Event","ObjectNumber":4100,"UUID":"{I}"})"},
        {"block member added",
         instanceEvent(std::make_shared<OCAModel::OcaPropertyChangedEventData>(
             100, OCAModel::IOcaRoot::Events[0], OCAModel::IOcaBlock::Attributes[1],
             OCAModel::OcaObjectIdentification({1, 1, 1, 5}, 1, 4101), OCAModel::OcaPropertyChangeType::ItemAdded)),
         R"({"Data":{"PropertyID":{"DefLevel":3,"PropertyIndex":2},"PropertyKey":null,"PropertyValue":null},)"
         R"("EventID":{"DefLevel":1,"EventIndex":1},"EventName":"Device.Event","ObjectNumber":100,"UUID":"{I}"})"},
        {"notifications disabled",
         instanceEvent(std::make_shared<OCAModel::OcaEventData>(4, OCAModel::IOcaSubscriptionManager::Events[0])),
         R"({"EventID":{"DefLevel":3,"EventIndex":1},"EventName":"Device.Event","ObjectNumber":4,"UUID":"{I}"})"},
        {"notifications enabled",
         instanceEvent(std::make_shared<OCAModel::OcaObjectListEventData>(
             4, OCAModel::IOcaSubscriptionManager::Events[1], std::vector<std::uint32_t>{4100, 4101})),
         R"({"EventID":{"DefLevel":3,"EventIndex":2},"EventName":"Device.Event","ObjectNumber":4,"UUID":"{I}"})"},
        {"property-changed ID without property data",
         instanceEvent(std::make_shared<OCAModel::OcaEventData>(4100, OCAModel::IOcaRoot::Events[0])),
         R"({"EventID":{"DefLevel":1,"EventIndex":1},"EventName":"Device.Event","ObjectNumber":4100,"UUID":"{I}"})"},
    };
    for (Case const& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        std::shared_ptr<Common::IEvent> const event = testCase.make();
        // Compares the text Testing::ToText makes of the event with the expected JSON once its
        // placeholders are filled in.
        EXPECT_EQ(ToText(*event), WithIDs(testCase.expected));
    }
}

// A DeviceInstanceEvent takes its data as a weak pointer; when that pointer no longer leads to
// data, serializing throws instead of writing an event without its content.
TEST(EventJSONTest, InstanceEventWithoutItsDataFails)
{
    // The inner block drops the only shared owner, so gone has expired by the time the loop runs.
    std::weak_ptr<OCAModel::OcaEventData> gone;
    {
        auto data = PropertyChange(1.0f);
        gone = data;
    }
    // Covers both an expired pointer and one that never pointed anywhere.
    for (auto const& data : {gone, std::weak_ptr<OCAModel::OcaEventData>()})
    {
        Common::DeviceInstanceEvent const event(eventDeviceID, eventInstanceID, data);
        Serialization::JSONSerializer serializer;
        try
        {
            event.Serialize(serializer);
            FAIL() << "no exception";
        }
        catch (Serialization::JSONSerializerException const& error)
        {
            // Both cases report WrongObject, not ReadOnly or a type error.
            EXPECT_EQ(error.GetKind(), Serialization::JSONSerializerException::WrongObject);
        }
        // A failed serialization leaves the serializer's JSON null, with nothing half written.
        EXPECT_TRUE(serializer.GetJSON().is_null());
    }
}

// Every event kind, instance or not, refuses Deserialize with ReadOnly; what the body holds does
// not matter.
TEST(EventJSONTest, EventsAreNeverReadFromJSON)
{
    nlohmann::json const body = {{"EventName", "x"}};
    Serialization::JSONDeserializer deserializer(body);
    auto data = PropertyChange(1.0f);
    Common::DeviceInstanceEvent instanceEvent(eventDeviceID, eventInstanceID, data);
    DiscoveryEvent discovery(1);
    UpdateEvent update;
    ActivationEvent activation;
    PlainEvent plain;
    for (Common::IEvent* event : std::initializer_list<Common::IEvent*>{&instanceEvent, &discovery, &update,
                                                                        &activation, &plain})
    {
        SCOPED_TRACE(event->GetName());
        try
        {
            event->Deserialize(deserializer);
            FAIL() << "no exception";
        }
        catch (Serialization::JSONSerializerException const& error)
        {
            EXPECT_EQ(error.GetKind(), Serialization::JSONSerializerException::ReadOnly);
        }
    }
}

// AnyValueToJSON converts only the listed arithmetic types and std::string; any other held type,
// an empty any included, gives null.
TEST(AnyToJSONTest, ConvertsTheListedTypesAndGivesNullForOthers)
{
    struct Case
    {
        char const* name;
        boost::any value;
        char const* expected;
    };
    // The extremes show no narrowing: the long long minimum and the 64-bit unsigned maximum come
    // out exactly. A float is widened to double, so 0.1f shows as 0.10000000149011612, while 0.5f,
    // exact in both, stays 0.5. A string literal is held as char const*, and plain char is a type
    // distinct from signed and unsigned char, so both give null.
    Case const cases[] = {
        {"bool", true, "true"},
        {"signed char", static_cast<signed char>(-1), "-1"},
        {"short", static_cast<short>(-300), "-300"},
        {"int", -70000, "-70000"},
        {"long long", std::numeric_limits<long long>::min(), "-9223372036854775808"},
        {"int64", std::int64_t{-5}, "-5"},
        {"unsigned char", static_cast<unsigned char>(255), "255"},
        {"unsigned short", static_cast<unsigned short>(65535), "65535"},
        {"unsigned int", 4294967295u, "4294967295"},
        {"unsigned long long", std::numeric_limits<unsigned long long>::max(), "18446744073709551615"},
        {"uint64", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {"float", 0.5f, "0.5"},
        {"float widened", 0.1f, "0.10000000149011612"},
        {"double", 0.1, "0.1"},
        {"string", std::string("On"), R"("On")"},
        {"empty", boost::any(), "null"},
        {"plain char", 'a', "null"},
        {"C string", "text", "null"},
        {"vector", std::vector<int>{1}, "null"},
        {"power state", OCAModel::OcaPowerState::Working, "null"},
        {"object identification", OCAModel::OcaObjectIdentification({1}, 1, 2), "null"},
    };
    for (Case const& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // DumpJSON gives compact text, so the comparison checks the exact spelling of each number.
        EXPECT_EQ(Serialization::DumpJSON(Serialization::AnyValueToJSON(testCase.value)), testCase.expected);
    }
}

// AnyToJSON<T> converts only when the any holds exactly T: a short is not promoted to int and a
// double is not narrowed to float.
TEST(AnyToJSONTest, ConverterMatchesItsTypeExactly)
{
    EXPECT_EQ(Serialization::AnyToJSON<int>(boost::any(7)), nlohmann::json(7));
    EXPECT_TRUE(Serialization::AnyToJSON<int>(boost::any(short{7})).is_null());
    EXPECT_TRUE(Serialization::AnyToJSON<float>(boost::any(0.5)).is_null());
    EXPECT_TRUE(Serialization::AnyToJSON<std::string>(boost::any()).is_null());
    // The JSON number kind follows the held type: signed types give integers, unsigned types give
    // unsigned numbers and float gives a float.
    EXPECT_TRUE(Serialization::AnyToJSON<signed char>(boost::any(static_cast<signed char>(-1))).is_number_integer());
    EXPECT_TRUE(Serialization::AnyToJSON<unsigned int>(boost::any(1u)).is_number_unsigned());
    EXPECT_TRUE(Serialization::AnyToJSON<float>(boost::any(1.0f)).is_number_float());

    // The converter table is keyed by type_index; std::int64_t and std::uint64_t name the same
    // type as one of the fundamental types listed, so each lookup still counts one entry.
    auto const converters = Serialization::GetAnyToJSONConverters();
    for (std::type_index const type :
         {std::type_index(typeid(bool)), std::type_index(typeid(signed char)), std::type_index(typeid(short)),
          std::type_index(typeid(int)), std::type_index(typeid(long long)), std::type_index(typeid(std::int64_t)),
          std::type_index(typeid(unsigned char)), std::type_index(typeid(unsigned short)),
          std::type_index(typeid(unsigned int)), std::type_index(typeid(unsigned long long)),
          std::type_index(typeid(std::uint64_t)), std::type_index(typeid(float)), std::type_index(typeid(double)),
          std::type_index(typeid(std::string))})
    {
        EXPECT_EQ(converters.count(type), 1u) << type.name();
    }
    // void and plain char have no converter, which is why such values become null.
    EXPECT_EQ(converters.count(std::type_index(typeid(void))), 0u);
    EXPECT_EQ(converters.count(std::type_index(typeid(char))), 0u);
}
} // namespace
