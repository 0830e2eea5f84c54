/*
 * Pins down the behaviour of the OCA value types that other code keys on or copies. It covers how
 * events compare and hash, what a copy owns, the payload of a property-changed event, enumeration
 * widths and values, where generated object numbers start, and what an object-not-found error
 * keeps of its request.
 */
#include <OCAModel/IOcaDevice.h>
#include <OCAModel/OcaEventData.h>
#include <OCAModel/OcaIdentifiers.h>
#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>

namespace
{
using namespace OCAModel;

TEST(OcaEvent, EqualOnlyWhenEmitterAndBothEventIDPartsAreEqual)
{
    // Each inequality below changes exactly one part: the event index, the definition level, or
    // the emitter number.
    OcaEvent const base{7, {1, 1}};
    EXPECT_EQ(base, (OcaEvent{7, {1, 1}}));
    EXPECT_NE(base, (OcaEvent{7, {1, 2}}));
    EXPECT_NE(base, (OcaEvent{7, {2, 1}}));
    EXPECT_NE(base, (OcaEvent{8, {1, 1}}));
}

TEST(OcaEvent, HashFoldsEmitterDefLevelAndEventIndex)
{
    struct Case
    {
        OcaEvent event;
        std::uint64_t hash;
    };
    Case const cases[] = {
        {{0, {0, 0}}, 0xa16fb581eeeULL},
        {{7, {1, 1}}, 0xa16fb5d915eULL},
        {{7, {1, 2}}, 0xa16fb5d915fULL},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.event.EmitterONo);
        EXPECT_EQ(HashValue(c.event), c.hash);
        // std::hash must give HashValue's result. On a platform with a 32-bit size_t, the
        // comparison is against the truncated value.
        EXPECT_EQ(std::hash<OcaEvent>()(c.event), static_cast<std::size_t>(c.hash));
    }

    // The repeated {7, {1, 1}} collapses into one key, leaving 2.
    std::unordered_set<OcaEvent> keys{{7, {1, 1}}, {7, {1, 2}}, {7, {1, 1}}};
    EXPECT_EQ(keys.size(), 2u);
}

TEST(OcaObjectIdentification, CopyOwnsItsClassIDList)
{
    // Arguments are class ID, class version and object number.
    OcaObjectIdentification original({1, 1, 3}, 1, 100);
    OcaObjectIdentification const copy(original);
    // Growing the original's list after the copy must leave the copy's three fields untouched.
    original.ClassIdentification.ClassID.push_back(9);
    EXPECT_EQ(copy.ClassIdentification.ClassID, (std::vector<std::uint16_t>{1, 1, 3}));
    EXPECT_EQ(copy.ClassIdentification.ClassVersion, 1);
    EXPECT_EQ(copy.ONo, 100u);
}

TEST(OcaEventData, PropertyChangedPayloadForAStringProperty)
{
    // Emitter 4096, IOcaRoot's only event 1.1, and property 5.1 carrying a std::string.
    std::shared_ptr<OcaEventData> const data = std::make_shared<OcaPropertyChangedEventData>(
        4096, IOcaRoot::Events[0], OcaPropertyID{5, 1}, boost::any(std::string("Amp 1")),
        OcaPropertyChangeType::CurrentChanged);
    auto const* changed = dynamic_cast<OcaPropertyChangedEventData const*>(data.get());
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->EmitterONo, 4096u);
    EXPECT_EQ(changed->EventID, (OcaEventID{1, 1}));
    EXPECT_EQ(changed->PropertyID, (OcaPropertyID{5, 1}));
    // Checked with ASSERT before any_cast, because any_cast throws bad_any_cast on a type
    // mismatch.
    ASSERT_EQ(changed->PropertyValue.type(), typeid(std::string));
    EXPECT_EQ(boost::any_cast<std::string>(changed->PropertyValue), "Amp 1");
    // No key was given, so the key stays empty.
    EXPECT_TRUE(changed->PropertyKey.empty());
    EXPECT_EQ(static_cast<std::uint32_t>(changed->ChangeType), 1u);
}

TEST(OcaEventData, EnumerationsHaveTheirWireWidthsAndValues)
{
    // Compile-time checks, so a wrong width or value stops the build rather than failing a run.
    static_assert(sizeof(OcaSensorReadingState) == 4);
    static_assert(sizeof(OcaDeviceState) == 4);
    static_assert(sizeof(OcaPowerState) == 1);
    static_assert(sizeof(OcaPropertyChangeType) == 4);
    static_assert(static_cast<int>(OcaPropertyChangeType::ItemAdded) == 4);
    static_assert(static_cast<int>(OcaPropertyChangeType::ItemDeleted) == 6);
    static_assert(static_cast<int>(OcaSensorReadingState::Error) == 4);
    static_assert(static_cast<int>(OcaDeviceState::Operational) == 1);

    // A power state in a property value is not a plain byte.
    boost::any const value = static_cast<OcaPowerState>(2);
    // boost::any keeps the enumeration type even though it is one byte wide. A reader must
    // any_cast to OcaPowerState, not to uint8_t.
    EXPECT_NE(value.type(), typeid(std::uint8_t));
}

TEST(SequentialOcaONoGenerator, NumbersAnInstancesItemsFrom4096)
{
    SequentialOcaONoGenerator generator;
    IOcaONoGenerator& asInterface = generator;
    // Called through the interface, so the overriding implementation is the one tested. It starts
    // at 4096 and counts up by one.
    EXPECT_EQ(asInterface.GenerateONo(), 4096u);
    EXPECT_EQ(asInterface.GenerateONo(), 4097u);
    EXPECT_EQ(asInterface.GenerateONo(), 4098u);

    SequentialOcaONoGenerator another;
    // The count belongs to each generator object, so a new one starts again at 4096.
    EXPECT_EQ(another.GenerateONo(), 4096u);
}

TEST(IOcaDevice, ObjectNotFoundCarriesACopyOfTheRequestAndNamesItsNumber)
{
    OcaObjectIdentification request({}, 1, 4711);
    IOcaDevice::ObjectNotFoundException const error(request);
    // Changing the request after building the error must not reach the error's own copy, which
    // still holds 4711.
    request.ONo = 1;
    EXPECT_EQ(error.GetIdentification(), (OcaObjectIdentification({}, 1, 4711)));
    EXPECT_STREQ(error.what(), "Object 4711 not found.");
}
} // namespace
