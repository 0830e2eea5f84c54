// The load monitoring's pilot tones: their parameters as the tone type makes
// them, how the Ohmwatch block copies them in and out, and the impedance
// measured at each tone against a scripted amplifier.

#include <VellExtension/Ohmwatch/VellOhmwatchTone.h>

#include "OhmwatchRig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using Testing::OhmwatchRig;
using VellExtension::VellOhmwatchTone;
using OCAModel::OcaSensorReadingState;
namespace Status = OCAModel::OcaStatusCode;
using Tone = VellOhmwatchTone;

// The Ohmwatch block's first tone (High) is made at 5003, the Low tone at
// 5012.
constexpr std::uint32_t HighNumber = 5003;
// The tones are nine numbers apart: the tone, its ReadImpedance sensor and its seven parameters.
constexpr std::uint32_t LowNumber = 5012;

std::string RoleOf(OCAModel::IOcaRoot const& object)
{
    std::string role;
    object.GetRole(role);
    return role;
}

// Only the setting is of use here; the minimum and maximum are read and then dropped.
float SettingOf(VellExtension::VellFloat32Actuator& actuator)
{
    float setting = 0.0F;
    float minSetting = 0.0F;
    float maxSetting = 0.0F;
    actuator.GetSetting(setting, minSetting, maxSetting);
    return setting;
}

OcaSensorReadingState StateOf(VellExtension::VellOhmwatchReadImpedance const& sensor)
{
    // Starts at Valid, so a check for Unknown passes only if GetReadingState writes it.
    auto state = OcaSensorReadingState::Valid;
    sensor.GetReadingState(state);
    return state;
}

float ReadingOf(VellExtension::VellOhmwatchReadImpedance& sensor)
{
    // Starts at -1, so a reading of 0.0 has to come from the sensor.
    float reading = -1.0F;
    float minReading = 0.0F;
    float maxReading = 0.0F;
    sensor.GetReading(reading, minReading, maxReading);
    return reading;
}

TEST(VellOhmwatchTone, EachToneMakesItsChildrenInOrderWithItsInitialValuesAndRanges)
{
    // A parameter's role suffix, its place in the value map, its initial value for each tone and
    // its maximum; every minimum is 0.
    struct Child
    {
        char const* suffix;
        Tone::Parameter place;
        float low;
        float high;
        float max;
    };
    // This table follows the children's number order, which differs from the value map's order, so
    // each child is looked up by its place.
    Child const children[] = {
        {".ReferenceImpedance", Tone::ReferenceImpedance, 0.0F, 0.0F, 10000.1F},
        {".CableImpedance", Tone::CableImpedance, 0.0F, 0.0F, 500.1F},
        {".Amplitude", Tone::Amplitude, 0.05F, 0.03F, 2.001F},
        {".Factor", Tone::Factor, 1.42F, 1.52F, 2.0001F},
        {".UpperThreshold", Tone::UpperThreshold, 660.0F, 660.0F, 10000.1F},
        {".LowerThreshold", Tone::LowerThreshold, 0.8F, 0.8F, 10000.1F},
        {".Frequency", Tone::Frequency, 10.0F, 24000.0F, 24000.1F},
    };
    OhmwatchRig ohmwatch;
    for (auto const& [tone, number, name] :
         {std::tuple{Tone::High, HighNumber, ".High"}, std::tuple{Tone::Low, LowNumber, ".Low"}})
    {
        SCOPED_TRACE(name);
        auto const block = ohmwatch.Tone(tone);
        ASSERT_EQ(block->GetObjectNumber(), number);
        auto const role = RoleOf(*block);
        EXPECT_EQ(role, std::string("Dev.Channels.0.Ohmwatch") + name);
        auto const sensor = block->GetReadImpedance();
        // The sensor takes the number after its tone and, unlike the parameters, is not
        // parent-managed: it reads its own value.
        EXPECT_EQ(sensor->GetObjectNumber(), number + 1);
        EXPECT_EQ(RoleOf(*sensor), role + ".ReadImpedance");
        EXPECT_FALSE(sensor->GetParentManagesPhysical());
        EXPECT_EQ(StateOf(*sensor), OcaSensorReadingState::Unknown);
        // The parameters are numbered from the tone's number + 2, in the table's order.
        std::uint32_t expectedNumber = number + 2;
        for (auto const& child : children)
        {
            SCOPED_TRACE(child.suffix);
            auto const actuator = block->GetParameter(child.place);
            ASSERT_NE(actuator, nullptr);
            EXPECT_EQ(actuator->GetObjectNumber(), expectedNumber++);
            EXPECT_EQ(RoleOf(*actuator), role + child.suffix);
            EXPECT_TRUE(actuator->GetParentManagesPhysical());
            float setting = -1.0F;
            float minSetting = -1.0F;
            float maxSetting = -1.0F;
            actuator->GetSetting(setting, minSetting, maxSetting);
            EXPECT_EQ(setting, tone == Tone::Low ? child.low : child.high);
            EXPECT_EQ(minSetting, 0.0F);
            EXPECT_EQ(maxSetting, child.max);
            // The maximum is accepted, while the next float above it and any negative value are
            // refused.
            EXPECT_EQ(actuator->SetSetting(child.max), Status::OK);
            EXPECT_EQ(actuator->SetSetting(std::nextafter(child.max, 1e9F)), Status::ParameterOutOfRange);
            EXPECT_EQ(actuator->SetSetting(-0.001F), Status::ParameterOutOfRange);
        }
    }
    // Each tone registers one monitor data listener, so the two tones make two.
    EXPECT_EQ(ohmwatch.rig.device->Count("AddMonitorDataListener"), 2U);
}

