// A channel's peak limiter: the thresholds' conversions, readings and stored
// forms, the profile's positions and stored form, and the block that makes
// the three.

#include <VellExtension/Channel/VellAmpChannelPKLM.h>

#include <VellExtension/Channel/VellAmpChanPKLMActualThreshold.h>
#include <VellExtension/Channel/VellAmpChanPKLMProfile.h>
#include <VellExtension/Channel/VellAmpChanPKLMThreshold.h>

#include "GenericItemFixture.h"

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <boost/any.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellAmpChanPKLMThreshold;
using VellExtension::BaseVellItem;
using VellExtension::VellAmpChannelPKLM;
using VellExtension::VellAmpChanPKLMActualThreshold;
using VellExtension::VellAmpChanPKLMProfile;
using VellExtension::VellAmpChanPKLMThreshold;
namespace Status = OCAModel::OcaStatusCode;

TEST(VellAmpChanPKLMConversion, TenthsOfAVoltAbove17Point8InSinglePrecision)
{
    struct Case
    {
        int raw;
        float volts;
    };
    for (auto const c : {Case{0, 17.8F}, Case{1, 17.9F}, Case{12, 19.0F}, Case{22, 20.0F}, Case{5822, 600.0F},
                         Case{6000, 617.8F}})
    {
        SCOPED_TRACE(c.raw);
        // The tolerance scales with the expected value, at 1e-5 of it. So 617.8 V may be off by
        // about 0.006 V, which leaves room for single-precision sums of tenths.
        EXPECT_NEAR(BaseVellAmpChanPKLMThreshold::VellPKLMToOCA(c.raw), c.volts, 1e-5F * c.volts);
        EXPECT_EQ(BaseVellAmpChanPKLMThreshold::OCAPKLMToVell(BaseVellAmpChanPKLMThreshold::VellPKLMToOCA(c.raw)),
                  c.raw);
    }
    struct Back
    {
        float volts;
        int raw;
    };
    using Limits = std::numeric_limits<int>;
    // Going back, values below 17.8 V give negative steps rather than being clamped, 17.75 V gives
    // 0 and 20.05 V gives 22. Values past the int range saturate at its limits, and NaN becomes 0.
    for (auto const c : {Back{17.75F, 0}, Back{17.3F, -5}, Back{20.05F, 22}, Back{1e30F, Limits::max()},
                         Back{-1e30F, Limits::min()}, Back{std::numeric_limits<float>::quiet_NaN(), 0}})
    {
        SCOPED_TRACE(c.volts);
        EXPECT_EQ(BaseVellAmpChanPKLMThreshold::OCAPKLMToVell(c.volts), c.raw);
    }
}

// OCAPKLMToVellSteps returns the step count as a double before it is narrowed to int, so it can
// show counts that no int holds. These are the inputs that saturate or become 0 in the test above.
TEST(VellAmpChanPKLMConversion, StepsBeforeNarrowingShowWhatAnIntCannotHold)
{
    // 10 V lies below the 17.8 V base and gives a negative count, with no clamping at zero.
    EXPECT_EQ(BaseVellAmpChanPKLMThreshold::OCAPKLMToVellSteps(10.0F), -77.0);
    // 1e30 V gives more than 9e30 steps, far past the int maximum that OCAPKLMToVell saturates to.
    EXPECT_GT(BaseVellAmpChanPKLMThreshold::OCAPKLMToVellSteps(1e30F), 9e30);
    // The single-precision product overflows.
    EXPECT_TRUE(std::isinf(BaseVellAmpChanPKLMThreshold::OCAPKLMToVellSteps(3e38F)));
    // NaN passes through the step count unchanged; only the narrowing turns it into 0.
    EXPECT_TRUE(std::isnan(BaseVellAmpChanPKLMThreshold::OCAPKLMToVellSteps(std::numeric_limits<float>::quiet_NaN())));
}

// The two thresholds differ in their initial value and their stored key.
struct ThresholdKind
{
    // Shown by SCOPED_TRACE so that a failure names the kind under test.
    char const* name;
    // Builds one item from the fixture's device, an object number, an owner number and a channel
    // index. It returns the item through the shared base type so both kinds run the same checks.
    std::function<std::shared_ptr<BaseVellAmpChanPKLMThreshold>(Fakes::FakeVellDeviceInstance&, std::uint32_t number,
                                                                std::uint32_t owner, short channel)>
        make;
    // The reading right after construction, before any recall or transfer.
    float initialVolts;
    // The JSON key under which SerializeItem stores the raw integer value.
    char const* key;
};

