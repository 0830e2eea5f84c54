// The power supply's current limiter against a scripted amplifier: the
// children, the units both ways, the write and the read-back that every
// acknowledge brings, the reads of either platform, and the stored form.

#include <VellExtension/Status/VellFusar7400R.h>
#include <VellExtension/Status/VellFusarHX5R.h>

#include "StatusItemSupport.h"
#include "TestItem.h"

#include <Testing/ItemRig.h>

#include <VellExtension/Generic/VellFloat32Actuator.h>
#include <VellExtension/Generic/VellSwitchActuator.h>
#include <VellExtension/Generic/VellSwitchSensor.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Testing::StatusBlockNumber;
using Testing::StatusFirstChild;
using VellExtension::BaseVellItem;
using VellExtension::VellFusar;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Fakes::FakeVellNetwork;

// Tests the current limiter block for two platforms against a fake network. FusarRig adds the
// block as a root item and answers by request type. Type 251 gets a 40-byte reply of nominal and
// fuse type, 261 gets a 36-byte reply of the limited current, and anything else gets an
// acknowledge carrying ackCode. Tests change those fields between pumps to script the amplifier.
// Each Pump runs the scheduled transfers, and the helpers read the four children back. A test sets
// a child or the amplifier, pumps, and checks the sent types and the children. Accepted is the
// default acknowledge code.
constexpr std::int32_t Accepted = -2;

// Reduces the recorded requests to their message types in send order, so a test can compare whole
// sequences such as 251, 261, 252, 251, 261.
std::vector<std::uint16_t> TypesOf(std::vector<Request> const& requests)
{
    std::vector<std::uint16_t> types;
    for (auto const& request : requests)
    {
        types.push_back(Testing::TypeOf(request));
    }
    return types;
}

template <typename Platform>
struct FusarRig
{
    FusarRig()
    {
        rig.device->AddRootItem(fusar);
        // The responder captures this and reads the fields when it answers, so a change made
        // before a Pump applies to that Pump's requests. A copied rig would still answer from the
        // original's fields.
        rig.network->SetResponder([this](Request const& request) { return Respond(request); });
    }

    // The amplifier: fuse data, limited current and the acknowledge code of
    // a write, as the test sets them.
    Answer Respond(Request const& request)
    {
        switch (Testing::TypeOf(request))
        {
        case 251:
            return Answer::With(
                FakeVellNetwork::ReplyTo(request, 252, 40, Testing::Int32Payload({nominal, fuseType})));
        case 261:
            return Answer::With(FakeVellNetwork::ReplyTo(request, 262, 36, Testing::Int32Payload({limited})));
        default:
            return Answer::With(FakeVellNetwork::AckTo(request, ackCode));
        }
    }

    // GetSetting fills the setting, min and max; only the setting is returned.
    float Nominal() const
    {
        float setting = 0;
        float min = 0;
        float max = 0;
        fusar->GetNominalCurrent()->GetSetting(setting, min, max);
        return setting;
    }
    float Actual() const { return Testing::ReadingOf(*fusar->GetActualCurrent())[0]; }
    template <typename Switch>
    static unsigned short PositionOf(std::shared_ptr<Switch> const& item)
    {
        unsigned short position = 0;
        unsigned short min = 0;
        unsigned short max = 0;
        item->GetPosition(position, min, max);
        return position;
    }
    unsigned short Desired() const { return PositionOf(fusar->GetFuseType()); }
    unsigned short ActualType() const { return PositionOf(fusar->GetActualType()); }
    std::vector<std::uint16_t> Sent() const { return TypesOf(rig.network->Requests()); }
    std::vector<std::string> Warnings() const { return Testing::LinesUpTo(rig.log, Common::Warning); }

    // The amplifier's defaults: nominal 160 shows as 16.0 A, fuse type 1 as position 1, and
    // limited 118.
    std::int32_t nominal = 160;
    std::int32_t fuseType = 1;
    std::int32_t limited = 118;
    std::int32_t ackCode = Accepted;

    Testing::ItemRig rig;
    OCAModel::SequentialOcaONoGenerator numbers{StatusFirstChild};
    // Declared after rig and numbers because its initializer uses both, and members initialize in
    // declaration order.
    std::shared_ptr<Platform> fusar = std::make_shared<Platform>(numbers, "Dev.PSU.Fusar", StatusBlockNumber, 4000, *rig.device);
};

