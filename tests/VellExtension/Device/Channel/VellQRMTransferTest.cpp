// The power-management (QRM) items against a scripted amplifier: the three
// channel settings and the device-wide mode, what their reads and writes
// send, what they take from replies and what a failure costs; and the two
// blocks that build them.

#include <VellExtension/Channel/VellAmpChannelQRM.h>
#include <VellExtension/Channel/VellAmpChannelQRMSetting.h>
#include <VellExtension/Channel/VellQRM.h>
#include <VellExtension/Channel/VellQRMMode.h>

#include "ChannelItemRig.h"
#include "ItemEvents.h"
#include "TestItem.h"

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Testing::DifferingOffsets;
using Testing::Int32At;
using Testing::TypeOf;
namespace Status = OCAModel::OcaStatusCode;

// Every log line of the rig's device starts with this prefix, so the refused-write test can count
// its warning by exact text.
constexpr char const* Prefix = "[0000000A:0000000B] ";

// A setting's role suffix and range as the channel's QRM block makes it.
struct Range
{
    // The value an item holds before any reply arrives. It is also what the failing-read tests
    // expect to see kept.
    float initial;
    // SetSetting refuses values below min or above max and accepts both bounds themselves, as
    // shown by 17.7 and 600.5 against 600.0. Replies are not held to this range.
    float min;
    float max;
};
// These mirror what the channel QRM block gives its three children, which the block test checks
// separately.
constexpr Range VPLRange{17.8F, 17.8F, 600.0F};
constexpr Range CrestFactorRange{0.0F, 0.0F, 120.0F};
constexpr Range NominalLoadRange{0.01F, 0.01F, 100000.0F};

// One QRM setting of one channel alone on a rig, recording its events.
template <typename Item>
struct SettingRig : Testing::ChannelItemRig<Item>
{
    // Each setting rig builds one item with the given range on its own device, so a test can run
    // several settings side by side without their requests mixing.
    SettingRig(Range range, short channel)
        : Testing::ChannelItemRig<Item>("Dev.Channels.QRM.Setting", range.initial, range.min, range.max, channel)
    {
    }

    // Only the held value matters here; the status is checked in passing, and min and max are
    // thrown away.
    float Setting() const
    {
        float setting = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        EXPECT_EQ(this->item->GetSetting(setting, min, max), Status::OK);
        return setting;
    }

    std::vector<Request> Requests() const { return this->rig.network->Requests(); }

    // Records the item's value-change events on the rig's device, so a test can tell a change from
    // a read or write of the value already held.
    Testing::ItemEvents events{*this->rig.device, Testing::ChannelItemNumber};
};

// A value record of `size` bytes and `type` answering the request.
auto FloatReply(std::uint16_t type, std::int32_t channel, float value, std::size_t size = 40)
{
    // The responder captures by copy because the network keeps it after FloatReply returns. The
    // default size of 40 bytes is what the read parsers expect; a 36-byte reply is refused with
    // "Expected (40) Got (36)".
    return [=](Request const& request) {
        return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, type, size,
                                                            Testing::ChannelValuePayload(channel, value)));
    };
}

// Acknowledges with -2, which the writes in these tests treat as accepted. An acknowledgement of
// 0, as in the refused-write test, is instead warned about and followed by a read.
Answer Accept(Request const& request)
{
    return Answer::With(Fakes::FakeVellNetwork::AckTo(request, -2));
}

// Leaves each request pending, so a single update records exactly one request and nothing is
// retried.
Answer Unanswered(Request const&)
{
    return Answer::Of(Answer::Kind::Never);
}

// Builds a throwaway rig, runs one update and returns the read request it sends. A read is 36
// bytes, with the channel index as an int32 at offset 28.
template <typename Item>
Request FirstRead(Range range, short channel)
{
    SettingRig<Item> setting(range, channel);
    setting.rig.network->SetResponder(&Unanswered);
    setting.rig.Update();
    auto const requests = setting.Requests();
    EXPECT_EQ(requests.size(), 1U);
    return requests.at(0);
}

