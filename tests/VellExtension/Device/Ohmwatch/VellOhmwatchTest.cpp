// A channel's Ohmwatch block against a scripted amplifier: its children and
// their numbering, the whole parameters record read and written through one
// table of offsets, the calibration time that only a calibration that ran
// stamps, and its stored form.

#include <VellExtension/Ohmwatch/VellOhmwatch.h>

#include "OhmwatchRig.h"

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Testing::OhmwatchAmp;
using Testing::OhmwatchRig;
using VellExtension::VellOhmwatch;
using VellExtension::VellOhmwatchTone;
using Tone = VellOhmwatchTone;
namespace Status = OCAModel::OcaStatusCode;
using namespace std::chrono_literals;

// Where each tone's parameter sits in the 112-byte record, by its place in
// the tone's value map (lower, upper, reference, factor, cable, frequency,
// amplitude).
constexpr std::array<std::size_t, Tone::ParameterCount> LowOffsets{32, 40, 48, 64, 72, 80, 88};
// Each High offset sits four bytes after the Low one for the same place, so the High frequency
// (place 5) is at 80 + 4 = 84, the offset the later tests read directly.
constexpr std::array<std::size_t, Tone::ParameterCount> HighOffsets{36, 44, 52, 68, 76, 84, 92};
// The two enable words sit between the reference pair (48, 52) and the factor pair (64, 68), which
// is why the factor offsets jump past 56 to 64.
constexpr std::size_t LowEnabled = 56;
constexpr std::size_t HighEnabled = 60;
// The calibration time is a 64-bit word filling bytes 96 to 103, so the reserved word that follows
// starts at 104.
constexpr std::size_t TimeOffset = 96;
// Nothing scripts this word; the write test expects it to go out as zero.
constexpr std::size_t Reserved = 104;

// A distinct value for each parameter of each tone.
float ScriptedValue(Tone::PilotToneType tone, std::size_t place)
{
    // The Low tone scales by 1.5 and the High tone by 2.25, so the frequency (place 5) scripts as
    // 6 × 1.5 = 9.0 for Low and 6 × 2.25 = 13.5 for High.
    return static_cast<float>(place + 1) * (tone == Tone::Low ? 1.5F : 2.25F);
}

// Fills the scripted amplifier's stored record for one channel, so the block's next parameters
// read returns these values; both enable words are set to 1 and the reserved word is left alone.
void ScriptRecord(OhmwatchAmp& amp, std::int32_t channel, std::uint64_t time)
{
    // Both offset tables are indexed by the same place, so their order has to stay that of the
    // tone's value map.
    for (std::size_t place = 0; place < Tone::ParameterCount; ++place)
    {
        amp.SetParamFloat(channel, LowOffsets[place], ScriptedValue(Tone::Low, place));
        amp.SetParamFloat(channel, HighOffsets[place], ScriptedValue(Tone::High, place));
    }
    amp.SetParamU32(channel, LowEnabled, 1);
    amp.SetParamU32(channel, HighEnabled, 1);
    // A time of 0 is read back as no calibration time, as the later tests show.
    amp.SetParamU64(channel, TimeOffset, time);
}

// Reads the role through the IOcaRoot interface, since the item pointer does not offer GetRole
// itself.
std::string RoleOf(std::shared_ptr<VellExtension::IVellItem> const& item)
{
    std::string role;
    std::dynamic_pointer_cast<OCAModel::IOcaRoot>(item)->GetRole(role);
    return role;
}

// Returns null for an unused number, so a missing child fails the ASSERT_NE below instead of
// reaching GetChild.
std::shared_ptr<VellExtension::IVellItem> Child(VellExtension::VellBlock const& block, std::uint32_t number)
{
    return block.HasChild(number) ? block.GetChild(number) : nullptr;
}