// The threshold starts at 617.8 V, raw 6000, and the actual threshold at 17.8 V, raw 0, as the
// stored children in the block test confirm.
std::vector<ThresholdKind> const Thresholds{
    {"threshold",
     [](Fakes::FakeVellDeviceInstance& device, std::uint32_t number, std::uint32_t owner,
        short channel) -> std::shared_ptr<BaseVellAmpChanPKLMThreshold> {
         return std::make_shared<VellAmpChanPKLMThreshold>("Ch1.PKLM.Threshold", number, owner, device, channel);
     },
     617.8F, "PklmThreshold"},
    {"actual threshold",
     [](Fakes::FakeVellDeviceInstance& device, std::uint32_t number, std::uint32_t owner,
        short channel) -> std::shared_ptr<BaseVellAmpChanPKLMThreshold> {
         return std::make_shared<VellAmpChanPKLMActualThreshold>("Ch1.PKLM.ActualThreshold", number, owner, device,
                                                                 channel);
     },
     17.8F, "ActualPklm"},
};

// GenericItemTest supplies the fake device, the Emitter and Owner numbers, the event handler and
// Changes(), the property changes it recorded.
class VellAmpChanPKLMThresholdTest : public Testing::GenericItemTest
{
protected:
    std::shared_ptr<BaseVellAmpChanPKLMThreshold> Make(ThresholdKind const& kind, short channel)
    {
        // The fixture's Emitter serves as the item's object number.
        return kind.make(device, Emitter, Owner, channel);
    }

    // Every reading must succeed and report the same range, 17.8 V to 600 V, whatever the value.
    static float Reading(BaseVellAmpChanPKLMThreshold const& item)
    {
        float reading = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        EXPECT_EQ(item.GetReading(reading, min, max), Status::OK);
        EXPECT_EQ(min, 17.8F);
        EXPECT_EQ(max, 600.0F);
        return reading;
    }
};

// Channels 0 to 3 are accepted; 4 and -1 make the constructor throw std::logic_error.
TEST_F(VellAmpChanPKLMThresholdTest, StartsAtItsInitialValueAlwaysValidAndRefusesABadChannel)
{
    for (auto const& kind : Thresholds)
    {
        SCOPED_TRACE(kind.name);
        auto const item = Make(kind, 0);
        EXPECT_NEAR(Reading(*item), kind.initialVolts, 1e-5F * kind.initialVolts);
        // The reading state stays Valid whether or not the device allows transfers.
        for (bool const allowed : {true, false})
        {
            device.SetTransferAllowed(allowed);
            auto state = OCAModel::OcaSensorReadingState::Unknown;
            EXPECT_EQ(item->GetReadingState(state), Status::OK);
            EXPECT_EQ(state, OCAModel::OcaSensorReadingState::Valid);
        }
        EXPECT_THROW(Make(kind, 4), std::logic_error);
        EXPECT_THROW(Make(kind, -1), std::logic_error);
    }
}

TEST_F(VellAmpChanPKLMThresholdTest, StoresTheRawValueUnderItsKeyAndRecallsItWithAFreshRead)
{
    for (auto const& kind : Thresholds)
    {
        SCOPED_TRACE(kind.name);
        auto const item = Make(kind, 1);
        // The stored form keeps the raw integer, not volts: 5822 goes in and comes out unchanged
        // beside the label.
        item->DeserializeItem({{"Label", "Limit 2"}, {kind.key, 5822}});
        auto const stored = item->SerializeItem();
        EXPECT_EQ(stored, (nlohmann::json{{"Label", "Limit 2"}, {kind.key, 5822}}));

        // A second item has its scheduled transfer and the recorded events cleared, so only the
        // recall's effects are counted.
        auto const other = Make(kind, 1);
        other->ClearScheduledTransfer();
        handler->Clear();
        other->DeserializeItem(stored);
        // Recall converts raw 5822 to 600 V, publishes exactly one change carrying that float, and
        // schedules a read from the device.
        EXPECT_NEAR(Reading(*other), 600.0F, 1e-5F * 600.0F);
        ASSERT_EQ(Changes().size(), 1U);
        EXPECT_NEAR(boost::any_cast<float>(Changes().front()->PropertyValue), 600.0F, 1e-5F * 600.0F);
        EXPECT_EQ(other->GetScheduledTransfer(), BaseVellItem::FromPhysical);

        // A missing key or a null value keeps the current value and publishes nothing.
        for (auto const& kept : {nlohmann::json{{"Label", ""}}, nlohmann::json{{"Label", ""}, {kind.key, nullptr}}})
        {
            SCOPED_TRACE(kept.dump());
            handler->Clear();
            other->DeserializeItem(kept);
            EXPECT_NEAR(Reading(*other), 600.0F, 1e-5F * 600.0F);
            EXPECT_TRUE(Changes().empty());
        }
        // A number too big for an int and a string both throw nlohmann's type_error and leave the
        // value as it was.
        for (auto const& unfit : {nlohmann::json{{"Label", ""}, {kind.key, 1e30}},
                                  nlohmann::json{{"Label", ""}, {kind.key, "22"}}})
        {
            SCOPED_TRACE(unfit.dump());
            EXPECT_THROW(other->DeserializeItem(unfit), nlohmann::json::type_error);
            EXPECT_NEAR(Reading(*other), 600.0F, 1e-5F * 600.0F);
        }
    }
}