TEST(QRMChannelSetting, ReadsOfTwoChannelsDifferOnlyInTheChannel)
{
    auto const first = FirstRead<VellAmpChannelQRMCrestFactor>(CrestFactorRange, 0);
    auto const fourth = FirstRead<VellAmpChannelQRMCrestFactor>(CrestFactorRange, 3);
    // Crest factor reads use type 358. The channel is the only field that differs between channels
    // 0 and 3.
    EXPECT_EQ(first.bytes.size(), 36U);
    EXPECT_EQ(TypeOf(first), 358);
    EXPECT_EQ(Int32At(first, 28), 0);
    EXPECT_EQ(Int32At(fourth, 28), 3);
    EXPECT_EQ(DifferingOffsets(first, fourth), std::vector<std::size_t>{28});
}

TEST(QRMChannelSetting, TheThreeReadsOfOneChannelDifferOnlyInTheirType)
{
    auto const vpl = FirstRead<VellAmpChannelQRMVPLThreshold>(VPLRange, 2);
    auto const crestFactor = FirstRead<VellAmpChannelQRMCrestFactor>(CrestFactorRange, 2);
    auto const nominalLoad = FirstRead<VellAmpChannelQRMNominalLoad>(NominalLoadRange, 2);
    EXPECT_EQ(TypeOf(vpl), 362);
    EXPECT_EQ(TypeOf(crestFactor), 358);
    EXPECT_EQ(TypeOf(nominalLoad), 364);
    EXPECT_EQ(Int32At(vpl, 28), 2);
    // 362, 358 and 364 share their high byte.
    EXPECT_EQ(DifferingOffsets(vpl, crestFactor), std::vector<std::size_t>{22});
    EXPECT_EQ(DifferingOffsets(vpl, nominalLoad), std::vector<std::size_t>{22});
}

TEST(QRMChannelSetting, AReplyIsTakenAsItIsWhateverItsRangeButOnlyForItsOwnChannel)
{
    SettingRig<VellAmpChannelQRMVPLThreshold> vpl(VPLRange, 1);
    vpl.rig.network->SetResponder(FloatReply(363, 1, 5.0F));
    // No ScheduleTransferFromPhysical is needed here, because a new rig's item already has its
    // first read scheduled and the first Pump sends it. The reply type is 363, one above the VPL
    // read's type 362.
    vpl.rig.Pump();
    EXPECT_EQ(vpl.Setting(), 5.0F);
    EXPECT_EQ(vpl.events.Values<float>(), std::vector<float>{5.0F});
    EXPECT_EQ(vpl.Successes(), 1U);

    // Above the range: shown, although a client may not set it.
    vpl.rig.network->SetResponder(FloatReply(363, 1, 650.0F));
    // Each further read has to be scheduled explicitly before Pump sends it.
    vpl.item->ScheduleTransferFromPhysical();
    vpl.rig.Pump();
    EXPECT_EQ(vpl.Setting(), 650.0F);
    EXPECT_EQ(vpl.item->SetSetting(650.0F), Status::ParameterOutOfRange);
    vpl.rig.Pump();
    // The refused SetSetting sent nothing, so the only two requests are the two reads.
    EXPECT_EQ(vpl.Requests().size(), 2U);

    // The value it holds: no event.
    vpl.item->ScheduleTransferFromPhysical();
    vpl.rig.Pump();
    EXPECT_EQ(vpl.events.Values<float>(), (std::vector<float>{5.0F, 650.0F}));
    // A read of the value already held still counts as a success, with no event: three reads give
    // three successes but only two values.
    EXPECT_EQ(vpl.Successes(), 3U);

    // Another channel's reply, or one naming none, fails the read of each
    // setting and changes nothing.
    for (std::int32_t const named : {2, 0x7fffffff})
    {
        SCOPED_TRACE(named);
        vpl.rig.network->SetResponder(FloatReply(363, named, 9.0F));
        vpl.item->ScheduleTransferFromPhysical();
        vpl.rig.Pump();
        EXPECT_EQ(vpl.Setting(), 650.0F);
        // A reply naming the wrong channel, or channel 0x7fffffff, leaves both the value and the
        // success count unchanged.
        EXPECT_EQ(vpl.Successes(), 3U);

        SettingRig<VellAmpChannelQRMCrestFactor> crestFactor(CrestFactorRange, 1);
        crestFactor.rig.network->SetResponder(FloatReply(359, named, 9.0F));
        crestFactor.rig.Pump();
        // A channel mismatch costs a single failure with no retry. A wrong type or size, in the
        // next test, is instead resent until the device is dead.
        EXPECT_EQ(crestFactor.Successes(), 0U);
        EXPECT_EQ(crestFactor.Failures(), 1U);
        EXPECT_EQ(crestFactor.Warnings(),
                  std::vector<std::string>{
                      "Vell Network Error: 'MsgGetQRMChCrestFactor: Unexpected channel index in response.'."});

        SettingRig<VellAmpChannelQRMNominalLoad> load(NominalLoadRange, 1);
        load.rig.network->SetResponder(FloatReply(365, named, 8.0F));
        load.rig.Pump();
        EXPECT_EQ(load.Successes(), 0U);
        EXPECT_EQ(load.Failures(), 1U);
        EXPECT_EQ(load.Warnings(), std::vector<std::string>{
                                       "Vell Network Error: 'MsgGetQRMChNominalLoad: Unexpected channel index in "
                                       "response.'."});
    }
    // One failure for each of the two named channels in the loop.
    EXPECT_EQ(vpl.Failures(), 2U);
    auto const warnings = vpl.Warnings();
    EXPECT_EQ(std::ranges::count(warnings, std::string("Vell Network Error: 'MsgGetQRMChVPLThreshold: Unexpected "
                                                       "channel index in response.'.")),
              2);
}

