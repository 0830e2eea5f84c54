// A channel's status block: its children, the three verdicts from the
// channel's flags word with their precedence and reasons, the on bit, the
// channel's own word and level, and events only on change.

#include <VellExtension/Status/VellAmpChannelStatus.h>

#include "StatusItemSupport.h"

#include <Fakes/VellDeviceInstance.h>


#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using Testing::StatusBlockNumber;
using Testing::StatusFirstChild;
using VellExtension::VellAmpChannelStatus;
using Testing::FlagOn;
using Testing::MonitorOf;


// Builds a flags word from bit numbers in 0 to 31; Bits({28, 31}) is 0x90000000.
std::uint32_t Bits(std::initializer_list<unsigned> numbers)
{
    std::uint32_t flags = 0;
    for (auto const number : numbers)
    {
        flags |= std::uint32_t{1} << number;
    }
    return flags;
}

class VellAmpChannelStatusTest : public ::testing::Test
{
protected:
    // Channel 1 is built by default under the role Ch2.Status, and the derived fixture passes 3.
    // The channel picks which flags word and which level byte the block reads.
    explicit VellAmpChannelStatusTest(short channel = 1)
        : status(std::make_shared<VellAmpChannelStatus>(numbers, "Ch2.Status", channel, StatusBlockNumber, 0, device))
    {
        // The block's level comes from this item's record, which tests change through
        // temperatures->data before a run.
        device.SetTemperatureDataItem(temperatures);
    }

    // The block's run after the monitor record arrived.
    void Run(VellExtension::tagMonitorData_t const& record)
    {
        // Update runs after the record is delivered, so the verdicts checked are those of this
        // record.
        status->MonitorDataUpdate(record);
        status->Update();
    }

    // The six texts in the children's order, each verdict followed by its reason; the defaulted
    // comparison fails a case on any one text.
    struct Shown
    {
        std::string amp, ampReason, load, loadReason, signal, signalReason;
        bool operator==(Shown const&) const = default;
    };

    Shown Verdicts() const
    {
        using Testing::TextOf;
        return {TextOf(status->GetStatusParam()),       TextOf(status->GetStatusReasonParam()),
                TextOf(status->GetLoadStatusParam()),   TextOf(status->GetLoadStatusReasonParam()),
                TextOf(status->GetSignalStatusParam()), TextOf(status->GetSignalStatusReasonParam())};
    }

    // Index 0 of ReadingOf is the reading; indices 1 and 2 are the minimum and maximum.
    unsigned Level() const { return Testing::ReadingOf(*status->GetTempParam())[0]; }

    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    std::shared_ptr<Testing::FixedTemperatures> temperatures = std::make_shared<Testing::FixedTemperatures>();
    // Starting at StatusFirstChild, the seven children take 4200 to 4206, the first six being the
    // texts that the change test subscribes to.
    OCAModel::SequentialOcaONoGenerator numbers{StatusFirstChild};
    std::shared_ptr<VellAmpChannelStatus> status;
};

TEST_F(VellAmpChannelStatusTest, BuildsSevenParentManagedChildrenInOrder)
{
    Testing::ExpectedChild const children[] = {
        {status->GetStatusParam(), "Ch2.Status.Status"},
        {status->GetStatusReasonParam(), "Ch2.Status.StatusReason"},
        {status->GetLoadStatusParam(), "Ch2.Status.LoadStatus"},
        {status->GetLoadStatusReasonParam(), "Ch2.Status.LoadStatusReason"},
        {status->GetSignalStatusParam(), "Ch2.Status.SignalStatus"},
        {status->GetSignalStatusReasonParam(), "Ch2.Status.SignalStatusReason"},
        {status->GetTempParam(), "Ch2.Status.TempLevel"},
    };
    // Children must have consecutive numbers from 4200 in this order, with the status block 4100
    // as their parent.
    Testing::ExpectParentManagedChildren(children, StatusFirstChild, StatusBlockNumber);
    std::uint16_t maxLen = 0;
    status->GetLoadStatusParam()->GetMaxLen(maxLen);
    // The load status allows 8 characters and the signal reason 256, and the level's range is 0 to
    // 100.
    EXPECT_EQ(maxLen, 8);
    status->GetSignalStatusReasonParam()->GetMaxLen(maxLen);
    EXPECT_EQ(maxLen, 256);
    auto const level = Testing::ReadingOf(*status->GetTempParam());
    EXPECT_EQ(level[1], 0);
    EXPECT_EQ(level[2], 100);
}