TEST(VellOhmwatchTone, FrequencyAndReferenceCompareLooselyTheOthersClosely)
{
    struct Case
    {
        Tone::Parameter parameter;
        float ours;
        float theirs;
        bool equal;
    };
    // Frequency and reference impedance count as equal up to 10 % of the larger value apart; e.g.
    // 120 out of 1120 is 10.7 % and is unequal. The other parameters already differ at 1 % but
    // still match at 0.05 %.
    Case const cases[] = {
        {Tone::Frequency, 1000.0F, 900.0F, true},           // 10 % of the larger apart
        {Tone::Frequency, 1100.0F, 1000.0F, true},          // 9.1 %
        {Tone::Frequency, 1000.0F, 1120.0F, false},         // 10.7 %
        {Tone::ReferenceImpedance, 8.0F, 7.3F, true},       // 8.75 %
        {Tone::CableImpedance, 101.0F, 100.0F, false},      // 1 %
        {Tone::CableImpedance, 100.05F, 100.0F, true},      // 0.05 %
        {Tone::UpperThreshold, 660.0F, 653.4F, false},      // 1 %
        {Tone::Amplitude, 0.05F, 0.0505F, false},           // 1 %
    };
    OhmwatchRig first;
    OhmwatchRig second;
    for (auto const& [parameter, ours, theirs, equal] : cases)
    {
        SCOPED_TRACE(parameter);
        auto const a = first.Parameter(Tone::Low, parameter);
        auto const b = second.Parameter(Tone::Low, parameter);
        // Sets the value directly, skipping both the range check and any transfer.
        a->SetSettingProperty(ours);
        b->SetSettingProperty(theirs);
        EXPECT_EQ(a->Equals(*b), equal);
    }
}

TEST(VellOhmwatchTone, ChildrenTakeTheMapInItsOrderWithoutRangeCheckOrSchedule)
{
    OhmwatchRig ohmwatch;
    ohmwatch.rig.Pump();
    auto const tone = ohmwatch.Tone(Tone::High);
    auto const events = ohmwatch.Watch(tone->GetParameter(Tone::Frequency)->GetObjectNumber());
    // lower, upper, reference, factor, cable, frequency (out of range), amplitude
    Tone::ChildValueMap const values{1.5F, 700.0F, 8.0F, 1.25F, 0.5F, 30000.0F, 0.04F};
    // The map goes straight into the children: the out-of-range 30000 is kept and no transfer is
    // scheduled.
    tone->TransferToChildren(values);
    EXPECT_EQ(tone->TransferFromChildren(), values);
    EXPECT_EQ(SettingOf(*tone->GetParameter(Tone::LowerThreshold)), 1.5F);
    EXPECT_EQ(SettingOf(*tone->GetParameter(Tone::UpperThreshold)), 700.0F);
    EXPECT_EQ(SettingOf(*tone->GetParameter(Tone::ReferenceImpedance)), 8.0F);
    EXPECT_EQ(SettingOf(*tone->GetParameter(Tone::Factor)), 1.25F);
    EXPECT_EQ(SettingOf(*tone->GetParameter(Tone::CableImpedance)), 0.5F);
    EXPECT_EQ(SettingOf(*tone->GetParameter(Tone::Frequency)), 30000.0F);
    EXPECT_EQ(SettingOf(*tone->GetParameter(Tone::Amplitude)), 0.04F);
    // Only the watched frequency is observed, and it changes once.
    EXPECT_EQ(events->PropertyChanges().size(), 1U);
    EXPECT_EQ(ohmwatch.block->GetScheduledTransfer(), VellExtension::BaseVellItem::None);
    // Pump returns the number of transfers it ran, which is zero here.
    EXPECT_EQ(ohmwatch.rig.Pump(), 0) << "nothing was scheduled";
}