using HX5R = FusarRig<VellExtension::VellFusarHX5R>;
using Jorva7400 = FusarRig<VellExtension::VellFusar7400R>;

// Four children are numbered from StatusFirstChild in the order nominal, desired type, actual
// current, actual type. Before any read, the nominal setting is 0 within 0 to 32, and the actual
// current has a maximum of 32 and an Unknown state. Both switches name the same three positions,
// all enabled.
TEST(VellFusar, BuildsFourParentManagedChildrenInOrder)
{
    HX5R limiter;
    auto const& fusar = *limiter.fusar;
    Testing::ExpectedChild const children[] = {
        {fusar.GetNominalCurrent(), "Dev.PSU.Fusar.NomCurrent"},
        {fusar.GetFuseType(), "Dev.PSU.Fusar.DesiredType"},
        {fusar.GetActualCurrent(), "Dev.PSU.Fusar.ActualCurrent"},
        {fusar.GetActualType(), "Dev.PSU.Fusar.ActualType"},
    };
    Testing::ExpectParentManagedChildren(children, StatusFirstChild, StatusBlockNumber);
    // Seeded with values the call must overwrite, so a call that left them untouched would fail
    // the checks below.
    float setting = 1;
    float min = 1;
    float max = 0;
    fusar.GetNominalCurrent()->GetSetting(setting, min, max);
    EXPECT_EQ(setting, 0.0F);
    EXPECT_EQ(min, 0.0F);
    EXPECT_EQ(max, 32.0F);
    EXPECT_EQ(Testing::ReadingOf(*fusar.GetActualCurrent())[2], 32.0F);
    OCAModel::OcaSensorReadingState state = OCAModel::OcaSensorReadingState::Valid;
    fusar.GetActualCurrent()->GetReadingState(state);
    EXPECT_EQ(state, OCAModel::OcaSensorReadingState::Unknown);
    std::vector<std::string> const names{"Conservative", "Fast", "Universal"};
    std::vector<std::string> shown;
    fusar.GetFuseType()->GetPositionNames(shown);
    EXPECT_EQ(shown, names);
    fusar.GetActualType()->GetPositionNames(shown);
    EXPECT_EQ(shown, names);
    std::vector<bool> enabled;
    fusar.GetFuseType()->GetPositionEnableds(enabled);
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, true}));
}

// CurrentToDevice gives tenths of an ampere, truncated toward zero: 12.37 gives 123, -0.05 gives 0
// and -1.27 gives -12. Values beyond the int32 range saturate at its limits, infinities included.
// NaN gives 0.
TEST(VellFusar, CurrentsConvertInSinglePrecisionAndSaturateOnTheWire)
{
    struct Case
    {
        float amperes;
        std::int32_t tenths;
    };
    auto const infinity = std::numeric_limits<float>::infinity();
    Case const cases[] = {
        {12.37F, 123},
        {16.55F, 165},
        {32.0F, 320},
        {-0.05F, 0},
        {-1.27F, -12},
        {214748352.0F, 2147483520},
        {214748368.0F, std::numeric_limits<std::int32_t>::max()},
        {-214748368.0F, std::numeric_limits<std::int32_t>::min()},
        {infinity, std::numeric_limits<std::int32_t>::max()},
        {-infinity, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.amperes);
        EXPECT_EQ(VellFusar::CurrentToDevice(c.amperes), c.tenths);
    }
    // The expected value is computed as 123.0F times 0.1F, so the comparison is exact in single
    // precision; 400 lands exactly on 40.0.
    EXPECT_EQ(VellFusar::CurrentFromDevice(123), 123.0F * 0.1F);
    EXPECT_EQ(VellFusar::CurrentFromDevice(400), 40.0F);
}