TEST(VellOhmwatch, ItsChildrenTakeTheNumbersAfterItsOwnInOrder)
{
    // One direct child: its number as an offset from the block's number, its role suffix, and
    // whether the parent block carries out its physical transfer.
    struct Expected
    {
        std::uint32_t offset;
        char const* role;
        bool parentManaged;
    };
    // Offsets from the block's number; the tones' own children are checked
    // by the tone's tests.
    Expected const children[] = {
        {1, ".Enabled", true},
        {2, ".LastCalibrationTime", true},
        {3, ".High", true},
        {12, ".Low", true},
        {21, ".Calibration", false},
    };
    // The rig's default channel is 0, which is why every role begins "Dev.Channels.0".
    OhmwatchRig ohmwatch;
    auto const& block = *ohmwatch.block;
    EXPECT_EQ(block.GetObjectNumber(), Testing::OhmwatchNumber);
    std::vector<OCAModel::OcaObjectIdentification> members;
    block.GetMembers(members);
    // Only the five direct children count as members; the tones' sensors and parameters do not.
    EXPECT_EQ(members.size(), std::size(children));
    for (auto const& [offset, suffix, parentManaged] : children)
    {
        SCOPED_TRACE(suffix);
        auto const child = Child(block, Testing::OhmwatchNumber + offset);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(RoleOf(child), std::string("Dev.Channels.0.Ohmwatch") + suffix);
        EXPECT_EQ(std::dynamic_pointer_cast<VellExtension::BaseVellItem>(child)->GetParentManagesPhysical(),
                  parentManaged);
    }
    // Each tone takes nine numbers: itself, its ReadImpedance sensor at +1 and seven parameters at
    // +2 to +8, with Frequency last. High at +3 therefore puts its Frequency at +11, and Low at
    // +12 puts its Frequency at +20.
    EXPECT_EQ(block.GetTone(Tone::High)->GetParameter(Tone::Frequency)->GetObjectNumber(),
              Testing::OhmwatchNumber + 11);
    EXPECT_EQ(block.GetTone(Tone::Low)->GetParameter(Tone::Frequency)->GetObjectNumber(),
              Testing::OhmwatchNumber + 20);
    EXPECT_EQ(block.GetCalibration()->GetObjectNumber(), Testing::OhmwatchNumber + 21);
    // The rig's generator continues after the block, so this checks that the block drew exactly
    // its own number plus 21 more.
    EXPECT_EQ(ohmwatch.nextNumber, Testing::OhmwatchNumber + 22) << "the block uses 21 numbers after its own";
}

TEST(VellOhmwatch, ABadChannelMakesNoBlock)
{
    Testing::ItemRig rig;
    // Channels -1 and 4 lie just outside 0 to 3, the channels the other tests build blocks on.
    for (short const channel : {-1, 4})
    {
        OCAModel::SequentialOcaONoGenerator numbers;
        EXPECT_THROW(VellOhmwatch(numbers, "Ohmwatch", 1, 0, *rig.device, channel), std::logic_error);
    }
}