TEST(QRMChannelSetting, AReplyOfAnotherTypeOrSizeFailsTheReadAndKeepsTheValue)
{
    SettingRig<VellAmpChannelQRMCrestFactor> crestFactor(CrestFactorRange, 0);
    // Type 363 is the reply type that belongs to the VPL setting. The crest factor item expects
    // 359 and treats this reply as a failure.
    crestFactor.rig.network->SetResponder(FloatReply(363, 0, 9.0F));
    crestFactor.rig.Pump();
    EXPECT_EQ(crestFactor.Setting(), 0.0F);
    // Each read goes again until the device is dead.
    auto const sends = Testing::ItemRig::SendsOfAFailingTransfer;
    // Each retried send fails once, so the failure count and the warnings both equal the number of
    // sends a failing transfer makes.
    EXPECT_EQ(crestFactor.Failures(), sends);
    EXPECT_EQ(crestFactor.Warnings(),
              Testing::Repeated({"Vell Network Error: 'Message GetQRMChCrestFactor unexpected response message. "
                                 "Expected (SetQRMChCrestFactor) Got (SetQRMChVPLThreshold)'."},
                                sends));

    SettingRig<VellAmpChannelQRMNominalLoad> load(NominalLoadRange, 0);
    // The type is correct but the record is 36 bytes instead of 40. The initial 0.01 is kept, and
    // no event fires.
    load.rig.network->SetResponder(FloatReply(365, 0, 9.0F, 36));
    load.rig.Pump();
    EXPECT_EQ(load.Setting(), 0.01F);
    EXPECT_EQ(load.Failures(), sends);
    EXPECT_EQ(load.Warnings(), Testing::Repeated({"Vell Network Error: 'Message GetQRMChNominalLoad unexpected "
                                                  "response message size. Expected (40) Got (36)'."},
                                                 sends));
    EXPECT_TRUE(load.events.Values<float>().empty());
}