// Builds profiles on channel 3 at position 0 unless told otherwise.
class VellAmpChanPKLMProfileTest : public Testing::GenericItemTest
{
protected:
    std::shared_ptr<VellAmpChanPKLMProfile> Make(unsigned short position = 0, short channel = 3)
    {
        return std::make_shared<VellAmpChanPKLMProfile>("Ch4.PKLM.Profile", Emitter, Owner, device, position,
                                                        channel);
    }

    // min starts at 1, so the check that it comes back 0 proves GetPosition wrote it.
    static unsigned short Position(VellAmpChanPKLMProfile const& item)
    {
        unsigned short position = 0;
        unsigned short min = 1;
        unsigned short max = 0;
        EXPECT_EQ(item.GetPosition(position, min, max), Status::OK);
        EXPECT_EQ(min, 0);
        return position;
    }

    static std::vector<std::string> Names(VellAmpChanPKLMProfile const& item)
    {
        std::vector<std::string> names;
        EXPECT_EQ(item.GetPositionNames(names), Status::OK);
        return names;
    }
};

// Positions 0 to 12 carry the thirteen names in order, and the reported maximum is 12.
TEST_F(VellAmpChanPKLMProfileTest, NamesThirteenProfilesThatOnlyTheAmplifierChanges)
{
    auto const item = Make(12);
    EXPECT_EQ(Names(*item), (std::vector<std::string>{"Classic", "Acoustic", "Universal", "Pop/Rock", "Voice",
                                                      "Old SUB", "SUB/LF", "Test1", "Test2", "SUB", "LF", "MF",
                                                      "HF"}));
    unsigned short position = 0;
    unsigned short min = 1;
    unsigned short max = 0;
    EXPECT_EQ(item->GetPosition(position, min, max), Status::OK);
    EXPECT_EQ(position, 12);
    EXPECT_EQ(max, 12);
    // The profile cannot be set from here: SetPosition answers NotImplemented, and position 3
    // reports itself not enabled.
    EXPECT_EQ(item->SetPosition(1), Status::NotImplemented);
    bool enabled = true;
    EXPECT_EQ(item->GetPositionEnabled(3, enabled), Status::OK);
    EXPECT_FALSE(enabled);

    // Position 13, one past the last name, throws std::runtime_error. The inner catch checks the
    // message and rethrows, so EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        {
            try
            {
                Make(13);
            }
            catch (std::runtime_error const& error)
            {
                EXPECT_STREQ(error.what(), "Invalid switch position parameter in initialization.");
                throw;
            }
        },
        std::runtime_error);
    // The channel is checked here as on the thresholds, with 0 to 3 allowed.
    EXPECT_THROW(Make(0, 4), std::logic_error);
    EXPECT_THROW(Make(0, -1), std::logic_error);
}