TEST(VellOhmwatch, OneOffsetTableReadsAndWritesBothTones)
{
    // Channel 1 is used so the request's channel field can be told apart from a default of 0.
    OhmwatchRig ohmwatch(1);
    ScriptRecord(ohmwatch.amp, 1, 1234567);
    // The pump carries out the block's scheduled read, which is one GetParams request.
    ohmwatch.rig.Pump();
    auto const reads = ohmwatch.Sent(OhmwatchAmp::GetParams);
    ASSERT_EQ(reads.size(), 1U);
    // The request is 36 bytes long, with the channel as a 32-bit integer at byte 28.
    EXPECT_EQ(reads[0].bytes.size(), 36U);
    EXPECT_EQ(Testing::Int32At(reads[0], 28), 1);
    EXPECT_TRUE(ohmwatch.Enabled());
    EXPECT_EQ(ohmwatch.Time(), 1234567U);
    for (auto const tone : {Tone::Low, Tone::High})
    {
        // The value map comes back in place order, so index `place` matches the same entry in
        // LowOffsets and HighOffsets.
        auto const values = ohmwatch.Tone(tone)->TransferFromChildren();
        for (std::size_t place = 0; place < Tone::ParameterCount; ++place)
        {
            SCOPED_TRACE(place);
            EXPECT_EQ(values[place], ScriptedValue(tone, place));
        }
    }

    // One client set writes the whole record as the children hold it.
    EXPECT_EQ(ohmwatch.Parameter(Tone::High, Tone::Frequency)->SetSetting(23000.0F), Status::OK);
    // The set only schedules the write; the pump is what sends it.
    ohmwatch.rig.Pump();
    auto const writes = ohmwatch.Sent(OhmwatchAmp::Params);
    ASSERT_EQ(writes.size(), 1U);
    auto const& write = writes[0];
    // The whole 112-byte record goes out: the Low tone, the enable words and the time are sent
    // back as they were read, beside the one changed value.
    EXPECT_EQ(write.bytes.size(), 112U);
    // The write is sent with a reply callback rather than as a bare send.
    EXPECT_EQ(write.kind, Fakes::FakeVellNetwork::SendKind::WithCallback);
    EXPECT_EQ(Testing::Int32At(write, 28), 1);
    for (std::size_t place = 0; place < Tone::ParameterCount; ++place)
    {
        SCOPED_TRACE(place);
        EXPECT_EQ(Testing::FloatAt(write, LowOffsets[place]), ScriptedValue(Tone::Low, place));
        EXPECT_EQ(Testing::FloatAt(write, HighOffsets[place]),
                  place == Tone::Frequency ? 23000.0F : ScriptedValue(Tone::High, place));
    }
    EXPECT_EQ(Testing::U32At(write, LowEnabled), 1U);
    EXPECT_EQ(Testing::U32At(write, HighEnabled), 1U);
    EXPECT_EQ(Testing::U64At(write, TimeOffset), 1234567U);
    // The reserved word is not carried over from the read; it is written as zero.
    EXPECT_EQ(Testing::U32At(write, Reserved), 0U);
    EXPECT_TRUE(ohmwatch.rig.Warnings().empty());
}

TEST(VellOhmwatch, MonitoringIsOnOnlyWhenBothToneWordsAre)
{
    struct Case
    {
        std::uint32_t low;
        std::uint32_t high;
        bool enabled;
    };
    // Enabled is on only when both words are nonzero. Any nonzero value counts, so {2, 7} is on,
    // and the write sends back 1 or 0 in both words, never the read values.
    Case const cases[] = {{1, 0, false}, {0, 1, false}, {0, 0, false}, {1, 1, true}, {2, 7, true}};
    for (auto const& [low, high, enabled] : cases)
    {
        SCOPED_TRACE(std::to_string(low) + " " + std::to_string(high));
        OhmwatchRig ohmwatch;
        ohmwatch.amp.SetParamU32(0, LowEnabled, low);
        ohmwatch.amp.SetParamU32(0, HighEnabled, high);
        ohmwatch.rig.Pump();
        EXPECT_EQ(ohmwatch.Enabled(), enabled);
        // Changing any parameter forces a full-record write, which exposes the enable words as the
        // block would send them.
        ohmwatch.Parameter(Tone::Low, Tone::Amplitude)->SetSetting(0.5F);
        ohmwatch.rig.Pump();
        auto const writes = ohmwatch.Sent(OhmwatchAmp::Params);
        ASSERT_EQ(writes.size(), 1U);
        EXPECT_EQ(Testing::U32At(writes[0], LowEnabled), enabled ? 1U : 0U);
        EXPECT_EQ(Testing::U32At(writes[0], HighEnabled), enabled ? 1U : 0U);
    }
}

TEST(VellOhmwatch, AClientValueOutOfRangeSendsNothing)
{
    OhmwatchRig ohmwatch;
    ohmwatch.rig.Pump();
    auto const frequency = ohmwatch.Parameter(Tone::High, Tone::Frequency);
    // The frequency's maximum is 24000.1, so 24000.2 is refused before anything is scheduled, and
    // the pump sends no write.
    EXPECT_EQ(frequency->SetSetting(24000.2F), Status::ParameterOutOfRange);
    ohmwatch.rig.Pump();
    EXPECT_TRUE(ohmwatch.Sent(OhmwatchAmp::Params).empty());
    EXPECT_EQ(frequency->SetSetting(24000.1F), Status::OK);
    ohmwatch.rig.Pump();
    ASSERT_EQ(ohmwatch.Sent(OhmwatchAmp::Params).size(), 1U);
    // Byte 84 holds the High frequency.
    EXPECT_EQ(Testing::FloatAt(ohmwatch.Sent(OhmwatchAmp::Params)[0], 84), 24000.1F);
}