// The HX5R sends 251 and 261, each 32 bytes long. Fuse type 0x00010002 sets both switches to 2,
// since its high half is ignored, and two successes are counted on the block.
TEST(VellFusar, TheHX5RReadsFuseDataAndLimitedCurrentIndependently)
{
    HX5R limiter;
    limiter.nominal = 123;
    limiter.fuseType = 0x00010002;
    limiter.limited = 123;
    limiter.rig.Pump();

    EXPECT_EQ(limiter.Sent(), (std::vector<std::uint16_t>{251, 261}));
    for (auto const& request : limiter.rig.network->Requests())
    {
        EXPECT_EQ(request.bytes.size(), 32U);
    }
    EXPECT_EQ(limiter.Nominal(), 12.3F);
    EXPECT_EQ(limiter.Desired(), 2);
    EXPECT_EQ(limiter.ActualType(), 2);
    EXPECT_EQ(limiter.Actual(), 12.3F);
    EXPECT_EQ(limiter.rig.device->Successes(StatusBlockNumber), 2U);
    EXPECT_EQ(limiter.fusar->GetScheduledTransfer(), BaseVellItem::None);

    // A failed fuse data read keeps nothing from the limited current's.
    limiter.rig.network->SetResponder([&limiter](Request const& request) {
        if (Testing::TypeOf(request) == 251)
        {
            return Answer::With(FakeVellNetwork::ReplyTo(request, 252, 36, {}));
        }
        return limiter.Respond(request);
    });
    // Only the fuse data reply is cut to 36 bytes, so the limited current still updates to 4.0
    // while the nominal stays at 12.3.
    limiter.limited = 40;
    limiter.fusar->ScheduleTransferFromPhysical();
    limiter.rig.Pump();
    EXPECT_EQ(limiter.Actual(), 4.0F);
    EXPECT_EQ(limiter.Nominal(), 12.3F);
    // The fuse data read goes again, twice at most: the limited current's
    // success clears the block's failures, so the device stays alive.
    EXPECT_EQ(limiter.Warnings(),
              Testing::Repeated({"Vell Network Error: 'Message GetDravikFuseData unexpected response message size. "
                                 "Expected (40) Got (36)'."},
                                Testing::ItemRig::SendsOfAFailingTransfer));
    EXPECT_FALSE(limiter.rig.device->IsDead());
    EXPECT_EQ(limiter.fusar->GetScheduledTransfer(), BaseVellItem::None);
}

// The 7400R sends only 251, and its actual current follows the nominal: 250 shows as 25.0. A new
// setting sends 252 and then reads 251 back.
TEST(VellFusar, The7400RReadsOnlyTheFuseDataAndShowsTheNominalAsActual)
{
    Jorva7400 limiter;
    limiter.nominal = 250;
    limiter.rig.Pump();
    EXPECT_EQ(limiter.Sent(), (std::vector<std::uint16_t>{251}));
    EXPECT_EQ(limiter.Nominal(), 25.0F);
    EXPECT_EQ(limiter.Actual(), 25.0F);

    limiter.fusar->GetNominalCurrent()->SetSetting(12.0F);
    limiter.rig.Pump();
    EXPECT_EQ(limiter.Sent(), (std::vector<std::uint16_t>{251, 252, 251}));
    // The read-back still reports 250, and the actual current follows it rather than the 12.0 that
    // was set.
    EXPECT_EQ(limiter.fusar->TransferFromChildren().ActualCurrent, 250);
}

// One rig runs the cases in order, so in the third case the switches keep the 2 left by the
// second.
TEST(VellFusar, DeviceValuesAreShownAsTheyCome)
{
    struct Case
    {
        std::int32_t nominal;
        std::int32_t type;
        float amperes;
        unsigned short desired;
        unsigned short actualType;
    };
    Case const cases[] = {
        {400, 1, 40.0F, 1, 1},          // above the actuator's maximum
        {123, 0x00010002, 12.3F, 2, 2}, // the type's high half is not read
        {-5, 5, -0.5F, 2, 2},           // a type neither switch has: both keep theirs
    };
    HX5R limiter;
    limiter.fuseType = 2;
    limiter.rig.Pump();
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.nominal);
        limiter.nominal = c.nominal;
        limiter.fuseType = c.type;
        limiter.fusar->ScheduleTransferFromPhysical();
        limiter.rig.Pump();
        EXPECT_EQ(limiter.Nominal(), c.amperes);
        EXPECT_EQ(limiter.Desired(), c.desired);
        EXPECT_EQ(limiter.ActualType(), c.actualType);
    }
}

