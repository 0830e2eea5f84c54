// The module gain against a scripted amplifier: its dB face over the linear
// factor, what its read and write send, what it takes from replies, and its
// stored form.

#include <VellExtension/Module/VellModuleGain.h>

#include <VellExtension/Messages/ModuleMessages.h>

#include "ChannelItemRig.h"
#include "ItemEvents.h"
#include "TestItem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Testing::TypeOf;
namespace Status = OCAModel::OcaStatusCode;

// Eight bytes that each gain request carries at offset 28, compared byte for byte and not read as
// fields.
std::vector<unsigned char> const GainAddress{0x06, 0, 0, 0, 0x01, 0, 0x01, 0};

// Takes the 32-bit word at `offset` through Testing::Int32At and copies its bits into a float, so
// the result is the exact single-precision pattern sent and not an integer converted to float.
float FloatAt(Request const& request, std::size_t offset)
{
    float value = 0.0F;
    std::uint32_t const bits = static_cast<std::uint32_t>(Testing::Int32At(request, offset));
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Copies `count` bytes starting at `offset` without a bounds check; each caller asserts the
// request size first, for example 40 bytes before reading 8 bytes from 28.
std::vector<unsigned char> BytesAt(Request const& request, std::size_t offset, std::size_t count)
{
    auto const begin = request.bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    return {begin, begin + static_cast<std::ptrdiff_t>(count)};
}

struct GainRig : Testing::ChannelItemRig<VellModuleGain>
{
    GainRig() : ChannelItemRig("Mod.A.Gain") {}

    // Every read through this helper also checks the range GetGain reports, -100 to 15 dB, so each
    // test that reads the gain checks the bounds too.
    float Gain() const
    {
        float gain = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        EXPECT_EQ(item->GetGain(gain, min, max), Status::OK);
        EXPECT_EQ(min, -100.0F);
        EXPECT_EQ(max, 15.0F);
        return gain;
    }

    // The amplifier holds `linear`, answered in a reply of `size` bytes.
    void AnswerReadsWith(float linear, std::size_t size = 36)
    {
        // A write (MSG_SetPUParam1) gets an acknowledge with code -2, after which the tests expect
        // no warnings. Any other request, reads included, gets a MSG_PUParam1Float reply whose
        // payload is the four bytes of `linear`, declared `size` bytes long.
        rig.network->SetResponder([=](Request const& request) {
            if (TypeOf(request) == MSG_SetPUParam1::Type)
            {
                return Answer::With(Fakes::FakeVellNetwork::AckTo(request, -2));
            }
            std::vector<char> payload(4);
            std::memcpy(payload.data(), &linear, sizeof linear);
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, MSG_PUParam1Float::Type, size, payload));
        });
    }

    // Collects the value-changed events of the channel item; tests read them back as floats in dB.
    Testing::ItemEvents events{*rig.device, Testing::ChannelItemNumber};
};

