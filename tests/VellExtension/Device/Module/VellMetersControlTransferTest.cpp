// The meter rate against a scripted amplifier: the start and stop pairs it
// sends to the frame and its second unit, the interval, and how the two
// copies' acknowledges end the write.

#include <VellExtension/Module/VellMetersControl.h>

#include <VellExtension/Messages/ModuleMessages.h>

#include "ChannelItemRig.h"
#include "ItemEvents.h"
#include "TestItem.h"

#include <Vell/Frame.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Testing::Int32At;
using Testing::TypeOf;
namespace Status = OCAModel::OcaStatusCode;

// Reads a little-endian 16-bit field of the request's bytes at the given byte offset.
std::uint16_t UInt16At(Request const& request, std::size_t offset)
{
    return boost::endian::load_little_u16(reinterpret_cast<unsigned char const*>(request.bytes.data()) + offset);
}

std::uint32_t DestinationLow(Request const& request)
{
    // The low 32 bits of the destination ID sit at byte 12.
    return static_cast<std::uint32_t>(Int32At(request, 12));
}

bool ToSecondUnit(Request const& request)
{
    // Bit 0 of the destination marks the second unit, so the frame's own copy has it clear.
    return (DestinationLow(request) & 1U) != 0;
}

Answer Accept(Request const& request)
{
    // Acknowledges every request with code -2, which these tests count as a success and which logs
    // no warning.
    return Answer::With(Fakes::FakeVellNetwork::AckTo(request, -2));
}

// Frames have even IDs; the second unit's is the frame's with bit 0 set.
constexpr std::uint64_t FrameID = 0x0000000A0000000C;

// A meter rate item on a device whose frame is registered on the fake network and whose requests
// are all accepted.
struct RateRig : Testing::ChannelItemRig<VellMetersControl>
{
    RateRig()
        : ChannelItemRig("Dev.Meter.Rate")
    {
        Vell::Frame frame;
        frame.id = FrameID;
        frame.frameClass = Fakes::FakeVellNetwork::FrameClass;
        rig.network->SetFrame(frame);
        rig.device->SetFrameID(FrameID);
        rig.network->SetResponder(&Accept);
        // The first update only clears the item's schedule.
        rig.Pump();
    }

    float Rate() const
    {
        float rate = -1.0F;
        float min = -1.0F;
        float max = -1.0F;
        // Also asserts the fixed range 0 to 25 the item reports.
        EXPECT_EQ(item->GetFrequency(rate, min, max), Status::OK);
        EXPECT_EQ(min, 0.0F);
        EXPECT_EQ(max, 25.0F);
        return rate;
    }

    std::vector<Request> Requests() const { return rig.network->Requests(); }

    // Records what the item publishes, under the rig's channel item number.
    Testing::ItemEvents events{*rig.device, Testing::ChannelItemNumber};
};

// The pair a write sent: the frame's copy, then the second unit's.
void ExpectAPair(std::vector<Request> const& pair, std::uint16_t type, std::uint16_t interval)
{
    // Both copies are 36 bytes, with 15 at offset 28 and the interval at offset 30; they differ
    // only at offset 12, the destination, where the second has bit 0 set.
    ASSERT_EQ(pair.size(), 2U);
    for (auto const& request : pair)
    {
        EXPECT_EQ(TypeOf(request), type);
        EXPECT_EQ(request.bytes.size(), 36U);
        EXPECT_EQ(UInt16At(request, 28), 15);
        EXPECT_EQ(UInt16At(request, 30), interval);
    }
    EXPECT_FALSE(ToSecondUnit(pair[0]));
    EXPECT_EQ(DestinationLow(pair[1]), DestinationLow(pair[0]) | 1U);
    EXPECT_EQ(Testing::DifferingOffsets(pair[0], pair[1]), std::vector<std::size_t>{12});
}

TEST(VellMetersControl, ANewRateItemSendsNothing)
{
    RateRig rate;
    EXPECT_TRUE(rate.Requests().empty());
    EXPECT_EQ(rate.Rate(), 0.0F);
    EXPECT_EQ(rate.item->GetScheduledTransfer(), BaseVellItem::None);
}

TEST(VellMetersControl, EveryRateStartsBothUnitsWithFifteenDividedByTheRate)
{
    struct Case
    {
        float rate;
        std::uint16_t interval;
    };
    // The interval is 15 / rate, truncated and capped at 65535: 25 gives 0.6 → 0, 10 gives 1.5 →
    // 1, 7.5 gives 2, and 0.0002 gives 75000 → 65535.
    Case const cases[] = {{25.0F, 0},    {20.0F, 0},     {15.0F, 1},      {10.0F, 1},
                          {7.5F, 2},     {1.0F, 15},     {0.5F, 30},      {0.0002F, 65535},
                          {1e-30F, 65535}, {std::numeric_limits<float>::denorm_min(), 65535}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.rate);
        RateRig rate;
        ASSERT_EQ(rate.item->SetFrequency(c.rate), Status::OK);
        rate.rig.Pump();
        ExpectAPair(rate.Requests(), MSG_StartMeter::Type, c.interval);
        EXPECT_EQ(rate.item->GetScheduledTransfer(), BaseVellItem::None);
        // One success for each unit's acknowledge.
        EXPECT_EQ(rate.Successes(), 2U);
        EXPECT_EQ(VellMetersControl::MeterInterval(c.rate), c.interval);
    }
}

