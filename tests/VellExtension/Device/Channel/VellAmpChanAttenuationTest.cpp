// The channel attenuation: its conversions, client sets with their range,
// events and writes, and its stored form.

#include <VellExtension/Channel/VellAmpChanAttenuation.h>

#include "GenericItemFixture.h"

#include <boost/any.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <memory>
#include <stdexcept>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellAmpChanAttenuation;
namespace Status = OCAModel::OcaStatusCode;

class VellAmpChanAttenuationTest : public Testing::GenericItemTest
{
protected:
    // Make defaults to 0 dB on channel 1 and passes the channel straight through, so the refusal
    // test can hand it -1 and 4 and expect the constructor to throw.
    std::shared_ptr<VellAmpChanAttenuation> Make(float initialDb = 0.0F, short channel = 1)
    {
        return std::make_shared<VellAmpChanAttenuation>("Ch2.Attenuation", Emitter, Owner, device, initialDb,
                                                        channel);
    }

    // Gain reads through GetGain and checks that the reported range is -100 to 0 dB on every call.
    float Gain(VellAmpChanAttenuation const& item)
    {
        // The outputs start at 1.0, which is outside any expected value, so a GetGain that left
        // them untouched fails the range checks.
        float gain = 1.0F;
        float min = 1.0F;
        float max = 1.0F;
        EXPECT_EQ(item.GetGain(gain, min, max), Status::OK);
        EXPECT_EQ(min, -100.0F);
        EXPECT_EQ(max, 0.0F);
        return gain;
    }
};

// A raw step is a quarter decibel of attenuation, truncated toward zero: -1.3 dB is 5.2 steps and
// gives 5, and -0.1 dB is 0.4 steps and gives 0.
TEST(VellAmpChanAttenuationConversion, QuarterDecibelStepsTruncatedTowardZero)
{
    struct Case
    {
        float db;
        int raw;
    };
    for (auto const c : {Case{-0.1F, 0}, Case{-0.25F, 1}, Case{-1.3F, 5}, Case{-6.0F, 24}, Case{-100.0F, 400},
                         Case{0.0F, 0}})
    {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(VellAmpChanAttenuation::OCAAttenuationToVell(c.db), c.raw);
    }
    // Going back multiplies the steps by -0.25, so raw 5 gives -1.25 dB and raw 24 gives exactly
    // -6.0.
    EXPECT_EQ(VellAmpChanAttenuation::VellAttenuationToOCA(5), -1.25F);
    EXPECT_EQ(VellAmpChanAttenuation::VellAttenuationToOCA(24), -6.0F);
    EXPECT_EQ(VellAmpChanAttenuation::VellAttenuationToOCA(400), -100.0F);
}

// The steps come back as a double before being narrowed to an int, already truncated: 0.3 dB gives
// -1.2, truncated to -1.0, and -6e8 dB gives 2.4e9, which is past the largest int.
TEST(VellAmpChanAttenuationConversion, StepsBeforeNarrowingShowWhatAnIntCannotHold)
{
    EXPECT_EQ(VellAmpChanAttenuation::OCAAttenuationToVellSteps(-1.3F), 5.0);
    EXPECT_EQ(VellAmpChanAttenuation::OCAAttenuationToVellSteps(0.3F), -1.0);
    EXPECT_EQ(VellAmpChanAttenuation::OCAAttenuationToVellSteps(-6e8F), 2.4e9);
}

// Channel 1 and the default are accepted; -1 and 4 throw std::logic_error from the constructor.
TEST_F(VellAmpChanAttenuationTest, RefusesAChannelOutsideTheAmplifier)
{
    for (short const channel : {short{-1}, short{4}})
    {
        SCOPED_TRACE(channel);
        EXPECT_THROW(Make(0.0F, channel), std::logic_error);
    }
}

// The rows run in order on one item, so each row's shown value is what the rows before it left
// behind. -0.1 dB rounds to raw 0, the value already held, so it gives OK with no event. The
// rejected rows keep the -1.25 dB left by "a change".
TEST_F(VellAmpChanAttenuationTest, SetGainAcceptsOnlyTheRangeAndWritesEveryAcceptedValue)
{
    auto const item = Make();
    struct Case
    {
        char const* name;
        float db;
        OCAModel::OcaStatus status;
        std::size_t events;
        float shown;
    };
    Case const cases[] = {
        {"same raw value", -0.1F, Status::OK, 0, 0.0F},
        {"a change", -1.3F, Status::OK, 1, -1.25F},
        {"above the range", 0.5F, Status::ParameterOutOfRange, 0, -1.25F},
        {"below the range", -100.5F, Status::ParameterOutOfRange, 0, -1.25F},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), Status::ParameterOutOfRange, 0, -1.25F},
        {"the minimum", -100.0F, Status::OK, 1, -100.0F},
        {"the maximum", 0.0F, Status::OK, 1, 0.0F},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing the recorded events and the scheduled transfer lets each row see only what its
        // own SetGain caused.
        handler->Clear();
        item->ClearScheduledTransfer();
        EXPECT_EQ(item->SetGain(c.db), c.status);
        ASSERT_EQ(Changes().size(), c.events);
        if (c.events == 1)
        {
            EXPECT_EQ(boost::any_cast<float>(Changes().front()->PropertyValue), c.shown);
        }
        // Every accepted set schedules a write, even when the raw value did not change. A refused
        // set schedules nothing.
        EXPECT_EQ(item->GetScheduledTransfer(), c.status == Status::OK ? BaseVellItem::ToPhysical : BaseVellItem::None);
        EXPECT_EQ(Gain(*item), c.shown);
    }
}

// The stored form holds raw steps, so -6 dB is kept as 24. Recalling it on a 0 dB item publishes
// one change and schedules a write to the device.
TEST_F(VellAmpChanAttenuationTest, StoresTheRawValueAndRecallsItAsAWrite)
{
    auto const item = Make(-6.0F);
    item->SetLabel("In 2");
    auto const stored = item->SerializeItem();
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"Label":"In 2","Attenuation":24})"));

    auto const other = Make();
    other->ClearScheduledTransfer();
    handler->Clear();
    other->DeserializeItem(stored);
    EXPECT_EQ(Gain(*other), -6.0F);
    EXPECT_EQ(Changes().size(), 1U);
    EXPECT_EQ(other->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    // After the recall, the second item compares equal to the one it was stored from.
    EXPECT_TRUE(other->Equals(*item));
}

// An absent key and a null value both leave -6 dB in place with no event. 1e30 does not fit the
// integer, and "24" is a string, so both throw nlohmann's type_error and the held value survives.
TEST_F(VellAmpChanAttenuationTest, AnAbsentOrNullValueKeepsTheValueAndAnUnfitNumberIsATypeError)
{
    auto const item = Make(-6.0F);
    for (auto const* stored : {R"({"Label":""})", R"({"Label":"","Attenuation":null})"})
    {
        SCOPED_TRACE(stored);
        handler->Clear();
        item->DeserializeItem(nlohmann::json::parse(stored));
        EXPECT_EQ(Gain(*item), -6.0F);
        EXPECT_TRUE(Changes().empty());
    }
    for (auto const* stored : {R"({"Label":"","Attenuation":1e30})", R"({"Label":"","Attenuation":"24"})"})
    {
        SCOPED_TRACE(stored);
        EXPECT_THROW(item->DeserializeItem(nlohmann::json::parse(stored)), nlohmann::json::type_error);
        EXPECT_EQ(Gain(*item), -6.0F);
    }
}
} // namespace