struct ReadingCase
{
    char const* name;
    float low;
    float high;
    // The Low sensor's reading; none when it has none.
    std::optional<float> lowReading;
    std::optional<float> highReading;
};

TEST(VellOhmwatchReadImpedance, OnlyAPositiveValueIsAReading)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Only a positive value gives a reading. Zero, -0, negatives and NaN leave the sensor Unknown,
    // while 15000 is shown even though it is above range.
    ReadingCase const cases[] = {
        {"Low only", 12.5F, 0.0F, 12.5F, std::nullopt},
        {"High only", -3.0F, 7.25F, std::nullopt, 7.25F},
        {"not a number", nan, 0.001F, std::nullopt, 0.001F},
        {"above range", 15000.0F, 6.0F, 15000.0F, 6.0F},
        {"both gone", 0.0F, -0.0F, std::nullopt, std::nullopt},
    };
    OhmwatchRig ohmwatch(2);
    ohmwatch.rig.Pump();
    for (auto const& [name, low, high, lowReading, highReading] : cases)
    {
        SCOPED_TRACE(name);
        // One GetReadings reply holds both tones' impedances, so the same script feeds both
        // sensors.
        ohmwatch.amp.SetReadings(low, high);
        for (auto const tone : {Tone::Low, Tone::High})
        {
            // Each sensor reads again when its monitor data update arrives.
            ohmwatch.ReadImpedance(tone)->MonitorDataUpdate({});
        }
        ohmwatch.rig.Pump();
        for (auto const& [tone, expected] : {std::pair{Tone::Low, lowReading}, std::pair{Tone::High, highReading}})
        {
            auto const sensor = ohmwatch.ReadImpedance(tone);
            if (expected)
            {
                EXPECT_EQ(ReadingOf(*sensor), *expected);
                // A reading is either Valid or OverRange, so the test only checks that it is not
                // Unknown.
                EXPECT_NE(StateOf(*sensor), OcaSensorReadingState::Unknown);
            }
            else
            {
                EXPECT_EQ(StateOf(*sensor), OcaSensorReadingState::Unknown);
            }
        }
    }
    // Every readings request carries the rig's channel 2 as a 32-bit integer at byte 28.
    for (auto const& request : ohmwatch.Sent(Testing::OhmwatchAmp::GetReadings))
    {
        EXPECT_EQ(request.bytes.size(), 36U);
        EXPECT_EQ(Testing::Int32At(request, 28), 2);
    }
    EXPECT_TRUE(ohmwatch.rig.Warnings().empty());
}

// Unlike the channel items' replies, the readings reply's channel field is
// not checked: whatever channel it names, its impedances are the channel's.
TEST(VellOhmwatchReadImpedance, AReplyNamingAnotherChannelIsReadLikeAnyOther)
{
    // 0, 1 and 3 all differ from the rig's channel 2.
    for (std::int32_t const named : {0, 1, 3})
    {
        SCOPED_TRACE(named);
        OhmwatchRig ohmwatch(2);
        ohmwatch.amp.SetReadings(12.5F, 7.25F);
        ohmwatch.amp.SetReadingsChannel(named);
        ohmwatch.rig.Pump();
        EXPECT_EQ(ReadingOf(*ohmwatch.ReadImpedance(Tone::Low)), 12.5F);
        EXPECT_EQ(ReadingOf(*ohmwatch.ReadImpedance(Tone::High)), 7.25F);
        for (auto const tone : {Tone::Low, Tone::High})
        {
            // Neither sensor records a failure for a reply that names another channel.
            EXPECT_EQ(ohmwatch.rig.device->Failures(ohmwatch.ReadImpedance(tone)->GetObjectNumber()), 0U);
        }
        EXPECT_TRUE(ohmwatch.rig.Warnings().empty());
    }
}

TEST(VellOhmwatchReadImpedance, AReadingAboveRangeIsKeptButNotStored)
{
    OhmwatchRig ohmwatch;
    ohmwatch.amp.SetReadings(15000.0F, 12.5F);
    ohmwatch.rig.Pump();
    auto const low = ohmwatch.ReadImpedance(Tone::Low);
    // 15000 is shown as OverRange and left out of the stored form, while 12.5 is Valid and stored.
    EXPECT_EQ(StateOf(*low), OcaSensorReadingState::OverRange);
    EXPECT_FALSE(low->SerializeItem().contains("ReadImpedance"));
    auto const high = ohmwatch.ReadImpedance(Tone::High);
    EXPECT_EQ(StateOf(*high), OcaSensorReadingState::Valid);
    EXPECT_EQ(high->SerializeItem().at("ReadImpedance"), 12.5);
}