TEST(QRMChannelSetting, AWriteCarriesTheChannelAndTheFloatAsItIs)
{
    SettingRig<VellAmpChannelQRMCrestFactor> crestFactor(CrestFactorRange, 3);
    // Drops the initial read so that the write is the only request recorded.
    crestFactor.item->ClearScheduledTransfer();
    crestFactor.rig.network->SetResponder(&Accept);
    ASSERT_EQ(crestFactor.item->SetSetting(12.5F), Status::OK);
    crestFactor.rig.Pump();

    auto const requests = crestFactor.Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(TypeOf(requests[0]), 359);
    ASSERT_EQ(requests[0].bytes.size(), 40U);
    // Channel 3 appears as a little-endian int32 at offset 28, followed at offset 32 by the
    // float's own four bytes, unconverted. The write type 359 is also the crest factor reply type.
    std::vector<unsigned char> const expected{0x03, 0, 0, 0, 0, 0, 0x48, 0x41};
    EXPECT_EQ(std::vector<unsigned char>(requests[0].bytes.begin() + 28, requests[0].bytes.begin() + 36), expected);
    EXPECT_EQ(crestFactor.events.Values<float>(), std::vector<float>{12.5F});
    EXPECT_TRUE(crestFactor.Warnings().empty());

    // The setting it holds: written again, no event.
    ASSERT_EQ(crestFactor.item->SetSetting(12.5F), Status::OK);
    crestFactor.rig.Pump();
    // Writing the value already held still sends a request, though no event fires.
    EXPECT_EQ(crestFactor.Requests().size(), 2U);
    EXPECT_EQ(TypeOf(crestFactor.Requests()[1]), 359);
    EXPECT_EQ(crestFactor.events.Values<float>().size(), 1U);
}

TEST(QRMChannelSetting, ClientsAreHeldToTheRangeBothBoundsIncluded)
{
    SettingRig<VellAmpChannelQRMVPLThreshold> vpl(VPLRange, 0);
    vpl.item->ClearScheduledTransfer();
    vpl.rig.network->SetResponder(&Accept);
    // Both values just outside the range are refused before anything is sent, as the empty request
    // list shows.
    EXPECT_EQ(vpl.item->SetSetting(600.5F), Status::ParameterOutOfRange);
    EXPECT_EQ(vpl.item->SetSetting(17.7F), Status::ParameterOutOfRange);
    vpl.rig.Pump();
    EXPECT_TRUE(vpl.Requests().empty());
    // The upper bound itself is accepted, sent and held.
    EXPECT_EQ(vpl.item->SetSetting(600.0F), Status::OK);
    vpl.rig.Pump();
    ASSERT_EQ(vpl.Requests().size(), 1U);
    EXPECT_EQ(vpl.Setting(), 600.0F);
}

TEST(QRMChannelSetting, ARefusedWriteWarnsAndReadsBack)
{
    SettingRig<VellAmpChannelQRMNominalLoad> load(NominalLoadRange, 1);
    load.item->ClearScheduledTransfer();
    // The write (365) is acknowledged with 0. Every other request, which means the read that
    // follows, gets the value 4.0 back.
    load.rig.network->SetResponder([](Request const& request) {
        if (TypeOf(request) == 365)
        {
            return Answer::With(Fakes::FakeVellNetwork::AckTo(request, 0));
        }
        // The read-back request has type 364 and is answered with type 365, the same pairing as
        // the other settings' reads.
        return FloatReply(365, 1, 4.0F)(request);
    });
    ASSERT_EQ(load.item->SetSetting(8.0F), Status::OK);
    load.rig.Pump();

    auto const requests = load.Requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(TypeOf(requests[0]), 365);
    EXPECT_EQ(TypeOf(requests[1]), 364);
    EXPECT_EQ(load.rig.log.Count(std::string(Prefix) + "Warning, Message SetQRMChNominalLoad Ack: 0"), 1);
    // After a refused write, the item holds the value read back from the device, not the 8.0 it
    // tried to write.
    EXPECT_EQ(load.Setting(), 4.0F);
}

// A setting whose getter fails, as a derived item's might.
template <typename Item>
class Unreadable : public Item
{
public:
    using Item::Item;
    // A transfer to the device first reads the setting through this getter. When the getter fails,
    // nothing is sent.
    OCAModel::OcaStatus GetSetting(float&, float&, float&) override { return Status::ParameterError; }
};