TEST(VellMetersControl, ZeroStopsBothUnitsEvenWhenTheRateWasZero)
{
    RateRig rate;
    // Zero sends a stop pair with interval 0 even though the rate was already 0, and publishes
    // nothing.
    ASSERT_EQ(rate.item->SetFrequency(0.0F), Status::OK);
    rate.rig.Pump();
    ExpectAPair(rate.Requests(), MSG_StopMeter::Type, 0);
    EXPECT_TRUE(rate.events.Values<float>().empty());

    // Three sets before one pump: only the final 0 reaches the network, as a single stop pair,
    // while the repeated 2.0 is published once, followed by 0.
    ASSERT_EQ(rate.item->SetFrequency(2.0F), Status::OK);
    ASSERT_EQ(rate.item->SetFrequency(2.0F), Status::OK);
    ASSERT_EQ(rate.item->SetFrequency(0.0F), Status::OK);
    rate.rig.Pump();
    auto const requests = rate.Requests();
    ASSERT_EQ(requests.size(), 4U);
    ExpectAPair({requests[2], requests[3]}, MSG_StopMeter::Type, 0);
    EXPECT_EQ(rate.events.Values<float>(), (std::vector<float>{2.0F, 0.0F}));
}

TEST(VellMetersControl, ARateOutsideTheRangeOrNaNIsRefused)
{
    RateRig rate;
    ASSERT_EQ(rate.item->SetFrequency(3.0F), Status::OK);
    rate.rig.Pump();
    for (float const refused : {25.5F, -0.001F, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(refused);
        // Values above 25 or below 0, NaN and infinity are each refused; none changes the rate or
        // sends anything, so only the 3.0 write's pair is on the network.
        EXPECT_EQ(rate.item->SetFrequency(refused), Status::ParameterOutOfRange);
    }
    rate.rig.Pump();
    EXPECT_EQ(rate.Requests().size(), 2U);
    EXPECT_EQ(rate.Rate(), 3.0F);
}

TEST(VellMetersControl, ARefusedCopyWarnsOnceAndIsNotRetried)
{
    RateRig rate;
    rate.rig.network->SetResponder([](Request const& request) {
        // The second unit answers with code 5 and the frame with -2.
        return Answer::With(Fakes::FakeVellNetwork::AckTo(request, ToSecondUnit(request) ? 5 : -2));
    });
    ASSERT_EQ(rate.item->SetFrequency(1.0F), Status::OK);
    rate.rig.Pump();
    EXPECT_EQ(rate.Requests().size(), 2U);
    // A single warning carries the frame ID, type 111 and code 5; the refused copy is not resent,
    // and the write still ends.
    EXPECT_EQ(rate.Warnings(), std::vector<std::string>{"[0000000A:0000000C] Warning, Message Type 111 Ack: 5"});
    EXPECT_EQ(rate.item->GetScheduledTransfer(), BaseVellItem::None);
}

TEST(VellMetersControl, ACopyFinishedBeforeTheOtherIsNotSentAgainMeanwhile)
{
    RateRig rate;
    auto& network = *rate.rig.network;
    bool held = false;
    // The second unit's first acknowledge, and all after it, wait until the
    // test releases them.
    network.SetResponder([&](Request const& request) {
        // Only the first request to the second unit turns holding on; its reply and every later
        // one wait until ReleaseReplies.
        if (ToSecondUnit(request) && !held)
        {
            held = true;
            network.HoldReplies();
        }
        return Accept(request);
    });
    ASSERT_EQ(rate.item->SetFrequency(1.0F), Status::OK);
    rate.rig.Update(); // both sent; the frame's acknowledge arrives
    rate.rig.Update(); // the frame's copy is finished, the other still awaited
    rate.rig.Update(); // the frame's copy stays finished
    // After three updates the write is still scheduled, yet the frame's finished copy was not sent
    // again: there are still two requests.
    EXPECT_EQ(rate.item->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    EXPECT_EQ(rate.Requests().size(), 2U);
    network.ReleaseReplies();
    network.WaitUntilIdle();
    rate.rig.Pump(); // both acknowledged: the write ends

    auto const requests = rate.Requests();
    // After the release the total is still two, one per unit.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_FALSE(ToSecondUnit(requests[0]));
    EXPECT_TRUE(ToSecondUnit(requests[1]));
    EXPECT_EQ(rate.item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_FALSE(rate.item->IsOngoingTransfer());
    EXPECT_EQ(rate.Successes(), 2U);
    EXPECT_TRUE(rate.Warnings().empty());
}

TEST(VellMetersControl, StoresTheRateAndARecallWritesIt)
{
    RateRig rate;
    ASSERT_EQ(rate.item->SetFrequency(7.5F), Status::OK);
    // Only the label and the frequency are stored.
    EXPECT_EQ(rate.item->SerializeItem(), nlohmann::json::parse(R"({"Label": "", "Frequency": 7.5})"));

    RateRig recalled;
    recalled.item->DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Frequency": 10.0})"));
    // A null Frequency keeps the 10 recalled before it.
    recalled.item->DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Frequency": null})"));
    EXPECT_EQ(recalled.Rate(), 10.0F);
    recalled.rig.Pump();
    // The recalled 10 is written on the next pump: 15 / 10 = 1.5, which gives interval 1.
    ExpectAPair(recalled.Requests(), MSG_StartMeter::Type, 1);
    EXPECT_THROW(recalled.item->DeserializeItem(nlohmann::json::parse(R"({"Label": "", "Frequency": "fast"})")),
                 nlohmann::json::type_error);
    // Equals compares the rate: 10 against 7.5 differs, and 7.5 against 7.5 matches.
    EXPECT_FALSE(recalled.item->Equals(*rate.item));
    ASSERT_EQ(recalled.item->SetFrequency(7.5F), Status::OK);
    EXPECT_TRUE(recalled.item->Equals(*rate.item));
}
} // namespace
