// The device command items against a scripted amplifier: the front-panel
// freeze (139), the reset block (121) and the frame selection (115).

#include <VellExtension/Instance/VellReset.h>
#include <VellExtension/Instance/VellSelectFrame.h>

#include "ManagerRig.h"

#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Instance/VellFrontPanelFreeze.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using VellExtension::BaseVellItem;
using VellExtension::VellFrontPanelFreeze;
using VellExtension::VellReset;
using VellExtension::VellSelectFrame;

// Object numbers the rigs use: the reset block at 4300, whose generator numbers its flags from
// 4301.
constexpr std::uint32_t RootNumber = 100;
constexpr std::uint32_t ResetNumber = 4300;
constexpr std::uint32_t FirstFlag = 4301;
constexpr std::uint32_t SelectedNumber = 4310;

// The four payload bytes of each request of `type`.
std::vector<std::vector<int>> Payloads(Testing::ItemRig const& rig, std::uint16_t type)
{
    std::vector<std::vector<int>> payloads;
    for (auto const& request : rig.network->Requests())
    {
        if (Testing::RequestType(request) == type)
        {
            EXPECT_EQ(request.bytes.size(), 36U);
            payloads.push_back({request.bytes.at(28), request.bytes.at(29), request.bytes.at(30), request.bytes.at(31)});
        }
    }
    return payloads;
}

// Answers every request with an acknowledge carrying `code`. The tests treat -2 as acceptance; the
// refusal cases use 0 and 5.
Fakes::FakeVellNetwork::Responder Acknowledge(std::int32_t code)
{
    return [code](Request const& r) { return Answer::With(Fakes::FakeVellNetwork::AckTo(r, code)); };
}

using Payload = std::vector<int>;
using PayloadList = std::vector<Payload>;

// --- front-panel freeze ------------------------------------------------------

struct FreezeRig : Testing::ManagerRig<VellFrontPanelFreeze>
{
    // By default each write is accepted. `Subscribe(0)` records the property-change events for
    // emitter 0, which `Events()` then counts.
    explicit FreezeRig(std::int32_t ack = -2)
        : ManagerRig([](VellExtension::IVellDeviceInstance& device) {
              return std::make_shared<VellFrontPanelFreeze>(device);
          })
    {
        Subscribe(0);
        rig.network->SetResponder(Acknowledge(ack));
    }
};