TEST(VellOhmwatch, ValuesFromTheAmplifierAreShownAsTheyCome)
{
    OhmwatchRig ohmwatch;
    // 30000 is above the frequency's maximum and -1 is below the factor's minimum of 0; values
    // read from the amplifier skip the range check that client sets go through.
    ohmwatch.amp.SetParamFloat(0, 84, 30000.0F);
    ohmwatch.amp.SetParamFloat(0, 64, -1.0F);
    ohmwatch.rig.Pump();
    float setting = 0.0F;
    float minSetting = 0.0F;
    float maxSetting = 0.0F;
    ohmwatch.Parameter(Tone::High, Tone::Frequency)->GetSetting(setting, minSetting, maxSetting);
    EXPECT_EQ(setting, 30000.0F);
    ohmwatch.Parameter(Tone::Low, Tone::Factor)->GetSetting(setting, minSetting, maxSetting);
    EXPECT_EQ(setting, -1.0F);
}

TEST(VellOhmwatch, AReplyOfTheWrongSizeFailsAndKeepsTheValues)
{
    OhmwatchRig ohmwatch;
    // The amplifier replies with 108 bytes instead of the 112 the record needs.
    ohmwatch.amp.SetParamsReplySize(108);
    ohmwatch.amp.SetParamFloat(0, 84, 12000.0F);
    ohmwatch.amp.SetParamU32(0, LowEnabled, 1);
    ohmwatch.amp.SetParamU32(0, HighEnabled, 1);
    ohmwatch.rig.Pump();
    // Both enable words were scripted on, so false here shows the short reply was not applied. The
    // High frequency likewise keeps its initial 24000.
    EXPECT_FALSE(ohmwatch.Enabled());
    float setting = 0.0F;
    float minSetting = 0.0F;
    float maxSetting = 0.0F;
    ohmwatch.Parameter(Tone::High, Tone::Frequency)->GetSetting(setting, minSetting, maxSetting);
    EXPECT_EQ(setting, 24000.0F);
    // Read again until the device is dead.
    EXPECT_EQ(ohmwatch.rig.device->Failures(Testing::OhmwatchNumber), Testing::ItemRig::SendsOfAFailingTransfer);
    auto const warnings = ohmwatch.rig.Warnings();
    ASSERT_EQ(warnings.size(), Testing::ItemRig::SendsOfAFailingTransfer);
    for (auto const& warning : warnings)
    {
        EXPECT_NE(warning.find("Message GetLoadMonChannelParams unexpected response message size. Expected (112) "
                               "Got (108)"),
                  std::string::npos)
            << warning;
    }
}

TEST(VellOhmwatch, NoCalibrationTimeLeavesNoReadingAndStoresZero)
{
    OhmwatchRig ohmwatch;
    // A nonzero time is read first, so the later nullopt comes from the 0 and not from the initial
    // state.
    ohmwatch.amp.SetParamU64(0, TimeOffset, 99);
    ohmwatch.rig.Pump();
    ASSERT_EQ(ohmwatch.Time(), 99U);
    ohmwatch.amp.SetParamU64(0, TimeOffset, 0);
    // The event schedules a fresh parameters read.
    ohmwatch.block->HandleVellEvent();
    ohmwatch.rig.Pump();
    // A stored time of 0 reads as no time at all, while the stored form writes it back as 0 rather
    // than dropping the key.
    EXPECT_EQ(ohmwatch.Time(), std::nullopt);
    EXPECT_EQ(ohmwatch.block->SerializeItem().at("LastCalibrationTime"), 0);
}

TEST(VellOhmwatch, InvalidateAsksForTheBlockAlone)
{
    OhmwatchRig ohmwatch;
    // One more invalidation, not one per child: the block asks to be read again as a whole.
    auto const before = ohmwatch.rig.device->Invalidations();
    ohmwatch.block->Invalidate();
    EXPECT_EQ(ohmwatch.rig.device->Invalidations(), before + 1);
}

// --- the calibration time -------------------------------------------------