template <typename Item>
void ExpectAnUnreadableSettingIsNotSent(Range range, std::string const& text)
{
    SCOPED_TRACE(text);
    Testing::ChannelItemRig<Unreadable<Item>> setting("Dev.Channels.QRM.Setting", range.initial, range.min,
                                                      range.max, short{0});
    // With the initial read cleared, the write is the only transfer, so an empty request list
    // proves the failing getter stopped it.
    setting.item->ClearScheduledTransfer();
    setting.rig.network->SetResponder(&Accept);
    setting.item->ScheduleTransferToPhysical();
    setting.rig.Pump();
    EXPECT_TRUE(setting.rig.network->Requests().empty());
    // A failed getter counts as one failure, without the retries that a bad reply causes.
    EXPECT_EQ(setting.Failures(), 1U);
    EXPECT_EQ(setting.Warnings(), std::vector<std::string>{"Vell Network Error: '" + text + "'."});
}

TEST(QRMChannelSetting, ASettingThatCannotBeReadIsNotSent)
{
    ExpectAnUnreadableSettingIsNotSent<VellAmpChannelQRMCrestFactor>(CrestFactorRange,
                                                                     "Reading QRM Crest Factor failed");
    ExpectAnUnreadableSettingIsNotSent<VellAmpChannelQRMVPLThreshold>(VPLRange, "Reading QRM Desired VPL failed");
    ExpectAnUnreadableSettingIsNotSent<VellAmpChannelQRMNominalLoad>(NominalLoadRange,
                                                                     "Reading QRM Nominal Load failed");
}

// ---- the mode ---------------------------------------------------------------

struct ModeRig : Testing::ChannelItemRig<VellQRMMode>
{
    // The mode starts at Auto, which is position 1, since the position names are Custom then Auto.
    ModeRig() : ChannelItemRig("Dev.Channels.QRM.Mode", static_cast<unsigned short>(VellQRMMode::Auto)) {}

    unsigned short Position() const
    {
        // The 9s would show if GetPosition left any output unwritten. A min of 0 and a max of 1
        // confirm exactly two positions.
        unsigned short position = 9;
        unsigned short min = 9;
        unsigned short max = 9;
        EXPECT_EQ(item->GetPosition(position, min, max), Status::OK);
        EXPECT_EQ(min, 0);
        EXPECT_EQ(max, 1);
        return position;
    }

    // The next read answered with `mode` in a reply of `size` bytes.
    void ReadMode(std::uint32_t mode, std::size_t size = 36)
    {
        // The mode travels as a 4-byte little-endian value in a reply of type 353. That type is
        // also the write type, and the default of 36 bytes is the size the mode read accepts.
        rig.network->SetResponder([=](Request const& request) {
            std::vector<char> payload(4);
            boost::endian::store_little_u32(reinterpret_cast<unsigned char*>(payload.data()), mode);
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, 353, size, payload));
        });
        item->ScheduleTransferFromPhysical();
        rig.Pump();
    }

    Testing::ItemEvents events{*rig.device, Testing::ChannelItemNumber};
};

TEST(QRMMode, ReadsTheModeAndIgnoresOneItDoesNotKnow)
{
    ModeRig mode;
    EXPECT_EQ(mode.Position(), VellQRMMode::Auto);
    std::vector<std::string> names;
    ASSERT_EQ(mode.item->GetPositionNames(names), Status::OK);
    EXPECT_EQ(names, (std::vector<std::string>{"Custom", "Auto"}));

    // The mode read is type 352 and 32 bytes long. A reply of 0 moves the position from Auto to
    // Custom and fires one event.
    mode.ReadMode(0);
    auto const requests = mode.rig.network->Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(TypeOf(requests[0]), 352);
    EXPECT_EQ(requests[0].bytes.size(), 32U);
    EXPECT_EQ(mode.Position(), VellQRMMode::Custom);
    EXPECT_EQ(mode.events.Values<unsigned short>(), std::vector<unsigned short>{0});

    mode.ReadMode(0);
    // The values 2 and 7 lie outside positions 0..1. They are dropped without a warning and still
    // count as successful reads.
    mode.ReadMode(2);
    mode.ReadMode(7);
    EXPECT_EQ(mode.Position(), VellQRMMode::Custom);
    EXPECT_EQ(mode.events.Values<unsigned short>().size(), 1U);
    // The first read, the repeated 0 and the two unknown values make four successes.
    EXPECT_EQ(mode.Successes(), 4U);
    EXPECT_TRUE(mode.Warnings().empty());
}

