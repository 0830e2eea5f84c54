// The property template: when it publishes, what its events carry, and how
// two properties compare; events observed through the test device instance's
// real subscription manager.

#include <VellExtension/Items/VellProperty.h>

#include <VellExtension/Items/VellSubscriptionManager.h>

#include <Fakes/OcaEventHandler.h>
#include <Fakes/VellDeviceInstance.h>

#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaRoot.h>
#include <Serialization/AnyToJSON.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace
{
using OCAModel::OcaPropertyChangedEventData;
using VellExtension::VellOCAConvertedProperty;
using VellExtension::VellProperty;

// The only object number the fixture subscribes to; events from any other emitter are not
// recorded.
constexpr std::uint32_t Emitter = 4100;
// Property ID {4, 1}, expected back in every event's PropertyID.
constexpr OCAModel::OcaPropertyID Gain{4, 1};
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Device-to-OCA conversion: 8 gives -2.0 and 9 gives -2.25.
float DivideByMinusFour(int const& value)
{
    return static_cast<float>(value) / -4.0F;
}

// OCA-to-device conversion, truncating through static_cast: -2.0 gives 8.
int TimesMinusFour(float const& value)
{
    return static_cast<int>(value * -4.0F);
}

// Float-to-float conversion paired with Half: 1.5 gives 3.0 in the event.
float Double(float const& value)
{
    return value * 2.0F;
}

float Half(float const& value)
{
    return value / 2.0F;
}

class VellPropertyTest : public ::testing::Test
{
public:
    VellPropertyTest()
    {
        // Registers the handler for Emitter on the first root event; the property changes it
        // records carry event ID (1, 1), as checked below.
        device.GetSubscriptionManager()->AddSubscription({Emitter, OCAModel::IOcaRoot::Events[0]}, handler, {});
    }

    // Returns the property changes recorded since the handler was last cleared.
    std::vector<std::shared_ptr<OcaPropertyChangedEventData>> Changes() const { return handler->PropertyChanges(); }

    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    // Shared between the fixture and the subscription manager, so events published by properties
    // land here.
    std::shared_ptr<Fakes::RecordingOcaEventHandler> handler = std::make_shared<Fakes::RecordingOcaEventHandler>();
};

TEST_F(VellPropertyTest, SetPublishesOnlyRealChangesAndTheFirstValue)
{
    struct Case
    {
        char const* name;
        std::function<void(VellPropertyTest&)> steps;
        std::size_t events;
    };
    // A constructor value counts as known without publishing, while the first Set on an empty
    // property publishes even 0. NaN never equals itself, so each Set publishes, and -0 equals +0,
    // so neither does. A one-step float change publishes, and strings compare every byte, embedded
    // NULs included.
    Case const cases[] = {
        {"the same value twice",
         [](VellPropertyTest& t) {
             VellProperty<int> property(Emitter, Gain, t.device, 3);
             property.Set(4);
             property.Set(4);
         },
         1},
        {"5, 6, 6",
         [](VellPropertyTest& t) {
             VellProperty<int> property(Emitter, Gain, t.device, 3);
             property.Set(5);
             property.Set(6);
             property.Set(6);
         },
         2},
        {"0 on an empty property",
         [](VellPropertyTest& t) {
             VellProperty<int> property(Emitter, Gain, t.device);
             property.Set(0);
         },
         1},
        {"a known value again",
         [](VellPropertyTest& t) {
             VellProperty<int> property(Emitter, Gain, t.device, 0);
             property.Set(0);
         },
         0},
        {"Clear, then the same value",
         [](VellPropertyTest& t) {
             VellProperty<int> property(Emitter, Gain, t.device, 5);
             property.Clear();
             property.Set(5);
         },
         2},
        {"Clear without a value",
         [](VellPropertyTest& t) {
             VellProperty<int> property(Emitter, Gain, t.device);
             property.Clear();
         },
         0},
        {"NaN each time",
         [](VellPropertyTest& t) {
             VellProperty<float> property(Emitter, Gain, t.device, NaN);
             property.Set(NaN);
             property.Set(NaN);
             property.Set(NaN);
         },
         3},
        {"-0 after +0 and back",
         [](VellPropertyTest& t) {
             VellProperty<float> property(Emitter, Gain, t.device, 0.0F);
             property.Set(-0.0F);
             property.Set(0.0F);
         },
         0},
        {"the least float step",
         [](VellPropertyTest& t) {
             VellProperty<float> property(Emitter, Gain, t.device, 1.0F);
             property.Set(std::nextafter(1.0F, 2.0F));
         },
         1},
        {"a string of the same bytes",
         [](VellPropertyTest& t) {
             VellProperty<std::string> property(Emitter, Gain, t.device, std::string("A\0B", 3));
             property.Set(std::string("A\0B", 3));
             property.Set(std::string("A\0C", 3));
         },
         1},
        {"a converted property decides on the device value",
         [](VellPropertyTest& t) {
             // Starts at device value 8, so Set(8) publishes nothing and Set(9) publishes once:
             // the comparison is on the stored int.
             VellOCAConvertedProperty<int, float> property(Emitter, Gain, t.device, 8, &DivideByMinusFour,
                                                           &TimesMinusFour);
             property.Set(8);
             property.Set(9);
         },
         1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The handler is shared by all cases, so it is cleared before each one and counts only
        // that case's events.
        handler->Clear();
        c.steps(*this);
        EXPECT_EQ(Changes().size(), c.events);
    }
}

TEST_F(VellPropertyTest, ClearPublishesTheLastValueAndForgetsIt)
{
    VellProperty<int> property(Emitter, Gain, device, 5);
    property.Clear();

    EXPECT_FALSE(property.HasValue());
    // Clear forgets that the value is known but keeps the stale value, which Get still returns.
    EXPECT_EQ(property.Get(), 5);
    auto const changes = Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(boost::any_cast<int>(changes[0]->PropertyValue), 5);
}

TEST_F(VellPropertyTest, EventsCarryTheEmitterThePropertyAndTheExactTableType)
{
    struct Case
    {
        char const* name;
        std::function<void(VellPropertyTest&)> set;
        std::type_index held;
        nlohmann::json json;
    };
    // A C++20 templated lambda; each case's expected held type is exactly T, so, for example, an
    // unsigned char 200 must arrive as unsigned char, not promoted to int.
    auto const make = []<typename T>(char const* name, T value, nlohmann::json json) {
        return Case{name,
                    [value](VellPropertyTest& t) {
                        VellProperty<T> property(Emitter, Gain, t.device);
                        property.Set(value);
                    },
                    typeid(T), std::move(json)};
    };
    Case const cases[] = {
        make("string", std::string("Out 1"), "Out 1"),
        make("int", -7, -7),
        make("bool", true, true),
        make("float", 0.5F, 0.5),
        make("unsigned char", static_cast<unsigned char>(200), 200),
        make("unsigned short", static_cast<unsigned short>(65535), 65535),
        make("unsigned long long", std::numeric_limits<unsigned long long>::max(),
             std::numeric_limits<std::uint64_t>::max()),
        // The server has no converter for the power state: its events say null.
        make("power state", OCAModel::OcaPowerState::Standby, nullptr),
        {"converted int to float",
         [](VellPropertyTest& t) {
             VellOCAConvertedProperty<int, float> property(Emitter, Gain, t.device, 0, &DivideByMinusFour,
                                                           &TimesMinusFour);
             // The event carries the OCA-side float: 8 / -4 gives -2.0.
             property.Set(8);
         },
         typeid(float), -2.0},
        {"converted float to float",
         [](VellPropertyTest& t) {
             VellOCAConvertedProperty<float, float> property(Emitter, Gain, t.device, 0.0F, &Double, &Half);
             property.Set(1.5F);
         },
         typeid(float), 3.0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->Clear();
        c.set(*this);
        auto const changes = Changes();
        ASSERT_EQ(changes.size(), 1u);
        auto const& change = *changes[0];
        EXPECT_EQ(change.EmitterONo, Emitter);
        EXPECT_EQ(change.EventID, OCAModel::OcaEventID(1, 1));
        EXPECT_EQ(change.PropertyID, Gain);
        EXPECT_EQ(change.ChangeType, OCAModel::OcaPropertyChangeType::CurrentChanged);
        // A plain property change carries no key.
        EXPECT_TRUE(change.PropertyKey.empty());
        EXPECT_EQ(std::type_index(change.PropertyValue.type()), c.held);
        EXPECT_EQ(Serialization::AnyValueToJSON(change.PropertyValue), c.json);
    }
}

TEST_F(VellPropertyTest, AConvertedPropertyKeepsDeviceUnitsAndShowsOcaUnits)
{
    VellOCAConvertedProperty<int, float> property(Emitter, Gain, device, 0, &DivideByMinusFour, &TimesMinusFour);
    // ConvertFromOCA(-2.0) gives 8 through TimesMinusFour, so the property stores device units.
    property.Set(property.ConvertFromOCA(-2.0F));

    EXPECT_EQ(property.Get(), 8);
    EXPECT_EQ(property.ConvertToOCA(property.Get()), -2.0F);
    ASSERT_EQ(Changes().size(), 1u);
    // The event shows the OCA value -2.0, not the stored 8.
    EXPECT_EQ(boost::any_cast<float>(Changes()[0]->PropertyValue), -2.0F);
}

TEST_F(VellPropertyTest, EqualityFollowsTheValueAndWhetherItIsKnown)
{
    struct Case
    {
        char const* name;
        std::function<bool(VellPropertyTest&)> equals;
        bool expected;
    };
    // Along with the result, checks that NotEquals is the negation of Equals and that Equals is
    // symmetric.
    auto const compare = [](VellProperty<float>& a, VellProperty<float>& b) {
        EXPECT_NE(a.Equals(b), a.NotEquals(b));
        EXPECT_EQ(a.Equals(b), b.Equals(a));
        return a.Equals(b);
    };
    // Two unknown properties are equal whatever their stale values, and a known one never equals
    // an unknown one. Emitter and property ID are not compared, +0 equals -0, NaN never equals
    // NaN, and one float step is enough to differ.
    Case const cases[] = {
        {"both unknown, with different stale values",
         [&](VellPropertyTest& t) {
             VellProperty<float> a(Emitter, Gain, t.device, 1.0F);
             VellProperty<float> b(Emitter, Gain, t.device);
             a.Clear();
             return compare(a, b);
         },
         true},
        {"known against unknown of the same value",
         [&](VellPropertyTest& t) {
             VellProperty<float> a(Emitter, Gain, t.device, 0.0F);
             VellProperty<float> b(Emitter, Gain, t.device);
             return compare(a, b);
         },
         false},
        {"equal values, other emitters",
         [&](VellPropertyTest& t) {
             VellProperty<float> a(Emitter, Gain, t.device, 2.5F);
             VellProperty<float> b(Emitter + 1, {5, 1}, t.device, 2.5F);
             return compare(a, b);
         },
         true},
        {"+0 and -0",
         [&](VellPropertyTest& t) {
             VellProperty<float> a(Emitter, Gain, t.device, 0.0F);
             VellProperty<float> b(Emitter, Gain, t.device, -0.0F);
             return compare(a, b);
         },
         true},
        {"NaN and NaN",
         [&](VellPropertyTest& t) {
             VellProperty<float> a(Emitter, Gain, t.device, NaN);
             VellProperty<float> b(Emitter, Gain, t.device, NaN);
             return compare(a, b);
         },
         false},
        {"no tolerance",
         [&](VellPropertyTest& t) {
             VellProperty<float> a(Emitter, Gain, t.device, 1.0F);
             VellProperty<float> b(Emitter, Gain, t.device, std::nextafter(1.0F, 2.0F));
             return compare(a, b);
         },
         false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.equals(*this), c.expected);
    }
}

TEST_F(VellPropertyTest, AHandlerFailureLeavesSetAfterTheValueIsStored)
{
    // Every published event throws, which shows whether the value is stored before or after
    // publishing.
    handler->SetHook([](auto const&) { throw std::runtime_error("handler failed"); });
    VellProperty<int> property(Emitter, Gain, device);

    EXPECT_THROW(property.Set(7), std::runtime_error);

    EXPECT_TRUE(property.HasValue());
    EXPECT_EQ(property.Get(), 7);
    EXPECT_THROW(property.Clear(), std::runtime_error);
    // Clear drops the known state before its event throws.
    EXPECT_FALSE(property.HasValue());
}

TEST_F(VellPropertyTest, OnlyTheEventsOfTheSubscribedEmitterArrive)
{
    VellProperty<int> mine(Emitter, Gain, device);
    VellProperty<int> other(Emitter + 1, Gain, device);
    // Set on a second emitter, which the fixture never subscribed to.
    other.Set(1);
    mine.Set(2);
    ASSERT_EQ(Changes().size(), 1u);
    EXPECT_EQ(boost::any_cast<int>(Changes()[0]->PropertyValue), 2);
}
} // namespace