// No request goes out before a set. Every set writes, even when it repeats the value, but events
// come only on a change: false→true and true→false give 2.
TEST(VellFrontPanelFreeze, EverySetWritesEvenTheSameValue)
{
    FreezeRig freeze;
    EXPECT_TRUE(freeze.item->IsInitialized());
    freeze.rig.Pump();
    EXPECT_TRUE(freeze.rig.network->Requests().empty());

    freeze.item->SetSetting(true);
    freeze.rig.Pump();
    freeze.item->SetSetting(true);
    freeze.rig.Pump();
    freeze.item->SetSetting(false);
    freeze.rig.Pump();
    EXPECT_EQ(Payloads(freeze.rig, 139), (PayloadList{{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(freeze.Events(), 2U);
    bool setting = true;
    EXPECT_EQ(freeze.item->GetSetting(setting), OCAModel::OcaStatusCode::OK);
    EXPECT_FALSE(setting);
}

// A refused write is sent once, logged as a warning with its message type and code, and leaves no
// transfer scheduled.
TEST(VellFrontPanelFreeze, ARefusalIsLoggedAndNotResent)
{
    FreezeRig freeze(0);
    freeze.item->SetSetting(true);
    freeze.rig.Pump();
    EXPECT_EQ(Payloads(freeze.rig, 139).size(), 1U);
    EXPECT_EQ(freeze.Warnings(), (std::vector<std::string>{"[0000000A:0000000B] Warning, Message Type 139 Ack: 0"}));
    EXPECT_EQ(freeze.item->GetScheduledTransfer(), BaseVellItem::None);
}

// --- reset ---------------------------------------------------------------------

struct ResetRig : Testing::ManagerRig<VellReset>
{
    ResetRig()
        : ManagerRig([](VellExtension::IVellDeviceInstance& device) {
              // The generator is local to the factory lambda: it only numbers the two flags while
              // the block is built, soft first (4301), then factory (4302).
              OCAModel::SequentialOcaONoGenerator numbers(FirstFlag);
              return std::make_shared<VellReset>(numbers, "Dev.Reset", ResetNumber, RootNumber, device);
          })
    {
        Subscribe(FirstFlag);
        Subscribe(FirstFlag + 1);
    }

    std::pair<bool, bool> Flags() const
    {
        // Starts at true, so a test that expects false passes only if the getter actually wrote
        // the value.
        std::pair<bool, bool> flags{true, true};
        item->GetSoftResetParam()->GetSetting(flags.first);
        item->GetFactoryResetParam()->GetSetting(flags.second);
        return flags;
    }
};

// The two flags are children of the reset block: they have ".Soft" and ".Factory" roles, the block
// as owner, and the parent writing for them. Both start cleared.
TEST(VellReset, MakesItsTwoFlagsAsChildrenItWritesFor)
{
    ResetRig reset;
    EXPECT_TRUE(reset.item->IsInitialized());
    auto const soft = reset.item->GetSoftResetParam();
    auto const factory = reset.item->GetFactoryResetParam();
    ASSERT_TRUE(soft && factory);
    EXPECT_EQ(soft->GetObjectNumber(), FirstFlag);
    EXPECT_EQ(factory->GetObjectNumber(), FirstFlag + 1);
    std::string role;
    soft->GetRole(role);
    EXPECT_EQ(role, "Dev.Reset.Soft");
    factory->GetRole(role);
    EXPECT_EQ(role, "Dev.Reset.Factory");
    std::uint32_t owner = 0;
    soft->GetOwner(owner);
    EXPECT_EQ(owner, ResetNumber);
    EXPECT_TRUE(soft->GetParentManagesPhysical());
    EXPECT_EQ(reset.Flags(), (std::pair<bool, bool>{false, false}));

    // The flags are never stored.
    soft->SetSetting(true);
    auto const stored = reset.item->SerializeItem();
    ASSERT_EQ(stored.at("Children").size(), 2U);
    for (auto const& child : stored.at("Children"))
    {
        // The serialized children carry no "Setting" even after the soft flag was set.
        EXPECT_FALSE(child.at("Data").contains("Setting")) << child.dump();
    }
}

TEST(VellReset, WritesTheKindOfTheFlagsSetAndClearsThemOnlyWhenAccepted)
{
    struct Case
    {
        char const* name;
        bool soft;
        bool factory;
        std::int32_t ack;
        PayloadList sent;
        std::pair<bool, bool> flags; // after the acknowledge
        std::size_t events;          // flag changes, from the sets to the clearing
        std::vector<std::string> warnings;
    };
    // Any write with the factory flag set sends 1, even when soft is also set; soft alone sends 0.
    // An accepted write clears each set flag, so each gives two events (set, then clear); a
    // refused flag gives only its set event.
    Case const cases[] = {
        {"soft", true, false, -2, {{0, 0, 0, 0}}, {false, false}, 2, {}},
        {"factory", false, true, -2, {{1, 0, 0, 0}}, {false, false}, 2, {}},
        {"both", true, true, -2, {{1, 0, 0, 0}}, {false, false}, 4, {}},
        // A refused reset did not happen: the flags stay set, so a waiter on
        // them sees no completion; nothing is resent.
        {"soft refused", true, false, 0, {{0, 0, 0, 0}}, {true, false}, 1,
         {"[0000000A:0000000B] Warning, Message Type 121 Ack: 0"}},
        {"factory refused", false, true, 5, {{1, 0, 0, 0}}, {false, true}, 1,
         {"[0000000A:0000000B] Warning, Message Type 121 Ack: 5"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so requests, events and warnings do not carry over between cases.
        ResetRig reset;
        reset.rig.network->SetResponder(Acknowledge(c.ack));
        if (c.soft)
        {
            reset.item->GetSoftResetParam()->SetSetting(true);
        }
        if (c.factory)
        {
            reset.item->GetFactoryResetParam()->SetSetting(true);
        }
        reset.rig.Pump();
        EXPECT_EQ(Payloads(reset.rig, 121), c.sent);
        EXPECT_EQ(reset.Flags(), c.flags);
        EXPECT_EQ(reset.Events(), c.events);
        EXPECT_EQ(reset.Warnings(), c.warnings);
        EXPECT_EQ(reset.item->GetScheduledTransfer(), BaseVellItem::None);
    }
}

TEST(VellReset, ARefusedSoftResetIsSentAgainWhenSetAgain)
{
    ResetRig reset;
    reset.rig.network->SetResponder(Acknowledge(0));
    reset.item->GetSoftResetParam()->SetSetting(true);
    reset.rig.Pump();
    reset.rig.network->SetResponder(Acknowledge(-2));
    // The soft flag stayed set after the refusal; setting it again schedules a new write, which is
    // accepted and clears it.
    reset.item->GetSoftResetParam()->SetSetting(true);
    reset.rig.Pump();
    EXPECT_EQ(Payloads(reset.rig, 121), (PayloadList{{0, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(reset.Flags(), (std::pair<bool, bool>{false, false}));
}

TEST(VellReset, ASoftResetAfterAFactoryResetIsSoft)
{
    ResetRig reset;
    reset.rig.network->SetResponder(Acknowledge(-2));
    reset.item->GetFactoryResetParam()->SetSetting(true);
    reset.rig.Pump();
    // The accepted factory reset cleared its flag, so this write carries only the soft kind (0).
    reset.item->GetSoftResetParam()->SetSetting(true);
    reset.rig.Pump();
    EXPECT_EQ(Payloads(reset.rig, 121), (PayloadList{{1, 0, 0, 0}, {0, 0, 0, 0}}));
}

// A factory flag left set by a refusal does not ride along with a later soft
// reset, which clears only the soft flag it carried.
TEST(VellReset, AFactoryFlagLeftByARefusalIsNotSentWithALaterSoftReset)
{
    ResetRig reset;
    reset.rig.network->SetResponder(Acknowledge(0));
    reset.item->GetFactoryResetParam()->SetSetting(true);
    reset.rig.Pump();
    ASSERT_EQ(reset.Flags(), (std::pair<bool, bool>{false, true}));

    reset.rig.network->SetResponder(Acknowledge(-2));
    // The factory flag is still set from the refusal, yet this write sends 0, and the acceptance
    // clears only the soft flag.
    reset.item->GetSoftResetParam()->SetSetting(true);
    reset.rig.Pump();
    EXPECT_EQ(Payloads(reset.rig, 121), (PayloadList{{1, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(reset.Flags(), (std::pair<bool, bool>{false, true}));

    // Asked again, the factory reset goes out, and its acceptance clears it.
    reset.item->GetFactoryResetParam()->SetSetting(true);
    reset.rig.Pump();
    EXPECT_EQ(Payloads(reset.rig, 121), (PayloadList{{1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}}));
    EXPECT_EQ(reset.Flags(), (std::pair<bool, bool>{false, false}));
}

TEST(VellReset, AFlagClearedWhileTheOtherIsClearSendsNothing)
{
    ResetRig reset;
    reset.rig.network->SetResponder(Acknowledge(-2));
    // Clearing a flag still schedules a transfer, but with both flags clear that transfer sends
    // nothing and emits no event.
    reset.item->GetSoftResetParam()->SetSetting(false);
    EXPECT_EQ(reset.item->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    reset.rig.Pump();
    EXPECT_TRUE(reset.rig.network->Requests().empty());
    EXPECT_EQ(reset.item->GetScheduledTransfer(), BaseVellItem::None);
    EXPECT_EQ(reset.Events(), 0U);
}

TEST(VellReset, FlagsClearedBeforeTheAcknowledgeDropTheWrite)
{
    ResetRig reset;
    reset.rig.network->SetResponder(Acknowledge(-2));
    reset.rig.network->HoldReplies();
    reset.item->GetSoftResetParam()->SetSetting(true);
    // One `Update` sends the request while the reply is held. The flag is then cleared before the
    // acknowledge arrives, so releasing it neither warns nor resends.
    reset.rig.Update();
    reset.item->GetSoftResetParam()->SetSetting(false);
    reset.rig.network->ReleaseReplies();
    reset.rig.Pump();
    EXPECT_EQ(Payloads(reset.rig, 121).size(), 1U);
    EXPECT_TRUE(reset.Warnings().empty());
    EXPECT_EQ(reset.item->GetScheduledTransfer(), BaseVellItem::None);
}

TEST(VellReset, AWriteWithoutAcknowledgeLeavesTheFlagsSetThroughLaterReads)
{
    ResetRig reset;
    reset.rig.network->SetResponder(
        [](Request const&) { return Answer::Of(Answer::Kind::Timeout); });
    reset.item->GetFactoryResetParam()->SetSetting(true);
    reset.rig.Pump();
    // A timed-out write logs a network error and leaves the factory flag set.
    EXPECT_EQ(reset.Warnings(), (std::vector<std::string>{"Vell Network Error: 'Message Type 121 failed.'."}));
    EXPECT_EQ(reset.Flags(), (std::pair<bool, bool>{false, true}));

    // A frame's change notice reads the block: the flags stay, nothing is sent.
    reset.item->HandleVellEvent();
    reset.rig.Pump();
    EXPECT_EQ(reset.Flags(), (std::pair<bool, bool>{false, true}));
    EXPECT_EQ(Payloads(reset.rig, 121).size(), 1U);
}

// A reset whose exchange fails goes once: the amplifier may have reset on it
// though its answer was lost, and another would reset it again. (A setting
// whose exchange fails goes again.)
TEST(VellReset, AResetWhoseExchangeFailsIsNotSentAgain)
{
    using Fault = Fakes::FakeVellNetwork::Fault;
    // For every fault kind on the first exchange, the reset goes out once and one failure is
    // reported for object 4300; nothing stays scheduled.
    for (auto const fault : {Fault::Timeout, Fault::SendFailed, Fault::Refused, Fault::WrongSize})
    {
        SCOPED_TRACE(static_cast<int>(fault));
        ResetRig reset;
        reset.rig.network->SetResponder(Acknowledge(-2));
        reset.rig.network->FailExchange(1, fault);
        reset.item->GetSoftResetParam()->SetSetting(true);
        reset.rig.Pump();
        EXPECT_TRUE(reset.rig.network->FaultHit());
        EXPECT_EQ(Payloads(reset.rig, 121).size(), 1U);
        EXPECT_EQ(reset.rig.device->Failures(ResetNumber), 1U);
        EXPECT_EQ(reset.item->GetScheduledTransfer(), BaseVellItem::None);
    }
}

TEST(VellReset, AWriteTheDeviceCannotSendIsLoggedAndLeavesTheFlagSet)
{
    ResetRig reset;
    reset.rig.network->SetResponder(Acknowledge(-2));
    // With transfers not allowed, the write is dropped. It is logged once, and the later read
    // neither resends nor clears the flag.
    reset.rig.device->SetTransferAllowed(false);
    reset.item->GetSoftResetParam()->SetSetting(true);
    reset.rig.Pump();
    // A change notice read before the device is reachable again.
    reset.item->HandleVellEvent();
    reset.rig.Pump();
    EXPECT_TRUE(reset.rig.network->Requests().empty());
    EXPECT_EQ(reset.Flags(), (std::pair<bool, bool>{true, false}));
    EXPECT_EQ(reset.Warnings(),
              (std::vector<std::string>{"[0000000A:0000000B] Reset not sent: the device cannot be reached."}));
    EXPECT_EQ(reset.item->GetScheduledTransfer(), BaseVellItem::None);
}

// --- selection -----------------------------------------------------------------

struct SelectRig : Testing::ManagerRig<VellSelectFrame>
{
    SelectRig()
        : ManagerRig([](VellExtension::IVellDeviceInstance& device) {
              // Selection item at 4310 under the root; each write is accepted.
              return std::make_shared<VellSelectFrame>("Dev.Selected", SelectedNumber, RootNumber, device);
          })
    {
        Subscribe(SelectedNumber);
        rig.network->SetResponder(Acknowledge(-2));
    }

    bool Selected() const
    {
        bool selected = false;
        EXPECT_EQ(item->GetSetting(selected), OCAModel::OcaStatusCode::OK);
        return selected;
    }
};

TEST(VellSelectFrame, AdoptsTheReportedSelectionAtItsNextRead)
{
    SelectRig select;
    EXPECT_TRUE(select.item->IsInitialized());
    // The reported status is stored and adopted only by the next read, which `Pump` performs.
    select.item->SelectedStatusUpdate(1);
    EXPECT_FALSE(select.Selected()) << "adopted only by the read";
    select.rig.Pump();
    EXPECT_TRUE(select.Selected());
    EXPECT_EQ(select.Events(), 1U);

    // Another frame reported: this one is not selected.
    select.item->SelectedStatusUpdate(0);
    select.rig.Pump();
    EXPECT_FALSE(select.Selected());
    EXPECT_EQ(select.Events(), 2U);
    select.item->SelectedStatusUpdate(0);
    select.rig.Pump();
    EXPECT_EQ(select.Events(), 2U);
    select.item->SelectedStatusUpdate(7);
    select.rig.Pump();
    EXPECT_TRUE(select.Selected());
    EXPECT_TRUE(select.rig.network->Requests().empty()) << "a read sends nothing";
}

TEST(VellSelectFrame, NothingIsAdoptedWhileTransfersAreNotAllowed)
{
    SelectRig select;
    // While transfers are not allowed, the report is kept but not adopted, and no read is
    // scheduled.
    select.rig.device->SetTransferAllowed(false);
    select.item->SelectedStatusUpdate(1);
    select.rig.Pump();
    EXPECT_FALSE(select.Selected());
    EXPECT_EQ(select.item->GetScheduledTransfer(), BaseVellItem::None);

    select.rig.device->SetTransferAllowed(true);
    // Once transfers are allowed, a change notice reads again and adopts the report kept from
    // before.
    select.item->HandleVellEvent();
    select.rig.Pump();
    EXPECT_TRUE(select.Selected());
}

TEST(VellSelectFrame, EverySetWritesTheSelection)
{
    SelectRig select;
    // As with the freeze, every set writes (three requests), while only the two changes raise
    // events.
    select.item->SetSetting(true);
    select.rig.Pump();
    select.item->SetSetting(true);
    select.rig.Pump();
    select.item->SetSetting(false);
    select.rig.Pump();
    EXPECT_EQ(Payloads(select.rig, 115), (PayloadList{{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(select.Events(), 2U);
}

TEST(VellSelectFrame, StoredFormAndRecall)
{
    SelectRig select;
    select.item->SetLabel("front");
    // The stored form holds only "Label" and "Selected".
    EXPECT_EQ(select.item->SerializeItem(), (nlohmann::json{{"Label", "front"}, {"Selected", false}}));

    // Recalling a stored selection sets it, raises one event, and schedules a write that sends 1.
    select.item->DeserializeItem({{"Label", "back"}, {"Selected", true}});
    EXPECT_TRUE(select.Selected());
    EXPECT_EQ(select.Events(), 1U);
    select.rig.Pump();
    EXPECT_EQ(Payloads(select.rig, 115), (PayloadList{{1, 0, 0, 0}}));

    // A stored form without "Selected" leaves the current value; a non-boolean value throws
    // `type_error`.
    select.item->DeserializeItem({{"Label", "back"}});
    EXPECT_TRUE(select.Selected());
    EXPECT_THROW(select.item->DeserializeItem({{"Label", "back"}, {"Selected", 1}}), nlohmann::json::type_error);
}

TEST(VellSelectFrame, EqualsIgnoresTheLabel)
{
    SelectRig a;
    SelectRig b;
    a.item->SetLabel("one");
    b.item->SetLabel("two");
    // Equality ignores the label and compares the selection. An actuator with the same role and
    // number is not equal to the item.
    EXPECT_TRUE(a.item->Equals(*b.item));
    b.item->SetSetting(true);
    EXPECT_FALSE(a.item->Equals(*b.item));
    auto const actuator =
        std::make_shared<VellExtension::VellBooleanActuator>("Dev.Selected", SelectedNumber, RootNumber, *a.rig.device, false);
    EXPECT_FALSE(a.item->Equals(*actuator));
}
} // namespace