TEST(QRMMode, AModeRecordOfAnotherSizeIsRefused)
{
    ModeRig mode;
    // A 40-byte mode record is refused and resent like any other bad reply, and the position stays
    // at Auto.
    mode.ReadMode(0, 40);
    EXPECT_EQ(mode.Position(), VellQRMMode::Auto);
    // Read again until the device is dead.
    auto const sends = Testing::ItemRig::SendsOfAFailingTransfer;
    EXPECT_EQ(mode.Failures(), sends);
    EXPECT_EQ(mode.Warnings(), Testing::Repeated({"Vell Network Error: 'Message GetQRMMode unexpected response "
                                                  "message size. Expected (36) Got (40)'."},
                                                 sends));
}

TEST(QRMMode, AWriteWidensThePositionTo32Bits)
{
    ModeRig mode;
    mode.item->ClearScheduledTransfer();
    mode.rig.network->SetResponder(&Accept);
    // Position 2 is refused at once because the range is 0..1. Only the two writes that follow are
    // sent.
    EXPECT_EQ(mode.item->SetPosition(2), Status::ParameterOutOfRange);
    ASSERT_EQ(mode.item->SetPosition(1), Status::OK);
    mode.rig.Pump();
    ASSERT_EQ(mode.item->SetPosition(0), Status::OK);
    mode.rig.Pump();

    auto const requests = mode.rig.network->Requests();
    ASSERT_EQ(requests.size(), 2U);
    for (auto const& request : requests)
    {
        EXPECT_EQ(TypeOf(request), 353);
        EXPECT_EQ(request.bytes.size(), 36U);
    }
    EXPECT_EQ(Int32At(requests[0], 28), 1);
    EXPECT_EQ(Int32At(requests[1], 28), 0);
    // Writing 1 while already at Auto fires no event. Only the change to Custom, position 0, does.
    EXPECT_EQ(mode.events.Values<unsigned short>(), std::vector<unsigned short>{0});
}

// ---- the blocks ---------------------------------------------------------------

std::uint32_t FloatBits(float value)
{
    // The float's bits are copied out, so the block test can compare initial values exactly rather
    // than as floats.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

template <typename Item>
std::shared_ptr<Item> ChildOf(VellBlock const& block, std::uint32_t objectNumber)
{
    // The cast gives null if the number has no child or the child is of another type. The failure
    // then reports the number, and callers assert on the result.
    auto child = std::dynamic_pointer_cast<Item>(block.GetChild(objectNumber));
    EXPECT_TRUE(child) << objectNumber;
    return child;
}

struct BlockTest : ::testing::Test
{
    Testing::ItemRig rig;
    // This generator hands out 5000 first. For example, a channel block made first gets 5000, and
    // its three children get 5001 to 5003.
    OCAModel::SequentialOcaONoGenerator numbers{5000};
};

TEST_F(BlockTest, TheDeviceBlockHoldsTheModeNumberedNextAtAuto)
{
    auto const m = numbers.GenerateONo();
    VellQRM qrm(numbers, "Dev.Channels.QRM", m, 100, *rig.device);
    // The mode takes the number right after its block's own number, and the block's ID is its
    // parent ID.
    auto const mode = ChildOf<VellQRMMode>(qrm, m + 1);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->GetVellClassID(), "Dev.Channels.QRM.Mode");
    EXPECT_EQ(mode->GetParentID(), m);
    unsigned short position = 0;
    unsigned short min = 0;
    unsigned short max = 0;
    mode->GetPosition(position, min, max);
    EXPECT_EQ(position, VellQRMMode::Auto);
    // The mode starts NotInitialized, with no transfer scheduled.
    EXPECT_EQ(mode->GetScheduledTransfer(), BaseVellItem::NotInitialized);
    // Building the block used exactly one number from the generator, the mode's.
    EXPECT_EQ(numbers.GenerateONo(), m + 2);
}

