// The channel amplifier gain: its conversions, its reading state and its
// stored form.

#include <VellExtension/Channel/VellAmpChanGain.h>

#include "GenericItemFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellAmpChanGain;
using OCAModel::OcaSensorReadingState;

// The fixture builds gain items on the fixture's device, so recorded changes and the device's
// transfer permission apply to them.
class VellAmpChanGainTest : public Testing::GenericItemTest
{
protected:
    // Each item starts at 35 dB on channel 2 unless a channel is given.
    std::shared_ptr<VellAmpChanGain> Make(short channel = 2)
    {
        return std::make_shared<VellAmpChanGain>("Ch3.AmpGain", Emitter, Owner, device, 35.0F, channel);
    }

    // Reading checks the reported range of 22 to 44 dB on every call.
    static float Reading(VellAmpChanGain const& item)
    {
        float reading = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        EXPECT_EQ(item.GetReading(reading, min, max), OCAModel::OcaStatusCode::OK);
        EXPECT_EQ(min, 22.0F);
        EXPECT_EQ(max, 44.0F);
        return reading;
    }
};

// A raw step is a tenth of a decibel above 3.2036660 dB, so raw 100 gives 13.2036660 and raw 318
// gives 35.003666. The tolerance is relative to the expected value.
TEST(VellAmpChanGainConversion, TenthsOfADecibelAboveTheAmplifiersOffset)
{
    struct Case
    {
        int raw;
        float db;
    };
    for (auto const c : {Case{0, 3.2036660F}, Case{100, 13.2036660F}, Case{187, 21.903666F}, Case{188, 22.003666F},
                         Case{318, 35.003666F}, Case{407, 43.903667F}, Case{408, 44.003666F}})
    {
        SCOPED_TRACE(c.raw);
        EXPECT_NEAR(VellAmpChanGain::VellAmpGainToOCA(c.raw), c.db, 1e-5 * c.db);
    }
    struct Back
    {
        float db;
        int raw;
    };
    // The way back is not truncated: 35.0 dB is 317.96 steps and yields 318, and 22.0 dB is 187.96
    // and yields 188.
    for (auto const c : {Back{35.0F, 318}, Back{22.0F, 188}, Back{44.0F, 408}, Back{3.2036660F, 0}})
    {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(VellAmpChanGain::OCAAmpGainToVell(c.db), c.raw);
    }
}

TEST(VellAmpChanGainConversion, StepsBeforeNarrowingShowWhatAnIntCannotHold)
{
    // As a double, 1e20 dB is about 1e21 steps, well beyond any int in either sign.
    EXPECT_EQ(VellAmpChanGain::OCAAmpGainToVellSteps(35.0F), 318.0);
    EXPECT_GT(VellAmpChanGain::OCAAmpGainToVellSteps(1e20F), 9e20);
    EXPECT_LT(VellAmpChanGain::OCAAmpGainToVellSteps(-1e20F), -9e20);
}

// Constructing at 35 dB stores raw 318, which reads back as 35.003666 rather than 35.
TEST_F(VellAmpChanGainTest, StartsAtTheInitialGainAndRefusesABadChannel)
{
    EXPECT_NEAR(Reading(*Make()), 35.003666F, 1e-5F);
    EXPECT_THROW(Make(4), std::logic_error);
    EXPECT_THROW(Make(-1), std::logic_error);
}

// The rows share one item. Each recall replaces the raw reading, and the device's transfer
// permission is switched first. With transfers allowed, raw 187 (21.9 dB) is under range, 188 to
// 407 are valid, and 408 (44.0037 dB) is over range.
TEST_F(VellAmpChanGainTest, TheReadingStateIsUnknownWithoutTransfersElseItsRange)
{
    auto const item = Make();
    struct Case
    {
        int raw;
        bool allowed;
        OcaSensorReadingState state;
    };
    Case const cases[] = {
        {318, false, OcaSensorReadingState::Unknown}, {187, true, OcaSensorReadingState::UnderRange},
        {188, true, OcaSensorReadingState::Valid},    {407, true, OcaSensorReadingState::Valid},
        {408, true, OcaSensorReadingState::OverRange}, {408, false, OcaSensorReadingState::Unknown},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.raw << (c.allowed ? " allowed" : " not allowed"));
        device.SetTransferAllowed(c.allowed);
        item->DeserializeItem({{"Label", ""}, {"Reading", c.raw}});
        // Seeding with Error means a GetReadingState that wrote nothing would show up as a
        // mismatch.
        auto state = OcaSensorReadingState::Error;
        EXPECT_EQ(item->GetReadingState(state), OCAModel::OcaStatusCode::OK);
        EXPECT_EQ(state, c.state);
    }
}

// Recalling raw 100 publishes one change and schedules a read from the device, not a write. An
// absent or null key keeps 13.2037 dB with no event. 1e30 throws type_error and keeps the value.
TEST_F(VellAmpChanGainTest, StoresTheRawReadingAndRecallsItWithAFreshRead)
{
    auto const item = Make();
    item->DeserializeItem({{"Label", "Gain 3"}, {"Reading", 100}});
    auto const stored = item->SerializeItem();
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"Label":"Gain 3","Reading":100})"));

    auto const other = Make();
    other->ClearScheduledTransfer();
    handler->Clear();
    other->DeserializeItem(stored);
    EXPECT_NEAR(Reading(*other), 13.2037F, 1e-4F);
    EXPECT_EQ(Changes().size(), 1U);
    EXPECT_EQ(other->GetScheduledTransfer(), BaseVellItem::FromPhysical);

    for (auto const* kept : {R"({"Label":""})", R"({"Label":"","Reading":null})"})
    {
        SCOPED_TRACE(kept);
        handler->Clear();
        other->DeserializeItem(nlohmann::json::parse(kept));
        EXPECT_NEAR(Reading(*other), 13.2037F, 1e-4F);
        EXPECT_TRUE(Changes().empty());
    }
    EXPECT_THROW(other->DeserializeItem(nlohmann::json::parse(R"({"Label":"","Reading":1e30})")),
                 nlohmann::json::type_error);
    EXPECT_NEAR(Reading(*other), 13.2037F, 1e-4F);
}
} // namespace
