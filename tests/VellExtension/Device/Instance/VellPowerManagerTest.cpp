// The power manager: the state from monitor data and from clients, the 254
// write that waits for a state, and its stored form.

#include <VellExtension/Instance/VellPowerManager.h>

#include "ManagerRig.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using OCAModel::OcaPowerState;
using VellExtension::BaseVellItem;
using VellExtension::VellPowerManager;

struct PowerRig : Testing::ManagerRig<VellPowerManager>
{
    // Answers every 254 with the given ack. The default, -2, is taken as accepted, while 0
    // produces the refusal warning tested below. The subscription lets Events count the manager's
    // notifications.
    explicit PowerRig(std::int32_t ack = -2)
        : ManagerRig([](VellExtension::IVellDeviceInstance& device) {
              return std::make_shared<VellPowerManager>("Dev.PowerManager", device);
          })
    {
        Subscribe(VellPowerManager::ObjectNumber);
        rig.network->SetResponder(Testing::RespondByType(
            {{254, [ack](Request const& r) { return Answer::With(Fakes::FakeVellNetwork::AckTo(r, ack)); }}}));
    }

    OcaPowerState State() const
    {
        // Starts from Off, so a None result can only come from the manager.
        auto state = OcaPowerState::Off;
        EXPECT_EQ(item->GetState(state), OCAModel::OcaStatusCode::OK);
        return state;
    }

    // The byte at 28 of each 254 sent.
    std::vector<int> StandbyWrites() const
    {
        std::vector<int> written;
        for (auto const& request : rig.network->Requests())
        {
            EXPECT_EQ(Testing::RequestType(request), 254);
            EXPECT_EQ(request.bytes.size(), 36U);
            written.push_back(request.bytes.at(28));
            // The state takes only byte 28 of the 36-byte request, and bytes 29 to 31 stay zero.
            for (std::size_t at = 29; at < 32; ++at)
            {
                EXPECT_EQ(request.bytes.at(at), 0);
            }
        }
        return written;
    }
};

TEST(VellPowerManager, HasNoStateAndIsInitializedAtFirst)
{
    PowerRig power;
    EXPECT_EQ(power.State(), OcaPowerState::None);
    EXPECT_TRUE(power.item->IsInitialized());
    EXPECT_TRUE(power.item->SerializeItem().is_null());
    power.rig.Pump();
    EXPECT_TRUE(power.rig.network->Requests().empty());
    EXPECT_EQ(power.item->GetClassID(), (std::vector<std::uint16_t>{1, 3, 5}));
    EXPECT_EQ(power.item->GetObjectNumber(), 5U);
    EXPECT_EQ(power.item->Lock(), OCAModel::OcaStatusCode::NotImplemented);
    EXPECT_THROW(power.item->RemoveChild(nullptr), std::runtime_error);
}

// A set notifies only when the state changes, yet it always writes. Working is sent as 1, and
// Standby, Off and None are all sent as 0. The serialized Powerstate is the set value as an
// unsigned number.
TEST(VellPowerManager, SetStateStoresAndAlwaysWrites)
{
    struct Case
    {
        OcaPowerState held;
        OcaPowerState set;
        std::size_t events;
        int written;
    };
    Case const cases[] = {
        {OcaPowerState::Working, OcaPowerState::Standby, 1, 0},
        {OcaPowerState::Working, OcaPowerState::Working, 0, 1},
        {OcaPowerState::Working, OcaPowerState::Off, 1, 0},
        {OcaPowerState::Standby, OcaPowerState::Working, 1, 1},
        {OcaPowerState::Standby, OcaPowerState::None, 1, 0},
    };
    for (auto const& c : cases)
    {
        // Encodes the held and the set state as a single number, such as 12, to name the case.
        SCOPED_TRACE(static_cast<int>(c.held) * 10 + static_cast<int>(c.set));
        PowerRig power;
        power.item->UpdatePowerStateFromMonitorData(c.held);
        auto const before = power.Events();
        EXPECT_EQ(power.item->SetState(c.set), OCAModel::OcaStatusCode::OK);
        EXPECT_EQ(power.Events() - before, c.events);
        EXPECT_EQ(power.State(), c.set);
        power.rig.Pump();
        EXPECT_EQ(power.StandbyWrites(), (std::vector<int>{c.written}));
        EXPECT_EQ(power.item->SerializeItem(), (nlohmann::json{{"Powerstate", static_cast<unsigned>(c.set)}}));
    }
}

TEST(VellPowerManager, MonitorDataChangeTheStateAndSendNothing)
{
    PowerRig power;
    power.item->UpdatePowerStateFromMonitorData(OcaPowerState::Working);
    // Repeating the same state adds no event, and monitor data never cause a request.
    power.item->UpdatePowerStateFromMonitorData(OcaPowerState::Working);
    EXPECT_EQ(power.Events(), 1U);
    power.item->UpdatePowerStateFromMonitorData(OcaPowerState::Standby);
    EXPECT_EQ(power.Events(), 2U);
    EXPECT_EQ(power.State(), OcaPowerState::Standby);
    power.rig.Pump();
    EXPECT_TRUE(power.rig.network->Requests().empty());
}

TEST(VellPowerManager, ARecalledStateIsNotReadBackAndTheWriteWaitsForMonitorData)
{
    PowerRig power;
    // A recalled state is not shown by GetState, which stays None. No write is sent until monitor
    // data give a state, and until then the transfer stays scheduled.
    power.item->DeserializeItem({{"Powerstate", 2}});
    EXPECT_EQ(power.State(), OcaPowerState::None);
    power.rig.Pump();
    power.rig.Update();
    EXPECT_TRUE(power.rig.network->Requests().empty());
    EXPECT_EQ(power.item->GetScheduledTransfer(), BaseVellItem::ToPhysical);
    EXPECT_EQ(power.Events(), 0U);

    power.item->UpdatePowerStateFromMonitorData(OcaPowerState::Working);
    EXPECT_EQ(power.Events(), 1U);
    // Monitor data ask for no update; the device's next one sends.
    power.rig.Update();
    power.rig.Pump();
    // The delayed write carries 1, and the schedule is cleared afterwards.
    EXPECT_EQ(power.StandbyWrites(), (std::vector<int>{1}));
    EXPECT_EQ(power.item->GetScheduledTransfer(), BaseVellItem::None);
}

TEST(VellPowerManager, ARefusedWriteKeepsTheStateAndReadsNothing)
{
    // With an ack of 0, the write is refused. The state keeps the value set, a warning names the
    // two frame words and the message type, and nothing stays scheduled.
    PowerRig power(0);
    power.item->SetState(OcaPowerState::Standby);
    power.rig.Pump();
    EXPECT_EQ(power.StandbyWrites(), (std::vector<int>{0}));
    EXPECT_EQ(power.State(), OcaPowerState::Standby);
    EXPECT_EQ(power.Warnings(), (std::vector<std::string>{"[0000000A:0000000B] Warning, Message Type 254 Ack: 0"}));
    EXPECT_EQ(power.item->GetScheduledTransfer(), BaseVellItem::None);
}
} // namespace