// Runs a calibration of the rig's channel to its end: Run, the amplifier
// reports the job running, then finished with `result`.
void RunCalibration(OhmwatchRig& ohmwatch, short channel, std::int32_t result)
{
    // Position 1 starts the job. The two HandleVellEvent and Pump rounds poll the status twice:
    // once while the job is running, then after it has finished.
    auto const job = ohmwatch.block->GetCalibration();
    ASSERT_EQ(job->SetPosition(1), Status::OK);
    OhmwatchAmp::Words running{};
    // The status words are indexed by channel, and only the rig's channel word is set; 2 marks its
    // job as running.
    running[static_cast<std::size_t>(channel)] = 2;
    ohmwatch.amp.SetCalibration(running, {});
    job->HandleVellEvent();
    ohmwatch.rig.Pump();
    OhmwatchAmp::Words results{};
    results[static_cast<std::size_t>(channel)] = result;
    // The second status shows no job running and the given result for the channel: 0 stamps a time
    // in the tests, and 3 does not.
    ohmwatch.amp.SetCalibration({}, results);
    job->HandleVellEvent();
    ohmwatch.rig.Pump();
}

TEST(VellOhmwatch, ACalibrationThatRanStampsTheClocksSecondsAndWritesThem)
{
    // Channel 3 is scripted with time 0, so the block starts with no calibration time.
    OhmwatchRig ohmwatch(3);
    ScriptRecord(ohmwatch.amp, 3, 0);
    ohmwatch.rig.Pump();
    ASSERT_EQ(ohmwatch.Time(), std::nullopt);
    // Watches the LastCalibrationTime child (block number + 2) to count its change events.
    auto const time = ohmwatch.Watch(Testing::OhmwatchNumber + 2);
    // The wall clock is set to 1,700,000,123,999 ms; the stamp keeps whole seconds only,
    // 1,700,000,123, dropping the 999 ms.
    ohmwatch.clock.SetWall(std::chrono::system_clock::time_point(1'700'000'123'999ms));

    RunCalibration(ohmwatch, 3, 0);
    EXPECT_EQ(ohmwatch.Time(), 1'700'000'123U);
    EXPECT_EQ(time->PropertyChanges().size(), 1U);
    // The stamp is written straight to the amplifier as one full record that keeps the parameters
    // and enable words read before.
    auto const writes = ohmwatch.Sent(OhmwatchAmp::Params);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(Testing::U64At(writes[0], TimeOffset), 1'700'000'123U);
    EXPECT_EQ(Testing::FloatAt(writes[0], 84), ScriptedValue(Tone::High, Tone::Frequency));
    EXPECT_EQ(Testing::U32At(writes[0], LowEnabled), 1U);
}

TEST(VellOhmwatch, ACalibrationThatFailedStampsNothing)
{
    OhmwatchRig ohmwatch(1);
    ohmwatch.rig.Pump();
    // A result of 3 means the calibration ran but failed, so no time is stamped and nothing is
    // written.
    RunCalibration(ohmwatch, 1, 3);
    EXPECT_EQ(ohmwatch.Time(), std::nullopt);
    EXPECT_TRUE(ohmwatch.Sent(OhmwatchAmp::Params).empty());
}

TEST(VellOhmwatch, AStartNotAcknowledgedNeverLeadsToAStampedTime)
{
    OhmwatchRig ohmwatch(2);
    ohmwatch.rig.Pump();
    auto const job = ohmwatch.block->GetCalibration();
    // A nonzero acknowledge makes the start fail, and SetPosition throws VellNetworkErrorException
    // instead of returning a status.
    ohmwatch.amp.SetCalibrationAck(-1);
    try
    {
        job->SetPosition(1);
        ADD_FAILURE() << "no exception";
    }
    catch (VellExtension::VellNetworkErrorException const& error)
    {
        EXPECT_EQ(std::string(error.what()), "Start Ohmwatch Calibration Job failed.");
    }
    unsigned short position = 0;
    unsigned short min = 0;
    unsigned short max = 0;
    job->GetPosition(position, min, max);
    // After the failure the job's position is 5 and position 1 can be chosen again.
    EXPECT_EQ(position, 5) << "ready again, failed";
    EXPECT_TRUE(job->IsPositionEnabled(1));

    // The amplifier reports no job, finished well: that is no calibration.
    ohmwatch.amp.SetCalibration({}, {});
    // A status of no job finishing with result 0 follows a start that never began, so it must not
    // count as a completed calibration.
    job->HandleVellEvent();
    ohmwatch.rig.Pump();
    // The status is still polled, so the missing stamp is not down to a missing poll.
    EXPECT_GE(ohmwatch.Sent(OhmwatchAmp::GetStatus).size(), 2U);
    EXPECT_EQ(ohmwatch.Time(), std::nullopt);
    EXPECT_TRUE(ohmwatch.Sent(OhmwatchAmp::Params).empty());
}

TEST(VellOhmwatch, AStartWithoutTransfersSendsNothingAndStampsNothing)
{
    OhmwatchRig ohmwatch;
    ohmwatch.rig.Pump();
    // With transfers off, SetPosition returns ProcessingFailed without sending a start; the status
    // poll afterwards finds nothing to stamp.
    ohmwatch.rig.device->SetTransferAllowed(false);
    EXPECT_EQ(ohmwatch.block->GetCalibration()->SetPosition(1), Status::ProcessingFailed);
    ohmwatch.rig.device->SetTransferAllowed(true);
    ohmwatch.block->GetCalibration()->HandleVellEvent();
    ohmwatch.rig.Pump();
    EXPECT_TRUE(ohmwatch.Sent(OhmwatchAmp::StartCalibration).empty());
    EXPECT_EQ(ohmwatch.Time(), std::nullopt);
    EXPECT_TRUE(ohmwatch.Sent(OhmwatchAmp::Params).empty());
}

// --- the stored form ------------------------------------------------------

TEST(VellOhmwatch, TheStoredFormCarriesTheSixteenKeys)
{
    OhmwatchRig ohmwatch;
    // Channel 0 is scripted with time 42, so the stored time can be told apart from zero.
    ScriptRecord(ohmwatch.amp, 0, 42);
    ohmwatch.rig.Pump();
    auto const stored = ohmwatch.block->SerializeItem();
    char const* const names[] = {"LowerImpThreshold", "UpperImpThreshold", "RefImpedance", "Factor",
                                 "CableImpedance",    "Frequency",         "Amplitude"};
    EXPECT_EQ(stored.at("Enabled"), true);
    EXPECT_EQ(stored.at("LastCalibrationTime"), 42);
    // The time is stored as an unsigned JSON number, not a float.
    EXPECT_TRUE(stored.at("LastCalibrationTime").is_number_unsigned());
    for (std::size_t place = 0; place < Tone::ParameterCount; ++place)
    {
        SCOPED_TRACE(names[place]);
        // The tone keys are "Low." or "High." plus these names, in value-map order.
        EXPECT_EQ(stored.at(std::string("Low.") + names[place]).get<float>(), ScriptedValue(Tone::Low, place));
        EXPECT_EQ(stored.at(std::string("High.") + names[place]).get<float>(), ScriptedValue(Tone::High, place));
        EXPECT_TRUE(stored.at(std::string("High.") + names[place]).is_number_float());
    }
    // The 16 keys are Enabled, LastCalibrationTime and seven parameters for each of the two tones,
    // so 2 + 7 × 2 = 16.
    EXPECT_EQ(stored.size(), 16U + 2U) << "the block's Label and Children besides";
    EXPECT_TRUE(stored.at("Children").is_array());

    // A fresh block takes it all back and writes it to its amplifier.
    OhmwatchRig other;
    other.rig.Pump();
    // The recall applies every key to a block on the same channel and schedules one write, which
    // the pump below sends.
    other.block->DeserializeItem(stored);
    EXPECT_TRUE(other.Enabled());
    EXPECT_EQ(other.Time(), 42U);
    EXPECT_EQ(other.Tone(Tone::Low)->TransferFromChildren(), ohmwatch.Tone(Tone::Low)->TransferFromChildren());
    EXPECT_EQ(other.Tone(Tone::High)->TransferFromChildren(), ohmwatch.Tone(Tone::High)->TransferFromChildren());
    other.rig.Pump();
    auto const writes = other.Sent(OhmwatchAmp::Params);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(Testing::U64At(writes[0], TimeOffset), 42U);
    EXPECT_EQ(Testing::FloatAt(writes[0], 84), ScriptedValue(Tone::High, Tone::Frequency));
}

TEST(VellOhmwatch, ARecallReadsEachKeyByItsRules)
{
    struct Case
    {
        char const* name;
        nlohmann::json second;
        std::optional<std::uint64_t> time;
        bool enabled;
        float lowFactor;
    };
    // Each case is a second recall laid over the first one: a fractional time 12.9 is cut to 12, 0
    // clears the time, missing or null keys keep the first recall's value, and a boolean factor is
    // read as 1.0.
    Case const cases[] = {
        {"a fraction is cut", {{"Label", ""}, {"LastCalibrationTime", 12.9}}, 12U, true, 1.5F},
        {"zero clears", {{"Label", ""}, {"LastCalibrationTime", 0}}, std::nullopt, true, 1.5F},
        {"missing keys keep", {{"Label", ""}}, 77U, true, 1.5F},
        {"null keeps", {{"Label", ""}, {"LastCalibrationTime", nullptr}, {"Low.Factor", nullptr}}, 77U, true, 1.5F},
        {"a boolean counts 1", {{"Label", ""}, {"Low.Factor", true}, {"Enabled", false}}, 77U, false, 1.0F},
    };
    // Sets the baseline the cases change: enabled, time 77 and Low factor 1.5. Every object
    // carries "Label", and it is left empty.
    nlohmann::json const first{{"Label", ""}, {"Enabled", true}, {"LastCalibrationTime", 77}, {"Low.Factor", 1.5}};
    for (auto const& [name, second, time, enabled, lowFactor] : cases)
    {
        SCOPED_TRACE(name);
        OhmwatchRig ohmwatch;
        ohmwatch.rig.Pump();
        ohmwatch.block->DeserializeItem(first);
        ohmwatch.block->DeserializeItem(second);
        EXPECT_EQ(ohmwatch.Time(), time);
        EXPECT_EQ(ohmwatch.Enabled(), enabled);
        EXPECT_EQ(ohmwatch.Tone(Tone::Low)->TransferFromChildren()[Tone::Factor], lowFactor);
    }
}

TEST(VellOhmwatch, ARecallOfTheWrongTypeChangesNoValue)
{
    struct Case
    {
        nlohmann::json stored;
        char const* error;
    };
    // Each stored form sets a valid key beside a wrongly typed one: Enabled given as 1, the time
    // as a string, the amplitude as a string.
    Case const cases[] = {
        {{{"Label", ""}, {"Enabled", 1}, {"High.Frequency", 100.0}}, "type must be boolean, but is number"},
        {{{"Label", ""}, {"High.Frequency", 100.0}, {"LastCalibrationTime", "now"}}, "type must be number, but is string"},
        {{{"Label", ""}, {"Enabled", true}, {"Low.Amplitude", "x"}}, "type must be number, but is string"},
    };
    for (auto const& [stored, error] : cases)
    {
        SCOPED_TRACE(stored.dump());
        OhmwatchRig ohmwatch;
        ohmwatch.rig.Pump();
        // Takes a snapshot of the block's Enabled flag and both tones' maps so the recall's effect
        // can be compared.
        auto const before = ohmwatch.block->TransferFromChildren();
        try
        {
            ohmwatch.block->DeserializeItem(stored);
            ADD_FAILURE() << "no type error";
        }
        catch (nlohmann::json::type_error const& thrown)
        {
            EXPECT_NE(std::string(thrown.what()).find(error), std::string::npos) << thrown.what();
        }
        auto const after = ohmwatch.block->TransferFromChildren();
        // Even the valid High.Frequency of 100.0 must not be applied, so every key is type-checked
        // before any value changes.
        EXPECT_EQ(after.Enabled, before.Enabled);
        EXPECT_EQ(after.High, before.High);
        EXPECT_EQ(after.Low, before.Low);
    }
}
} // namespace