// LinearToDB works as 20·log10 of the factor: 10 gives 20 dB and 0 gives -infinity. DBToLinear(-6)
// is 10^(-0.3), about 0.5011872, and -100 dB gives 1e-5, checked to single-precision tolerances.
TEST(VellModuleGainConversion, DecibelsOverTheLinearFactorInSinglePrecision)
{
    EXPECT_EQ(VellModuleGain::DBToLinear(0.0F), 1.0F);
    EXPECT_EQ(VellModuleGain::LinearToDB(1.0F), 0.0F);
    EXPECT_EQ(VellModuleGain::LinearToDB(10.0F), 20.0F);
    EXPECT_EQ(VellModuleGain::LinearToDB(0.0F), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(VellModuleGain::DBToLinear(-6.0F), 0.5011872F, 1e-7F);
    EXPECT_NEAR(VellModuleGain::DBToLinear(-100.0F), 1e-5F, 1e-11F);
}

TEST(VellModuleGain, ShowsZeroDecibelsUntilTheFirstReplyThenTheFactorItIs)
{
    GainRig gain;
    // Before any reply the item reports 0 dB and has no transfer scheduled; the first pump sends
    // the initial read.
    EXPECT_EQ(gain.Gain(), 0.0F);
    EXPECT_EQ(gain.item->GetScheduledTransfer(), BaseVellItem::NotInitialized);
    gain.AnswerReadsWith(10.0F);
    gain.rig.Pump();

    auto const requests = gain.rig.network->Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(TypeOf(requests[0]), MSG_GetPUParam::Type);
    ASSERT_EQ(requests[0].bytes.size(), 40U);
    EXPECT_EQ(BytesAt(requests[0], 28, 8), GainAddress);
    // Above the range: shown as it is.
    EXPECT_EQ(gain.Gain(), 20.0F);
    // A factor of 10 gives 20 dB, which is past the 15 dB maximum, and it is published as one
    // event.
    EXPECT_EQ(gain.events.Values<float>(), std::vector<float>{20.0F});

    // Reading the same factor again raises no new event, so an event is published only when the
    // value changes.
    gain.item->ScheduleTransferFromPhysical();
    gain.rig.Pump();
    EXPECT_EQ(gain.events.Values<float>().size(), 1U);

    gain.AnswerReadsWith(0.0F);
    gain.item->ScheduleTransferFromPhysical();
    gain.rig.Pump();
    // A factor of 0 reads as -infinity dB without a warning. The three successes are the initial
    // read and the two scheduled ones.
    EXPECT_EQ(gain.Gain(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(gain.Successes(), 3U);
    EXPECT_TRUE(gain.Warnings().empty());
}

TEST(VellModuleGain, AReplyOfAnotherSizeFailsTheReadAndKeepsTheGain)
{
    GainRig gain;
    // The reply is declared 40 bytes where 36 are expected, so each attempt fails and the gain
    // stays at its 0 dB start.
    gain.AnswerReadsWith(10.0F, 40);
    gain.rig.Pump();
    EXPECT_EQ(gain.Gain(), 0.0F);
    // Read again until the device is dead.
    auto const sends = Testing::ItemRig::SendsOfAFailingTransfer;
    // Each retry is a separate request and a separate failure, and each logs the same size
    // warning.
    EXPECT_EQ(gain.rig.network->Requests().size(), sends);
    EXPECT_EQ(gain.Failures(), sends);
    EXPECT_EQ(gain.Warnings(), Testing::Repeated({"Vell Network Error: 'Message GetPUParam unexpected response "
                                                  "message size. Expected (36) Got (40)'."},
                                                 sends));
}

TEST(VellModuleGain, ClientsAreHeldToTheRangeBothBoundsIncluded)
{
    GainRig gain;
    // Dropping the initial read leaves SetGain as the only thing that could send.
    gain.item->ClearScheduledTransfer();
    gain.AnswerReadsWith(1.0F);
    // Values just past each bound, NaN and infinity are all refused. They send nothing and leave
    // the gain at 0 dB.
    for (float const refused : {15.01F, -100.01F, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(refused);
        EXPECT_EQ(gain.item->SetGain(refused), Status::ParameterOutOfRange);
    }
    gain.rig.Pump();
    EXPECT_TRUE(gain.rig.network->Requests().empty());
    EXPECT_EQ(gain.Gain(), 0.0F);
    for (float const accepted : {-100.0F, 15.0F})
    {
        SCOPED_TRACE(accepted);
        EXPECT_EQ(gain.item->SetGain(accepted), Status::OK);
        // Both bounds are accepted. The read-back uses a tolerance because the value goes to the
        // linear factor and back.
        EXPECT_NEAR(gain.Gain(), accepted, 1e-5F);
    }
}

TEST(VellModuleGain, AWriteSendsTheFactorAfterTheAddressEvenWhenItDidNotChange)
{
    GainRig gain;
    // Clears the initial read so that the only requests are the two writes.
    gain.item->ClearScheduledTransfer();
    gain.AnswerReadsWith(1.0F);
    ASSERT_EQ(gain.item->SetGain(-6.0F), Status::OK);
    gain.rig.Pump();
    ASSERT_EQ(gain.item->SetGain(-6.0F), Status::OK);
    gain.rig.Pump();

    auto const requests = gain.rig.network->Requests();
    ASSERT_EQ(requests.size(), 2U);
    for (auto const& request : requests)
    {
        EXPECT_EQ(TypeOf(request), MSG_SetPUParam1::Type);
        ASSERT_EQ(request.bytes.size(), 44U);
        EXPECT_EQ(BytesAt(request, 28, 8), GainAddress);
        // The factor for -6 dB follows the 8 address bytes, at 28 + 8 = 36.
        EXPECT_NEAR(FloatAt(request, 36), 0.5011872F, 1e-7F);
    }
    // The second identical write still sends a request but publishes no event, because the value
    // did not change.
    ASSERT_EQ(gain.events.Values<float>().size(), 1U);
    EXPECT_NEAR(gain.events.Values<float>()[0], -6.0F, 1e-5F);
    EXPECT_TRUE(gain.Warnings().empty());
}

TEST(VellModuleGain, StoresTheLinearFactorAndARecallWritesIt)
{
    GainRig gain;
    ASSERT_EQ(gain.item->SetGain(0.0F), Status::OK);
    auto const stored = gain.item->SerializeItem();
    // 0 dB is stored as the linear factor 1.0. It equals the starting value, so no event is
    // recorded.
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"Label": "", "Gain": 1.0})"));
    EXPECT_TRUE(gain.events.Values<float>().empty());

    GainRig recalled;
    recalled.AnswerReadsWith(1.0F);
    // Recalling factor 0.5 shows 20·log10(0.5), about -6.0206 dB, at once. The next pump then
    // writes exactly 0.5 to the amplifier instead of reading.
    recalled.item->DeserializeItem(nlohmann::json::parse(R"({"Label": "Module", "Gain": 0.5})"));
    EXPECT_NEAR(recalled.Gain(), -6.0206F, 1e-4F);
    recalled.rig.Pump();
    auto const requests = recalled.rig.network->Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(TypeOf(requests[0]), MSG_SetPUParam1::Type);
    EXPECT_EQ(FloatAt(requests[0], 36), 0.5F);
    EXPECT_TRUE(recalled.item->Equals(*recalled.item));
    // The two items differ in label and in gain, so Equals is false.
    EXPECT_FALSE(recalled.item->Equals(*gain.item));
}

TEST(VellModuleGain, ANullGainIsRecalledAsAbsentAndAnyOtherNonNumberFails)
{
    GainRig gain;
    gain.item->DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Gain": 0.1})"));
    // A NaN factor is stored as null; the project must still recall.
    gain.item->DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Gain": null})"));
    // A missing key also keeps the 0.1 factor, which reads as 20·log10(0.1) = -20 dB.
    gain.item->DeserializeItem(nlohmann::json::parse(R"({"Label": ""})"));
    EXPECT_NEAR(gain.Gain(), -20.0F, 1e-5F);
    // A string where a number is expected throws nlohmann's type_error out of DeserializeItem.
    EXPECT_THROW(gain.item->DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Gain": "loud"})")),
                 nlohmann::json::type_error);
    // No pump has run, so the write scheduled by the first successful recall is still pending.
    EXPECT_EQ(gain.item->GetScheduledTransfer(), BaseVellItem::ToPhysical);
}
} // namespace