TEST(VellOhmwatchReadImpedance, AnAcknowledgeOrNoTransfersClearTheReadingQuietly)
{
    for (bool const acknowledge : {true, false})
    {
        SCOPED_TRACE(acknowledge ? "acknowledge" : "no transfers");
        OhmwatchRig ohmwatch;
        ohmwatch.amp.SetReadings(12.5F, 9.0F);
        ohmwatch.rig.Pump();
        auto const sensor = ohmwatch.ReadImpedance(Tone::Low);
        ASSERT_EQ(ReadingOf(*sensor), 12.5F);
        auto const events = ohmwatch.Watch(sensor->GetObjectNumber());
        if (acknowledge)
        {
            // A nonzero acknowledge refuses the readings request.
            ohmwatch.amp.SetReadingsAck(-7);
        }
        else
        {
            ohmwatch.rig.device->SetTransferAllowed(false);
        }
        // Either way the reading drops to 0 with state Unknown and one change event, and no
        // failure or warning is recorded.
        sensor->MonitorDataUpdate({});
        ohmwatch.rig.Pump();
        ohmwatch.rig.device->SetTransferAllowed(true);
        EXPECT_EQ(StateOf(*sensor), OcaSensorReadingState::Unknown);
        EXPECT_EQ(ReadingOf(*sensor), 0.0F);
        EXPECT_EQ(events->PropertyChanges().size(), 1U);
        EXPECT_EQ(ohmwatch.rig.device->Failures(sensor->GetObjectNumber()), 0U);
        EXPECT_TRUE(ohmwatch.rig.Warnings().empty());
    }
}

TEST(VellOhmwatchReadImpedance, AReplyOfTheWrongSizeFailsAndKeepsTheReading)
{
    OhmwatchRig ohmwatch;
    ohmwatch.amp.SetReadings(12.5F, 9.0F);
    ohmwatch.rig.Pump();
    auto const sensor = ohmwatch.ReadImpedance(Tone::Low);
    ohmwatch.amp.SetReadings(3.0F, 3.0F);
    // The amplifier replies with 48 bytes instead of the expected 52.
    ohmwatch.amp.SetReadingsReplySize(48);
    sensor->MonitorDataUpdate({});
    ohmwatch.rig.Pump();
    // The scripted 3.0 is never applied; the earlier 12.5 stays.
    EXPECT_EQ(ReadingOf(*sensor), 12.5F);
    // Read again until the device is dead.
    EXPECT_EQ(ohmwatch.rig.device->Failures(sensor->GetObjectNumber()), Testing::ItemRig::SendsOfAFailingTransfer);
    auto const warnings = ohmwatch.rig.Warnings();
    ASSERT_EQ(warnings.size(), Testing::ItemRig::SendsOfAFailingTransfer);
    for (auto const& warning : warnings)
    {
        EXPECT_NE(warning.find("Message GetLoadMonReadings unexpected response message size. Expected (52) Got (48)"),
                  std::string::npos)
            << warning;
    }
}

TEST(VellOhmwatchReadImpedance, ItsStoredFormCarriesTheValidReadingOnly)
{
    OhmwatchRig ohmwatch;
    ohmwatch.amp.SetReadings(12.5F, 9.0F);
    ohmwatch.rig.Pump();
    auto const sensor = ohmwatch.ReadImpedance(Tone::Low);
    // The stored form carries the reading twice, under "ReadImpedance" and under "Reading".
    auto stored = sensor->SerializeItem();
    EXPECT_EQ(stored.at("ReadImpedance"), 12.5);
    EXPECT_EQ(stored.at("Reading"), 12.5);

    // A recall takes its reading from "ReadImpedance".
    stored["ReadImpedance"] = 4.5;
    sensor->DeserializeItem(stored);
    EXPECT_EQ(ReadingOf(*sensor), 4.5F);

    // With "ReadImpedance" gone, the recall leaves no reading even though "Reading" is still
    // present.
    stored.erase("ReadImpedance");
    sensor->DeserializeItem(stored);
    EXPECT_EQ(StateOf(*sensor), OcaSensorReadingState::Unknown) << "\"Reading\" alone is no reading";

    // A string under "ReadImpedance" makes the recall throw a JSON type error.
    stored["ReadImpedance"] = "high";
    try
    {
        sensor->DeserializeItem(stored);
        ADD_FAILURE() << "no type error";
    }
    catch (nlohmann::json::type_error const& error)
    {
        EXPECT_NE(std::string(error.what()).find("type must be number, but is string"), std::string::npos);
    }
}
} // namespace