TEST_F(BlockTest, TheChannelBlockHoldsItsThreeSettingsInOrder)
{
    struct Expected
    {
        char const* suffix;
        std::uint32_t initialBits;
        float min;
        float max;
    };
    // The initial values are compared by their raw bits. The suffixes give each child's class ID
    // after the block's own ID.
    Expected const expected[] = {
        {".DesiredVPL", 0x418E6666, 17.8F, 600.0F},
        {".CrestFactor", 0, 0.0F, 120.0F},
        {".ZNominalLoad", 0x3C23D70A, 0.01F, 100000.0F},
    };
    auto const q = numbers.GenerateONo();
    VellAmpChannelQRM block(numbers, "Dev.Channels.2.QRM", q, 100, *rig.device, 2);
    EXPECT_EQ(block.GetChannelIndex(), 2);
    for (std::uint32_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(expected[i].suffix);
        // Children are numbered q+1 to q+3 in the order VPL, crest factor, nominal load.
        auto const child = ChildOf<VellFloat32Actuator>(block, q + 1 + i);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->GetVellClassID(), std::string("Dev.Channels.2.QRM") + expected[i].suffix);
        // Each child transfers its own value and does not leave that to the block.
        EXPECT_FALSE(child->GetParentManagesPhysical());
        EXPECT_EQ(dynamic_cast<BaseVellAmpChannelItem&>(*child).GetChannelIndex(), 2);
        float setting = 0.0F;
        float min = 0.0F;
        float max = 0.0F;
        child->GetSetting(setting, min, max);
        EXPECT_EQ(FloatBits(setting), expected[i].initialBits);
        EXPECT_EQ(min, expected[i].min);
        EXPECT_EQ(max, expected[i].max);
    }
    EXPECT_TRUE(ChildOf<VellAmpChannelQRMVPLThreshold>(block, q + 1));
    EXPECT_TRUE(ChildOf<VellAmpChannelQRMCrestFactor>(block, q + 2));
    EXPECT_TRUE(ChildOf<VellAmpChannelQRMNominalLoad>(block, q + 3));
    // Channel 4 is refused with std::logic_error while the block is being built, whereas channel 2
    // above is accepted.
    EXPECT_THROW(VellAmpChannelQRM(numbers, "Dev.Channels.4.QRM", 6000, 100, *rig.device, 4), std::logic_error);
}

TEST_F(BlockTest, ARecalledChannelBlockWritesEverySettingItKept)
{
    VellAmpChannelQRM block(numbers, "Dev.Channels.1.QRM", numbers.GenerateONo(), 100, *rig.device, 1);
    // The block got 5000, so 5002 is its crest factor child, which is its second child.
    auto const crestFactor = ChildOf<VellFloat32Actuator>(block, 5002);
    ASSERT_EQ(crestFactor->SetSetting(30.0F), Status::OK);
    auto const stored = block.SerializeItem();
    // This change comes after the store, so a recalled 30 can only have come from the stored data.
    ASSERT_EQ(crestFactor->SetSetting(40.0F), Status::OK);

    VellAmpChannelQRM recalled(numbers, "Dev.Channels.1.QRM", numbers.GenerateONo(), 100, *rig.device, 1);
    recalled.DeserializeItem(stored);
    float setting = 0.0F;
    float min = 0.0F;
    float max = 0.0F;
    auto const recalledCrestFactor = ChildOf<VellFloat32Actuator>(recalled, recalled.GetID() + 2);
    recalledCrestFactor->GetSetting(setting, min, max);
    EXPECT_EQ(setting, 30.0F);
    // After a recall, all three children are scheduled to be written to the device, including the
    // two that were never changed.
    for (std::uint32_t i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(ChildOf<BaseVellItem>(recalled, recalled.GetID() + i)->GetScheduledTransfer(),
                  BaseVellItem::ToPhysical);
    }
}
} // namespace