// Type 7 leaves both switches at 1 and logs one warning. A later nominal write sends 252 with the
// kept type 1 at offset 32, not 7.
TEST(VellFusar, AFuseTypeTheSwitchDoesNotHaveIsIgnoredAndNeverWrittenBack)
{
    HX5R limiter;
    limiter.rig.Pump();
    ASSERT_EQ(limiter.Desired(), 1);
    limiter.fuseType = 7;
    limiter.fusar->ScheduleTransferFromPhysical();
    limiter.rig.Pump();
    EXPECT_EQ(limiter.Desired(), 1);
    EXPECT_EQ(limiter.ActualType(), 1);
    EXPECT_EQ(limiter.Warnings(),
              std::vector<std::string>{"[0000000A:0000000B] Position 7 of 'Dev.PSU.Fusar.DesiredType' is none of its 3 "
                                       "positions; it keeps position 1."});

    ASSERT_EQ(limiter.fusar->GetNominalCurrent()->SetSetting(20.0F), OCAModel::OcaStatusCode::OK);
    limiter.rig.Pump();
    // Index 4 comes after the two requests of each of the two earlier reads.
    auto const write = limiter.rig.network->Requests().at(4);
    EXPECT_EQ(Testing::TypeOf(write), 252);
    EXPECT_EQ(Testing::Int32At(write, 32), 1);
}

// Every acknowledge code tried, 0, -13 and 7 among them, is followed by reads of 251 and 261, with
// no warning or failure. Setting 16.55 sends a 40-byte 252 with 165 at offset 28 and the current
// type 1 at offset 32. The amplifier still reports 160, so the nominal shows 16.0.
TEST(VellFusar, AClientsSettingWritesTheWholeBlockAndAnyAcknowledgeBringsAReadBack)
{
    for (std::int32_t const code : {Accepted, 0, -13, 7})
    {
        SCOPED_TRACE(code);
        HX5R limiter;
        limiter.rig.Pump();
        limiter.ackCode = code;
        EXPECT_EQ(limiter.fusar->GetNominalCurrent()->SetSetting(16.55F), OCAModel::OcaStatusCode::OK);
        limiter.rig.Pump();
        EXPECT_EQ(limiter.Sent(), (std::vector<std::uint16_t>{251, 261, 252, 251, 261}));
        auto const write = limiter.rig.network->Requests()[2];
        EXPECT_EQ(write.bytes.size(), 40U);
        EXPECT_EQ(Testing::Int32At(write, 28), 165);
        EXPECT_EQ(Testing::Int32At(write, 32), 1);
        EXPECT_TRUE(limiter.Warnings().empty());
        EXPECT_EQ(limiter.rig.device->Failures(StatusBlockNumber), 0U);
        // The read-back shows what the amplifier kept.
        EXPECT_EQ(limiter.Nominal(), 16.0F);
    }
}

// Changing only the type sends the nominal from the last read, 123, at offset 28 together with the
// new type 2.
TEST(VellFusar, TheCharacteristicIsWrittenWithTheCurrentNominal)
{
    HX5R limiter;
    limiter.nominal = 123;
    limiter.rig.Pump();
    EXPECT_EQ(limiter.fusar->GetFuseType()->SetPosition(2), OCAModel::OcaStatusCode::OK);
    limiter.rig.Pump();
    auto const write = limiter.rig.network->Requests().at(2);
    EXPECT_EQ(Testing::TypeOf(write), 252);
    EXPECT_EQ(Testing::Int32At(write, 28), 123);
    EXPECT_EQ(Testing::Int32At(write, 32), 2);
}

// 33.0 exceeds the maximum of 32, and position 3 lies past the last of three. Both return
// ParameterOutOfRange, nothing is sent after the first two reads, and the nominal stays at 16.0.
TEST(VellFusar, AClientsValueOutsideTheRangeIsRefusedAndNothingIsSent)
{
    HX5R limiter;
    limiter.rig.Pump();
    EXPECT_EQ(limiter.fusar->GetNominalCurrent()->SetSetting(33.0F), OCAModel::OcaStatusCode::ParameterOutOfRange);
    EXPECT_EQ(limiter.fusar->GetFuseType()->SetPosition(3), OCAModel::OcaStatusCode::ParameterOutOfRange);
    limiter.rig.Pump();
    EXPECT_EQ(limiter.Sent(), (std::vector<std::uint16_t>{251, 261}));
    EXPECT_EQ(limiter.Nominal(), 16.0F);
}