TEST_F(VellAmpChanPKLMProfileTest, RecalledPositionsReplaceTheNamesAndANullPositionKeepsIt)
{
    auto const item = Make(3);
    item->SetLabel("Profile 4");
    // The stored form holds the index under Position and every name under Positions, each as an
    // object with a Name key.
    auto const stored = item->SerializeItem();
    EXPECT_EQ(stored.at("Position"), 3);
    EXPECT_EQ(stored.at("Positions").size(), 13U);
    EXPECT_EQ(stored.at("Positions").at(12), nlohmann::json({{"Name", "HF"}}));

    auto const other = Make();
    other->ClearScheduledTransfer();
    handler->Clear();
    // Recall from the default position 0 sets position 3, keeps the same thirteen names, publishes
    // one change and schedules a read.
    other->DeserializeItem(stored);
    EXPECT_EQ(Position(*other), 3);
    EXPECT_EQ(Names(*other), Names(*item));
    EXPECT_EQ(Changes().size(), 1U);
    EXPECT_EQ(other->GetScheduledTransfer(), BaseVellItem::FromPhysical);

    // Recalled Positions replace the whole list, so two names remain and position 1 now names
    // Hard.
    other->DeserializeItem(nlohmann::json::parse(R"({"Label":"","Position":1,"Positions":[{"Name":"Soft"},)"
                                                 R"({"Name":"Hard"}]})"));
    EXPECT_EQ(Names(*other), (std::vector<std::string>{"Soft", "Hard"}));
    EXPECT_EQ(Position(*other), 1);
    std::string name;
    EXPECT_EQ(other->GetPositionName(1, name), Status::OK);
    EXPECT_EQ(name, "Hard");

    // A missing or null Position keeps both the position and the names and publishes nothing. A
    // read is still scheduled again after the clear.
    for (auto const* kept : {R"({"Label":""})", R"({"Label":"","Position":null})"})
    {
        SCOPED_TRACE(kept);
        handler->Clear();
        other->ClearScheduledTransfer();
        other->DeserializeItem(nlohmann::json::parse(kept));
        EXPECT_EQ(Position(*other), 1);
        EXPECT_EQ(Names(*other), (std::vector<std::string>{"Soft", "Hard"}));
        EXPECT_TRUE(Changes().empty());
        EXPECT_EQ(other->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    }
    // A position too big for the type and a negative one throw type_error and keep position 1. The
    // read is scheduled even though the recall threw.
    for (auto const* unfit : {R"({"Label":"","Position":1e30})", R"({"Label":"","Position":-1})"})
    {
        SCOPED_TRACE(unfit);
        other->ClearScheduledTransfer();
        EXPECT_THROW(other->DeserializeItem(nlohmann::json::parse(unfit)), nlohmann::json::type_error);
        EXPECT_EQ(Position(*other), 1);
        EXPECT_EQ(other->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    }
}

class VellAmpChannelPKLMTest : public Testing::GenericItemTest
{
protected:
    // The block draws its own number and its children's numbers from this generator.
    OCAModel::SequentialOcaONoGenerator numbers;
};

TEST_F(VellAmpChannelPKLMTest, MakesItsThreeChildrenWithTheNextNumbersOnItsChannel)
{
    // The block's number is drawn first, so its children take the next three.
    auto const number = numbers.GenerateONo();
    auto const block =
        std::make_shared<VellAmpChannelPKLM>(numbers, "Dev.Channels.2.PKLM", number, Owner, device, short{2});
    EXPECT_EQ(block->GetChannelIndex(), 2);

    struct Child
    {
        std::uint32_t number;
        char const* role;
    };
    // Children are numbered in this order, and each takes the block's role plus a suffix as its
    // class ID.
    Child const expected[] = {
        {number + 1, "Dev.Channels.2.PKLM.Threshold"},
        {number + 2, "Dev.Channels.2.PKLM.ActualThreshold"},
        {number + 3, "Dev.Channels.2.PKLM.Profile"},
    };
    std::vector<OCAModel::OcaObjectIdentification> members;
    EXPECT_EQ(block->GetMembers(members), Status::OK);
    EXPECT_EQ(members.size(), 3U);
    for (auto const& e : expected)
    {
        SCOPED_TRACE(e.role);
        // Each child names the block as both parent and owner and carries the block's channel.
        ASSERT_TRUE(block->HasChild(e.number));
        auto const child = block->GetChild(e.number);
        EXPECT_EQ(child->GetVellClassID(), e.role);
        EXPECT_EQ(std::dynamic_pointer_cast<BaseVellItem>(child)->GetParentID(), number);
        auto* const worker = dynamic_cast<OCAModel::IOcaWorker*>(child.get());
        ASSERT_NE(worker, nullptr);
        std::uint32_t owner = 0;
        worker->GetOwner(owner);
        EXPECT_EQ(owner, number);
        auto const* const channelItem = dynamic_cast<VellExtension::BaseVellAmpChannelItem const*>(child.get());
        ASSERT_NE(channelItem, nullptr);
        EXPECT_EQ(channelItem->GetChannelIndex(), 2);
    }
    EXPECT_NE(std::dynamic_pointer_cast<VellAmpChanPKLMThreshold>(block->GetChild(number + 1)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<VellAmpChanPKLMActualThreshold>(block->GetChild(number + 2)), nullptr);
    auto const profile = std::dynamic_pointer_cast<VellAmpChanPKLMProfile>(block->GetChild(number + 3));
    ASSERT_NE(profile, nullptr);
    std::string name;
    // position starts at 1, so reading Classic proves that GetPosition wrote 0, the profile's
    // starting position.
    unsigned short position = 1;
    unsigned short min = 0;
    unsigned short max = 0;
    profile->GetPosition(position, min, max);
    profile->GetPositionName(position, name);
    EXPECT_EQ(name, "Classic");
    // The next number after the children shows the block drew exactly three numbers for them.
    EXPECT_EQ(numbers.GenerateONo(), number + 4);
}

TEST_F(VellAmpChannelPKLMTest, ABadChannelThrowsBeforeAnyNumberIsDrawn)
{
    for (short const channel : {short{-1}, short{4}})
    {
        SCOPED_TRACE(channel);
        // The generator starts at 5000, so any draw would show in the next number.
        OCAModel::SequentialOcaONoGenerator fresh(5000);
        EXPECT_THROW(VellAmpChannelPKLM(fresh, "Dev.Channels.4.PKLM", 4999, Owner, device, channel),
                     std::logic_error);
        // The next number is still 5000 because the channel is rejected before the generator is
        // used.
        EXPECT_EQ(fresh.GenerateONo(), 5000U);
    }
}

TEST_F(VellAmpChannelPKLMTest, StoresItsChildrenAndRecallsThemByRole)
{
    auto const number = numbers.GenerateONo();
    VellAmpChannelPKLM block(numbers, "Dev.Channels.1.PKLM", number, Owner, device, short{1});
    // Each child is stored under Children with its ClassID and its Data; the raw values are edited
    // here before recall.
    auto stored = block.SerializeItem();
    ASSERT_EQ(stored.at("Children").size(), 3U);
    for (auto& child : stored.at("Children"))
    {
        auto const role = child.at("ClassID").get<std::string>();
        if (role == "Dev.Channels.1.PKLM.Threshold")
        {
            // Raw 6000 and raw 0 match the initial 617.8 V and 17.8 V.
            EXPECT_EQ(child.at("Data").at("PklmThreshold"), 6000);
            child["Data"]["PklmThreshold"] = 22;
        }
        else if (role == "Dev.Channels.1.PKLM.ActualThreshold")
        {
            EXPECT_EQ(child.at("Data").at("ActualPklm"), 0);
            child["Data"]["ActualPklm"] = 12;
        }
        else
        {
            EXPECT_EQ(role, "Dev.Channels.1.PKLM.Profile");
            child["Data"]["Position"] = 12;
        }
    }

    // The recalled block gets 7000 and its children 7001 to 7003, numbers unlike the stored ones,
    // so recall must match children by ClassID.
    OCAModel::SequentialOcaONoGenerator others(7000);
    VellAmpChannelPKLM recalled(others, "Dev.Channels.1.PKLM", others.GenerateONo(), Owner, device, short{1});
    recalled.DeserializeItem(stored);
    float reading = 0.0F;
    float min = 0.0F;
    float max = 0.0F;
    std::dynamic_pointer_cast<VellAmpChanPKLMThreshold>(recalled.GetChild(7001))->GetReading(reading, min, max);
    // After recall, raw 22 reads 20.0 V and raw 12 reads 19.0 V.
    EXPECT_NEAR(reading, 20.0F, 1e-5F * 20.0F);
    std::dynamic_pointer_cast<VellAmpChanPKLMActualThreshold>(recalled.GetChild(7002))->GetReading(reading, min, max);
    EXPECT_NEAR(reading, 19.0F, 1e-5F * 19.0F);
    unsigned short position = 0;
    unsigned short first = 0;
    unsigned short last = 0;
    std::dynamic_pointer_cast<VellAmpChanPKLMProfile>(recalled.GetChild(7003))->GetPosition(position, first, last);
    EXPECT_EQ(position, 12);
}
} // namespace