TEST(VellAmpChannelStatusConstruction, ABadChannelFailsBeforeAnythingIsBuilt)
{
    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    OCAModel::SequentialOcaONoGenerator numbers{StatusFirstChild};
    // Channel 4 is refused with logic_error, and the next number is still StatusFirstChild, so the
    // check comes before any child is numbered.
    EXPECT_THROW(VellAmpChannelStatus(numbers, "Ch5.Status", 4, StatusBlockNumber, 0, device), std::logic_error);
    EXPECT_EQ(numbers.GenerateONo(), StatusFirstChild);
}

TEST_F(VellAmpChannelStatusTest, VerdictsFollowTheFlagsWord)
{
    struct Case
    {
        char const* name;
        std::uint32_t flags;
        Shown shown;
    };
    // Precedence as the cases show: the amplifier takes bit 28 over 31 over 27. Among load faults,
    // 16 beats 29 and 29 beats 22. Any load fault beats a warning, a warning beats the OK of bits
    // 9 and 23, and 13 beats 14. The signal's faults beat the Unknown of bit 8, and 30 beats 25.
    // With no bit of its table set, the load is Unknown while the amplifier and signal are OK.
    Case const cases[] = {
        {"nothing set", 0, {"OK", "", "Unknown", "", "OK", ""}},
        // The amplifier stage.
        {"bit 28", Bits({28}), {"Fault", "TEMP FAULT", "Unknown", "", "OK", ""}},
        {"bit 31", Bits({31}), {"Fault", "NEED SERVICE", "Unknown", "", "OK", ""}},
        {"bit 27", Bits({27}), {"Warning", "TEMP WARNING", "Unknown", "", "OK", ""}},
        {"bits 28 and 31", Bits({28, 31}), {"Fault", "TEMP FAULT", "Unknown", "", "OK", ""}},
        {"bits 27 and 31", Bits({27, 31}), {"Fault", "NEED SERVICE", "Unknown", "", "OK", ""}},
        // The loudspeakers.
        {"bit 16", Bits({16}), {"OK", "", "Fault", "SPEAKER MAG TEMP FAULT", "OK", ""}},
        {"bit 18", Bits({18}), {"OK", "", "Fault", "VC TEMP FAULT", "OK", ""}},
        {"bit 26", Bits({26}), {"OK", "", "Fault", "NO LOAD", "OK", ""}},
        {"bit 29", Bits({29}), {"OK", "", "Fault", "SHORT CIRCUIT", "OK", ""}},
        {"bit 22", Bits({22}), {"OK", "", "Fault", "WRONG SPEAKER", "OK", ""}},
        {"bit 15", Bits({15}), {"OK", "", "Warning", "SPEAKER SHORTED WARNING", "OK", ""}},
        {"bit 17", Bits({17}), {"OK", "", "Warning", "SPEAKER DAMAGED WARNING", "OK", ""}},
        {"bit 13", Bits({13}), {"OK", "", "Warning", "MORE SPEAKERS", "OK", ""}},
        {"bit 14", Bits({14}), {"OK", "", "Warning", "FEWER SPEAKERS", "OK", ""}},
        {"bit 11", Bits({11}), {"OK", "", "Warning", "UNCERTAIN", "OK", ""}},
        {"bit 9", Bits({9}), {"OK", "", "OK", "", "OK", ""}},
        {"bit 23", Bits({23}), {"OK", "", "OK", "", "OK", ""}},
        {"bits 16, 29 and 15", Bits({16, 29, 15}), {"OK", "", "Fault", "SPEAKER MAG TEMP FAULT", "OK", ""}},
        {"bits 29 and 22", Bits({29, 22}), {"OK", "", "Fault", "SHORT CIRCUIT", "OK", ""}},
        {"bits 11 and 23", Bits({11, 23}), {"OK", "", "Warning", "UNCERTAIN", "OK", ""}},
        {"bits 14 and 13", Bits({14, 13}), {"OK", "", "Warning", "MORE SPEAKERS", "OK", ""}},
        {"bits 9 and 26", Bits({9, 26}), {"OK", "", "Fault", "NO LOAD", "OK", ""}},
        // The signal.
        {"bit 10", Bits({10}), {"OK", "", "Unknown", "", "Fault", "CAL ACTIVE"}},
        {"bit 24", Bits({24}), {"OK", "", "Unknown", "", "Fault", "CURRENT CLIP"}},
        {"bit 30", Bits({30}), {"OK", "", "Unknown", "", "Fault", "VHF FAULT"}},
        {"bit 25", Bits({25}), {"OK", "", "Unknown", "", "Fault", "VOLTAGE CLIP"}},
        {"bit 8", Bits({8}), {"OK", "", "Unknown", "", "Unknown", ""}},
        {"bits 8 and 10", Bits({8, 10}), {"OK", "", "Unknown", "", "Fault", "CAL ACTIVE"}},
        {"bits 25 and 30", Bits({25, 30}), {"OK", "", "Unknown", "", "Fault", "VHF FAULT"}},
        // Bits of no table.
        {"bits 0 to 7, 12, 19 to 21", Bits({0, 1, 2, 3, 4, 5, 6, 7, 12, 19, 20, 21}),
         {"OK", "", "Unknown", "", "OK", ""}},
        // All three at once.
        {"one of each", Bits({27, 18, 24}), {"Warning", "TEMP WARNING", "Fault", "VC TEMP FAULT", "Fault", "CURRENT CLIP"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Channel 1's word is the second of the four. The others are all ones, so any verdict they
        // leaked in would show. FlagOn in the device status keeps the channel out of standby.
        Run(MonitorOf(FlagOn, 0, {0xFFFFFFFF, c.flags, 0xFFFFFFFF, 0xFFFFFFFF}));
        EXPECT_EQ(Verdicts(), c.shown);
    }
}

TEST_F(VellAmpChannelStatusTest, InStandbyEveryVerdictIsUnknownWhileTheLevelStillFollows)
{
    temperatures->data = Testing::CountingTemperatures(1);
    Run(MonitorOf(FlagOn, 0, {0, Bits({28, 16, 10}), 0, 0}));
    // Asserted first, so the Unknowns below come from the missing on bit and not from the flags.
    ASSERT_EQ(Verdicts(), (Shown{"Fault", "TEMP FAULT", "Fault", "SPEAKER MAG TEMP FAULT", "Fault", "CAL ACTIVE"}));

    temperatures->data = Testing::CountingTemperatures(50);
    // 0xFFFE sets every device status bit except the on bit and 0xFFFF every power supply bit, yet
    // the missing on bit alone turns all three verdicts to Unknown with empty reasons.
    Run(MonitorOf(0xFFFE, 0xFFFF, {0, Bits({28, 16, 10}), 0, 0}));
    EXPECT_EQ(Verdicts(), (Shown{"Unknown", "", "Unknown", "", "Unknown", ""}));
    // The level still follows: channel 1 reads byte 12, which CountingTemperatures(50) fills with
    // 62.
    EXPECT_EQ(Level(), 50U + 12U);
}

class VellAmpChannelStatusOfChannel3Test : public VellAmpChannelStatusTest
{
protected:
    VellAmpChannelStatusOfChannel3Test() : VellAmpChannelStatusTest(3) {}
};

TEST_F(VellAmpChannelStatusOfChannel3Test, TakesItsWordAtOffset28AndItsLevelAtByte20)
{
    temperatures->data = Testing::CountingTemperatures(100);
    // Each channel's word carries a different bit, and only bit 27 shows, so channel 3 reads the
    // fourth word, at 4 + 8 x 3 = 28.
    Run(MonitorOf(FlagOn, 0, {Bits({31}), Bits({29}), Bits({25}), Bits({27})}));
    EXPECT_EQ(Verdicts(), (Shown{"Warning", "TEMP WARNING", "Unknown", "", "OK", ""}));
    // CountingTemperatures(100) puts 120 at byte 20, channel 3's level byte.
    EXPECT_EQ(Level(), 120U);
}

TEST_F(VellAmpChannelStatusTest, ARepeatedVerdictPublishesNothingAgain)
{
    Testing::ChangeCounter changes;
    // Only the six text children are counted; the level child, StatusFirstChild + 6, is left out.
    std::uint32_t const statusChildren[] = {StatusFirstChild, StatusFirstChild + 1, StatusFirstChild + 2,
                                            StatusFirstChild + 3, StatusFirstChild + 4, StatusFirstChild + 5};
    for (auto const number : statusChildren)
    {
        changes.Subscribe(device, {number});
    }
    Run(MonitorOf(FlagOn, 0, {0, Bits({28, 11, 10}), 0, 0}));
    // The first run changes all six texts, one event each.
    EXPECT_EQ(changes.All(), 6U);
    // Another record with the same verdicts: the block runs and shows the
    // same texts.
    Run(MonitorOf(FlagOn, 0x1234, {0, Bits({28, 11, 10, 3}), 0, 0}));
    EXPECT_EQ(changes.All(), 6U);
    // Only the load verdict changes.
    Run(MonitorOf(FlagOn, 0, {0, Bits({28, 13, 10}), 0, 0}));
    EXPECT_EQ(changes.All(), 7U);
    EXPECT_EQ(changes.Of(StatusFirstChild + 3), 2U);
}
} // namespace