// The stored form holds the device integers 160, 1 and 123, not amperes. Loading it into a fresh
// rig sends nothing and shows 16.0, type 1 and 12.3 A. Serializing again yields the same JSON.
TEST(VellFusar, TheStoredFormRoundTripsWithoutSendingAnything)
{
    HX5R source;
    source.nominal = 160;
    source.fuseType = 1;
    source.limited = 123;
    source.rig.Pump();
    auto const stored = source.fusar->SerializeItem();
    EXPECT_EQ(stored.at("NominalCurrent"), 160);
    EXPECT_EQ(stored.at("FuseType"), 1);
    EXPECT_EQ(stored.at("ActualCurrent"), 123);

    HX5R target;
    target.rig.Pump();
    auto const sent = target.rig.network->Requests().size();
    target.fusar->DeserializeItem(stored);
    target.rig.Pump();
    EXPECT_EQ(target.rig.network->Requests().size(), sent);
    EXPECT_EQ(target.Nominal(), 16.0F);
    EXPECT_EQ(target.Desired(), 1);
    EXPECT_EQ(target.ActualType(), 1);
    EXPECT_EQ(target.Actual(), 12.3F);
    EXPECT_EQ(target.fusar->SerializeItem(), stored);
}

// Each case starts from the defaults 160, 1 and 118 after a pump. A missing or null key keeps the
// current value, and a value that does not fit its integer type throws nlohmann type_error. In the
// 16-bit type case, NominalCurrent 200 is already applied when FuseType throws.
TEST(VellFusar, ARecallTakesWhatItFindsAndRefusesWhatDoesNotFit)
{
    struct Case
    {
        char const* name;
        char const* stored;
        bool typeError;
        std::int32_t nominal;
        std::uint32_t type;
        std::int32_t actual;
    };
    Case const cases[] = {
        {"all three", R"({"NominalCurrent":200,"FuseType":2,"ActualCurrent":50})", false, 200, 2, 50},
        {"no nominal", R"({"FuseType":2,"ActualCurrent":50})", false, 160, 2, 50},
        {"a null type", R"({"NominalCurrent":200,"FuseType":null,"ActualCurrent":50})", false, 200, 1, 50},
        {"no actual", R"({"NominalCurrent":200,"FuseType":0})", false, 200, 0, 118},
        {"the int32 limits", R"({"NominalCurrent":2147483647,"ActualCurrent":-2147483648})", false,
         std::numeric_limits<std::int32_t>::max(), 1, std::numeric_limits<std::int32_t>::min()},
        {"a nominal above int32", R"({"NominalCurrent":2147483648})", true, 160, 1, 118},
        {"a type above 16 bits", R"({"NominalCurrent":200,"FuseType":65536})", true, 200, 1, 118},
        {"a type that is text", R"({"FuseType":"Fast"})", true, 160, 1, 118},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        HX5R limiter;
        limiter.rig.Pump();
        auto stored = nlohmann::json::parse(c.stored);
        // Label and Children are added, so each case differs from a full stored form only in the
        // limiter's own keys.
        stored["Label"] = "";
        stored["Children"] = nullptr;
        if (c.typeError)
        {
            EXPECT_THROW(limiter.fusar->DeserializeItem(stored), nlohmann::json::type_error);
        }
        else
        {
            limiter.fusar->DeserializeItem(stored);
        }
        // TransferFromChildren returns the raw device integers the children now hold.
        auto const values = limiter.fusar->TransferFromChildren();
        EXPECT_EQ(values.NominalCurrent, c.nominal);
        EXPECT_EQ(values.FuseType, c.type);
        EXPECT_EQ(values.ActualCurrent, c.actual);
    }
}

// Invalidate raises the device's invalidation count by exactly one.
TEST(VellFusar, InvalidateAsksForTheBlockAlone)
{
    HX5R limiter;
    auto const before = limiter.rig.device->Invalidations();
    limiter.fusar->Invalidate();
    EXPECT_EQ(limiter.rig.device->Invalidations(), before + 1);
}
} // namespace
