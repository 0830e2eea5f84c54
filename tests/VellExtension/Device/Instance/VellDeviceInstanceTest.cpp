#include <VellExtension/Instance/VellDeviceInstance.h>

#include "InstanceRig.h"
#include "StandInDeviceItems.h"

#include <VellExtension/Core/VellManager.h>
#include <VellExtension/Instance/VellNeskDataImporter.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/IVellSelectedStatusListener.h>
#include <VellExtension/Items/VellBlock.h>

#include <Common/ExtensionException.h>
#include <Fakes/DeviceLayer.h>
#include <Fakes/RecordingHost.h>
#include <Fakes/VellDeviceInstance.h>
#include <Fakes/VellNetwork.h>
#include <Fakes/VellServices.h>
#include <Testing/LogCapture.h>
#include <Testing/Unowned.h>
#include <Vell/BroadcastRecords.h>
#include <Vell/ManualClock.h>

#include <boost/endian/conversion.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Fakes::FakeVellNetwork;
using InstanceState = Common::DeviceInstanceState;
using VellExtension::VellDeviceInstance;

// Frame ID of the rig's device. In decimal, 0xA × 2^32 + 0xB = 42949672960 + 11 = 42949672971, the
// identification string expected from it below.
constexpr std::uint64_t InstanceFrameID = 0x0000000A0000000B;
// The high and low 32-bit halves of InstanceFrameID in hex, as the instance prefixes its log
// lines.
constexpr char const* InstancePrefix = "[0000000A:0000000B] ";

// The instance on the shared rig (InstanceRig.h): a real manager with fake
// networks on a manual clock, the server's device layer as host.
class VellDeviceInstanceTest : public ::testing::Test, public Testing::InstanceRig
{
};

// ---- identity and capabilities -------------------------------------------

TEST_F(VellDeviceInstanceTest, NewInstanceHasAVirtualIdentificationAndTheFrameInTheDeviceManager)
{
    // A second instance made with no frame gets a VIRTUAL_ identification of its own and frame ID
    // 0, unlike the rig's device whose frame was set.
    Testing::StandInInstance other{manager};
    auto const id = other.instance->GetUniqueIdentificationString();
    EXPECT_EQ(id.rfind("VIRTUAL_", 0), 0u) << id;
    EXPECT_NE(id, device.instance->GetUniqueIdentificationString());
    EXPECT_EQ(other.instance->GetFrameID(), 0u);
    EXPECT_EQ(device.deviceManager->GetFrameID(), InstanceFrameID);
    // The frame-based identification is the frame ID in decimal: 0x0000000A0000000B gives
    // 42949672971.
    EXPECT_EQ(VellDeviceInstance::GenerateUniqueIdentificationStringFromFrameID(InstanceFrameID), "42949672971");
}

TEST(VellDeviceInstanceIdentification, IdentificationsMadeOnTwoThreadsDiffer)
{
    // Two threads each make 200 identifications at the same time, so any shared counter is hit
    // from both threads.
    constexpr int PerThread = 200;
    std::vector<std::string> first;
    std::vector<std::string> second;
    auto make = [](std::vector<std::string>& ids) {
        for (int i = 0; i < PerThread; ++i)
        {
            ids.push_back(VellDeviceInstance::GenerateUniqueIdentificationString());
        }
    };
    std::thread a(make, std::ref(first));
    std::thread b(make, std::ref(second));
    a.join();
    b.join();
    // The counter part alone must differ: the tick count may repeat.
    std::set<std::string> counters;
    for (auto const* ids : {&first, &second})
    {
        for (auto const& id : *ids)
        {
            // Keeps everything before the last '_', dropping the tick count, which two quick calls
            // may share.
            counters.insert(id.substr(0, id.rfind('_')));
        }
    }
    // 2 × 200 = 400 distinct counter parts are required; a single repeated counter would leave
    // 399.
    EXPECT_EQ(counters.size(), 2u * PerThread);
}

TEST(VellDeviceInstanceCapabilities, ProductTypes0To30)
{
    // QRM and Ohmwatch are expected for product types 19 to 29, and bridge mode for 4, 6, 9 and 19
    // to 24. Every other type from 0 to 30 supports none of them.
    std::set<int> const qrm{19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    std::set<int> const bridge{4, 6, 9, 19, 20, 21, 22, 23, 24};
    Fakes::FakeVellServices services;
    for (int product = 0; product <= 30; ++product)
    {
        SCOPED_TRACE(product);
        // Built straight from services and a product type, with no owner or frame, so the answers
        // come from the product type alone.
        VellDeviceInstance instance(Testing::Unowned(services), product);
        EXPECT_EQ(instance.SupportsQRM(), qrm.count(product) == 1);
        EXPECT_EQ(instance.SupportsOhmwatch(), qrm.count(product) == 1);
        EXPECT_EQ(instance.SupportsBridgeMode(), bridge.count(product) == 1);
    }
    // A negative product type is outside the table and gives no bridge mode.
    EXPECT_FALSE(VellDeviceInstance(Testing::Unowned(services), -1).SupportsBridgeMode());
}

TEST_F(VellDeviceInstanceTest, RootBlockRefusesAParent)
{
    try
    {
        // The root block refuses a parent with a logic_error carrying exactly this message, and
        // another block refuses it as a child.
        device.rootBlock->SetParentID(1);
        FAIL() << "no exception";
    }
    catch (std::logic_error const& error)
    {
        EXPECT_STREQ(error.what(), "Root block shall not have a parent!");
    }
    auto block = std::make_shared<VellExtension::VellBlock>("Dev.Other", 4200, 100, *device.instance);
    EXPECT_THROW(block->AddChild(device.rootBlock), std::logic_error);
}

// ---- state decision -------------------------------------------------------

struct StateCase
{
    // Used as the gtest name suffix for the case.
    char const* name;
    // Runs on the fixture before the pump and the update, to set up the condition under test.
    std::function<void(VellDeviceInstanceTest&)> arrange;
    InstanceState expected;
};

class VellDeviceInstanceStateTest : public VellDeviceInstanceTest,
                                    public ::testing::WithParamInterface<StateCase>
{
};

// Three transfer failures of the test item's object number make the alive handler declare the
// device dead. The Dead case and the statistics test rely on this.
void MakeDead(Testing::StandInInstance& device)
{
    for (int i = 0; i < 3; ++i)
    {
        device.instance->VellItemTransferFailed(Testing::TestObjectNumber);
    }
}

// Maps a state to the word used in the "Update device state" log line. "?" is returned only for a
// value outside the five listed.
char const* Name(InstanceState state)
{
    switch (state)
    {
    case InstanceState::Initializing:
        return "Initializing";
    case InstanceState::Online:
        return "Online";
    case InstanceState::Offline:
        return "Offline";
    case InstanceState::Virtual:
        return "Virtual";
    case InstanceState::Error:
        return "Error";
    }
    return "?";
}

TEST_P(VellDeviceInstanceStateTest, DecidesAndLogsEachChangeOnce)
{
    // The case arranges its condition first. Pump then lets the fake network answer pending reads,
    // and one Update decides the state from the result.
    GetParam().arrange(*this);

    Pump();
    device.instance->Update();

    EXPECT_EQ(device.instance->GetState(), GetParam().expected);
    // A new instance starts in Initializing, so every decided change is logged as a move from it.
    auto const line = std::string(InstancePrefix) + "Update device state = " + Name(GetParam().expected) +
                      ", was = Initializing";
    // A Virtual device has frame ID 0, so its line carries the zero-frame prefix instead of
    // InstancePrefix.
    auto const frameLine = GetParam().expected == InstanceState::Virtual
                               ? "[00000000:00000000] Update device state = Virtual, was = Initializing"
                               : line;
    // Initializing is no change, so no line is logged for it. "Communication resumed." appears
    // only on the way to Online.
    EXPECT_EQ(log.Count(frameLine), GetParam().expected == InstanceState::Initializing ? 0 : 1);
    EXPECT_EQ(log.CountPrefix(std::string(InstancePrefix) + "Communication resumed."),
              GetParam().expected == InstanceState::Online ? 1 : 0);
}

// The lambda at the end names each instantiation after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, VellDeviceInstanceStateTest,
    ::testing::Values(
        StateCase{"FrameZero", [](VellDeviceInstanceTest& t) { t.device.instance->SetFrameID(0); }, InstanceState::Virtual},
        StateCase{"Dead", [](VellDeviceInstanceTest& t) { MakeDead(t.device); }, InstanceState::Error},
        StateCase{"Revival",
                  [](VellDeviceInstanceTest& t) {
                      // The device is killed first. The second call, 15001 ms after the first on
                      // the manual clock, reports that the device is being revived.
                      MakeDead(t.device);
                      t.device.instance->UpdateCommunicationAndIsRevivingDevice();
                      t.clock.Advance(std::chrono::milliseconds(15001));
                      ASSERT_TRUE(t.device.instance->UpdateCommunicationAndIsRevivingDevice());
                      // Reviving transfers, but stays Error until the items answer.
                      t.network->SetResponder([](FakeVellNetwork::Request const&) {
                          return FakeVellNetwork::Answer::Of(FakeVellNetwork::Answer::Kind::Never);
                      });
                  },
                  InstanceState::Error},
        StateCase{"NoNetwork", [](VellDeviceInstanceTest& t) { t.manager.UnsetNetwork(); }, InstanceState::Offline},
        StateCase{"UnknownFrame", [](VellDeviceInstanceTest& t) { t.network->RemoveFrame(InstanceFrameID); }, InstanceState::Offline},
        // A device that died before its frame went is gone with the frame,
        // not held in Error; in safe mode its frame is still there.
        StateCase{"DeadAndFrameLost",
                  [](VellDeviceInstanceTest& t) {
                      MakeDead(t.device);
                      // The frame is removed after the device died. The result is Offline rather
                      // than Error, so a lost frame outranks a dead device.
                      t.network->RemoveFrame(InstanceFrameID);
                  },
                  InstanceState::Offline},
        StateCase{"DeadWithoutNetwork",
                  [](VellDeviceInstanceTest& t) {
                      MakeDead(t.device);
                      // The same with the manager's network unset: Offline wins over a dead
                      // device.
                      t.manager.UnsetNetwork();
                  },
                  InstanceState::Offline},
        StateCase{"DeadInSafeMode",
                  [](VellDeviceInstanceTest& t) {
                      MakeDead(t.device);
                      // Frame(3) is the same frame as in the SafeMode case. A dead device in safe
                      // mode stays Error, while safe mode alone gives Offline.
                      t.network->SetFrame(VellDeviceInstanceTest::Frame(3));
                  },
                  InstanceState::Error},
        StateCase{"SafeMode", [](VellDeviceInstanceTest& t) { t.network->SetFrame(VellDeviceInstanceTest::Frame(3)); },
                  InstanceState::Offline},
        StateCase{"IncompatibleFirmware",
                  [](VellDeviceInstanceTest& t) { t.device.firmwareManager->verdict = VellDeviceInstance::Incompatible; },
                  InstanceState::Error},
        StateCase{"UninitializedItem",
                  [](VellDeviceInstanceTest& t) {
                      // Every read goes unanswered, so the test item stays uninitialized and the
                      // device is held in Initializing.
                      t.network->SetResponder([](FakeVellNetwork::Request const&) {
                          return FakeVellNetwork::Answer::Of(FakeVellNetwork::Answer::Kind::Never);
                      });
                  },
                  InstanceState::Initializing},
        StateCase{"AllInitialized", [](VellDeviceInstanceTest&) {}, InstanceState::Online}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(VellDeviceInstanceTest, HeldNotReadyNamesTheRootItemAndTheItem)
{
    // With no read answered, one update logs the root item that holds the device back and the
    // uninitialized item beneath it. Each name is followed by its object number in parentheses.
    network->SetResponder([](FakeVellNetwork::Request const&) {
        return FakeVellNetwork::Answer::Of(FakeVellNetwork::Answer::Kind::Never);
    });

    device.instance->Update();

    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "held not ready because of item 'Dev.Root (100)'"), 1);
    EXPECT_EQ(log.Count("Item 'Test.Item (4097)' is not initialized"), 1);
    EXPECT_EQ(device.instance->GetState(), InstanceState::Initializing);
}

TEST_F(VellDeviceInstanceTest, LeavesOfflineStraightToOnlineWithoutTheInitializedCheck)
{
    // The device first reaches Online. A frame built from 1 then makes the next Update go Offline.
    Pump();
    ASSERT_EQ(device.instance->GetState(), InstanceState::Online);
    network->SetFrame(Frame(1));
    device.instance->Update();
    ASSERT_EQ(device.instance->GetState(), InstanceState::Offline);
    // With the default frame back and the item unread and unanswered, the update still gives
    // Online. The check that kept the UninitializedItem case in Initializing is skipped when
    // leaving Offline.
    network->SetFrame(Frame());
    device.item->ScheduleTransferFromPhysical();
    // Marks the scheduled read as NotInitialized, the condition the initialized check would hold
    // back on.
    device.item->SetScheduledTransfer(VellExtension::BaseVellItem::NotInitialized);
    network->SetResponder([](FakeVellNetwork::Request const&) {
        return FakeVellNetwork::Answer::Of(FakeVellNetwork::Answer::Kind::Never);
    });

    device.instance->Update();

    EXPECT_EQ(device.instance->GetState(), InstanceState::Online);
    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "Update device state = Online, was = Offline"), 1);
}

// ---- update ---------------------------------------------------------------

TEST_F(VellDeviceInstanceTest, ChecksFirmwareOnceAndUpdatesTheItemsInOrder)
{
    // After the pump, one update makes exactly one firmware check and sets Compatible. The
    // temperature item has been updated at least twice, and the test item holds the read value
    // 1.5.
    Pump();
    device.instance->Update();

    EXPECT_EQ(device.firmwareManager->checks, 1);
    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "Checking firmware compatibility."), 1);
    EXPECT_EQ(device.instance->GetFirmwareCompatibility(), VellDeviceInstance::Compatible);
    EXPECT_GE(device.temperature->updates, 2);
    EXPECT_EQ(device.item->values.at(0), 1.5f);
}

TEST_F(VellDeviceInstanceTest, IncompatibleFirmwareNamesTheDeviceAndUpdatesNoItemNowOrLater)
{
    // The Incompatible verdict holds for the second update too: one log line, no request sent, no
    // item updated and transfers barred. A device with no name gets "--".
    device.firmwareManager->verdict = VellDeviceInstance::Incompatible;

    device.instance->Update();
    device.instance->Update();

    std::string name;
    device.deviceManager->GetDeviceName(name);
    EXPECT_EQ(name, "--");
    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "Incompatible Firmware!"), 1);
    EXPECT_EQ(device.temperature->updates, 0);
    EXPECT_TRUE(network->Requests().empty());
    EXPECT_FALSE(device.instance->IsVellNetworkTransferAllowed());
}

TEST_F(VellDeviceInstanceTest, IncompatibleFirmwareKeepsANameThatIsHeld)
{
    // A name set beforehand is kept when the firmware is found incompatible; only a device with no
    // name gets "--".
    device.deviceManager->SetDeviceName("Stage left");
    device.firmwareManager->verdict = VellDeviceInstance::Incompatible;

    device.instance->Update();

    std::string name;
    device.deviceManager->GetDeviceName(name);
    EXPECT_EQ(name, "Stage left");
}

TEST_F(VellDeviceInstanceTest, NetworkErrorOfAnItemIsLoggedAndCountedForTheFirmwareManager)
{
    device.firmwareManager->failure = "no reply";

    device.instance->Update();

    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "Vell Network Error: 'no reply'."), 1);
    ASSERT_EQ(device.instance->GetAliveHandler().GetFailures().size(), 1u);
    EXPECT_EQ(device.instance->GetAliveHandler().GetFailures()[0].objectNumber,
              VellExtension::VellFirmwareManager::ObjectNumber);
    EXPECT_EQ(device.temperature->updates, 0);
    EXPECT_EQ(device.instance->GetState(), InstanceState::Initializing);
}

TEST_F(VellDeviceInstanceTest, AnUpdateThatGetsThroughClearsTheEscapedNetworkErrors)
{
    Pump();
    ASSERT_EQ(device.instance->GetState(), InstanceState::Online);
    log.Clear();
    // The item's next read fails out of the update twice, as a blocking
    // request without reply does, then answers.
    int unanswered = 2;
    // Post-decrement makes the read throw while unanswered is 2 and then 1. The third call clears
    // the item's transfer and succeeds.
    device.item->fromPhysical = [&unanswered](Testing::TestItem& item) {
        if (unanswered-- > 0)
        {
            throw VellExtension::VellNetworkErrorException("no reply");
        }
        item.ClearScheduledTransfer();
        return true;
    };
    device.item->ScheduleTransferFromPhysical();
    auto const& handler = device.instance->GetAliveHandler();
    device.instance->Update();
    device.instance->Update();
    // Both escaped errors count against the firmware manager's object number, and two of them make
    // the handler Unstable.
    ASSERT_TRUE(handler.IsFailing(VellExtension::VellFirmwareManager::ObjectNumber));
    EXPECT_EQ(handler.GetOperationState(), VellExtension::VellDeviceAliveHandler::Unstable);

    // The third update gets through: the failure is cleared, the handler is Normal again,
    // "Communication resumed." is logged once and the device stays Online.
    device.instance->Update();
    EXPECT_FALSE(handler.IsFailing(VellExtension::VellFirmwareManager::ObjectNumber));
    EXPECT_EQ(handler.GetOperationState(), VellExtension::VellDeviceAliveHandler::Normal);
    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "Communication resumed."), 1);
    EXPECT_EQ(device.instance->GetState(), InstanceState::Online);
}

TEST_F(VellDeviceInstanceTest, ScheduleReadOfAllItemsReadsEveryRootItemsTreeWithOneInvalidation)
{
    Pump();
    // All seven items of the rig's tree, with the root block's children included. After the pump
    // none of them has a transfer scheduled.
    std::vector<std::shared_ptr<VellExtension::BaseVellItem>> const items{
        device.firmwareManager, device.deviceManager, device.powerManager, device.subscriptionManager,
        device.rootBlock,       device.label,         device.item};
    for (auto const& item : items)
    {
        ASSERT_EQ(item->GetScheduledTransfer(), VellExtension::BaseVellItem::None) << item->GetID();
    }
    auto const before = Invalidations();

    // Every item, root items and block children alike, is set to FromPhysical under one guard, so
    // the host sees a single invalidation.
    device.instance->ScheduleReadOfAllItems();

    EXPECT_EQ(Invalidations(), before + 1);
    for (auto const& item : items)
    {
        EXPECT_EQ(item->GetScheduledTransfer(), VellExtension::BaseVellItem::FromPhysical) << item->GetID();
    }
}

TEST_F(VellDeviceInstanceTest, NetworkErrorAfterTransfersEndedIsOnlyADebugLine)
{
    // A check that loses the frame, then fails, as a frame lost mid-update.
    class Vanishing : public Testing::StandInFirmwareManager
    {
    public:
        Vanishing(VellExtension::IVellDeviceInstance& device, std::shared_ptr<FakeVellNetwork> network)
            : StandInFirmwareManager(device), network_(std::move(network))
        {
        }
        // The frame is removed before the throw, so the instance's transfers have already ended
        // when the error reaches it.
        void FetchComponentVersions() override
        {
            network_->RemoveFrame(InstanceFrameID);
            throw VellExtension::VellNetworkErrorException("frame gone");
        }

    private:
        std::shared_ptr<FakeVellNetwork> network_;
    };
    device.instance->SetFirmwareManager(std::make_shared<Vanishing>(*device.instance, network));

    device.instance->Update();

    // The error is logged only as a line tagged [Unavailable]. No failure reaches the alive
    // handler, and the update ends Offline for the missing frame.
    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "Vell Network Error [Unavailable]: 'frame gone'."), 1);
    EXPECT_TRUE(device.instance->GetAliveHandler().GetFailures().empty());
    EXPECT_EQ(device.instance->GetState(), InstanceState::Offline);
}

TEST_F(VellDeviceInstanceTest, WarnsOnceAnUpdateWithoutATemperatureItem)
{
    // Built with false, so this instance has no temperature item, as the expected warning shows.
    // Its frame is set by hand so that it can update.
    Testing::StandInInstance bare{manager, false};
    bare.instance->SetFrameID(InstanceFrameID);

    bare.instance->Update();

    EXPECT_EQ(log.Count("Updating device without a temperature data item, temperature readings are likely "
                        "incorrect."),
              1);
}

TEST_F(VellDeviceInstanceTest, OtherExceptionsLeaveUpdateAfterTheGuardHasEnded)
{
    class Broken : public Testing::StandInFirmwareManager
    {
    public:
        using StandInFirmwareManager::StandInFirmwareManager;
        // The invalidation comes during the update, where the guard defers it. The throw is not a
        // network error.
        void FetchComponentVersions() override
        {
            GetParentDevice().InvalidateItem(*this);
            throw std::runtime_error("broken");
        }
    };
    device.instance->SetFirmwareManager(std::make_shared<Broken>(*device.instance));
    auto const before = Invalidations();

    // The runtime_error leaves Update, but the deferred invalidation is still flushed once as the
    // guard ends.
    EXPECT_THROW(device.instance->Update(), std::runtime_error);

    EXPECT_EQ(Invalidations(), before + 1);
    // Direct again afterwards.
    device.instance->InvalidateItem(*device.item);
    // The guard is gone, so the next request goes straight to the host.
    EXPECT_EQ(Invalidations(), before + 2);
}

TEST_F(VellDeviceInstanceTest, UpdateOfAnInstanceWithoutOwnerRaisesBadWeakPtr)
{
    // This instance is made on the stack and no shared_ptr owns it. Update and Recall therefore
    // throw bad_weak_ptr.
    VellDeviceInstance loose(managerOwner, 20);
    EXPECT_THROW(loose.Update(), std::bad_weak_ptr);
    EXPECT_THROW(loose.Recall({}), std::bad_weak_ptr);
}

// ---- deferred invalidation ------------------------------------------------

TEST_F(VellDeviceInstanceTest, TwoItemsInvalidatingDuringOneUpdateGiveOneHostInvalidation)
{
    Pump();
    auto const before = Invalidations();
    // Outside an update these two calls together give exactly one host invalidation, as the
    // assertion below checks.
    device.label->ScheduleTransferToPhysical();
    device.item->ClearScheduledTransfer();
    auto const afterScheduling = Invalidations();
    ASSERT_EQ(afterScheduling, before + 1) << "outside an update each request is direct";

    class Twice : public Testing::TestItem
    {
    public:
        using TestItem::TestItem;
        void Update() override
        {
            // Both requests are made inside Update, so the guard defers them.
            GetParentDevice().InvalidateItem(*this);
            GetParentDevice().InvalidateItem(*this);
        }
    };
    device.rootBlock->AddChild(std::make_shared<Twice>(*device.instance, 4200));
    device.instance->Update();

    // The update ends with a single host invalidation and a single log line for the deferred
    // requests.
    EXPECT_EQ(Invalidations(), afterScheduling + 1);
    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "InvalidateDeviceInstance called due to deferred invalidations."), 1);
}

TEST_F(VellDeviceInstanceTest, InvalidateInsideAnUpdateFlushesEarly)
{
    Pump();
    class Flushing : public Testing::TestItem
    {
    public:
        using TestItem::TestItem;
        void Update() override
        {
            GetParentDevice().InvalidateItem(*this); // deferred
            GetParentDevice().Invalidate();          // a nested guard: flushes at its end
            GetParentDevice().InvalidateItem(*this); // direct now
        }
    };
    auto const flushing = std::make_shared<Flushing>(*device.instance, 4200);
    // Object number 4200 is not used by any other item in the rig's tree, so the new child has a
    // number of its own.
    device.rootBlock->AddChild(flushing);
    auto const before = Invalidations();

    device.instance->Update();

    // The nested Invalidate's own requests and the first one: one flush; the
    // last request: direct; the update's end: nothing pending.
    EXPECT_EQ(Invalidations(), before + 2);
    // Only the request made after the nested guard ended goes direct.
    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "InvalidateItem DIRECT."), 1);
}

TEST_F(VellDeviceInstanceTest, AGuardOfAGoneInstanceDoesNothing)
{
    std::weak_ptr<VellDeviceInstance> gone;
    {
        // The instance dies when this block ends, which leaves the weak pointer expired.
        Testing::StandInInstance temporary{manager};
        gone = temporary.instance;
    }
    // Making and ending a guard on an expired instance does not throw.
    EXPECT_NO_THROW(VellDeviceInstance::DeferredInvalidateDeviceInstance{gone});
}

TEST_F(VellDeviceInstanceTest, SetMutableInvalidatesOnlyWhenBecomingMutable)
{
    auto const before = Invalidations();
    // The new instance is already mutable, so setting true gives no invalidation. Going false
    // gives none either and is logged once. Only the change from false back to true invalidates.
    device.instance->SetMutable(true);
    EXPECT_EQ(Invalidations(), before);
    device.instance->SetMutable(false);
    EXPECT_FALSE(device.instance->IsMutable());
    EXPECT_EQ(Invalidations(), before);
    device.instance->SetMutable(true);
    EXPECT_EQ(Invalidations(), before + 1);
    EXPECT_EQ(log.Count(std::string(InstancePrefix) + "SetMutable = false."), 1);
}

// ---- broadcast data -------------------------------------------------------

std::shared_ptr<MSG_BroadcastJorvaStatusData> Monitor(std::uint16_t deviceStatus, std::uint8_t marker = 0)
{
    // A zeroed status record. Bytes 0-1 hold deviceStatus little-endian and byte 59 holds the
    // marker, so two records with equal status can still differ.
    auto message = std::make_shared<MSG_BroadcastJorvaStatusData>();
    std::memset(message->body, 0, sizeof message->body);
    boost::endian::store_little_u16(message->body, deviceStatus);
    message->body[59] = marker;
    return message;
}

// Reads the power manager's current state through its out-parameter getter.
OCAModel::OcaPowerState PowerOf(Testing::StandInPowerManager const& manager)
{
    OCAModel::OcaPowerState state{};
    manager.GetState(state);
    return state;
}

TEST_F(VellDeviceInstanceTest, MonitorDataIsSkippedUntilTheFirmwareIsCompatible)
{
    auto const listener = std::make_shared<Testing::RecordingMonitorListener>();
    device.instance->AddMonitorDataListener(listener);
    struct Case
    {
        int compatibility;
        char const* line;
    };
    // Monitor data is skipped while the firmware is unchecked or incompatible, and each case logs
    // its own line. For the value 7 the data is skipped too, with no line.
    for (auto const& c : {Case{VellDeviceInstance::Unchecked, "Skipping SetMonitorData firmware version not checked!"},
                          Case{VellDeviceInstance::Incompatible, "Skipping SetMonitorData firmware is incompatible!"},
                          Case{7, nullptr}})
    {
        SCOPED_TRACE(c.compatibility);
        log.Clear();
        device.instance->SetFirmwareCompatibility(static_cast<VellDeviceInstance::FirmwareCompatibility>(c.compatibility));
        device.instance->SetMonitorData(Monitor(1));
        EXPECT_TRUE(listener->received.empty());
        EXPECT_EQ(log.Count(std::string(InstancePrefix) + (c.line ? c.line : "")), c.line ? 1 : 0);
    }
}

TEST_F(VellDeviceInstanceTest, MonitorDataSetsThePowerStateAndReachesListeners)
{
    device.instance->SetFirmwareCompatibility(VellDeviceInstance::Compatible);
    auto const listener = std::make_shared<Testing::RecordingMonitorListener>();
    device.instance->AddMonitorDataListener(listener);
    // A listener that dies right after registration is passed over without error.
    auto expired = std::make_shared<Testing::RecordingMonitorListener>();
    device.instance->AddMonitorDataListener(expired);
    expired.reset();

    // Status 1 sets Working and reaches the live listener once.
    device.instance->SetMonitorData(Monitor(1, 9));
    EXPECT_EQ(PowerOf(*device.powerManager), OCAModel::OcaPowerState::Working);
    ASSERT_EQ(listener->received.size(), 1u);
    EXPECT_EQ(listener->received[0].deviceStatus, 1);

    // Identical data: nobody is called.
    device.instance->SetMonitorData(Monitor(1, 9));
    EXPECT_EQ(listener->received.size(), 1u);

    // Status 0 sets Standby, and the changed record reaches the listener a second time.
    device.instance->SetMonitorData(Monitor(0, 9));
    EXPECT_EQ(PowerOf(*device.powerManager), OCAModel::OcaPowerState::Standby);
    EXPECT_EQ(listener->received.size(), 2u);
}

// An amplifier in standby at its first broadcast changes no bit: its first
// record still gives the state, and a recalled project then sends the one
// standby write that the first state brings, no more.
TEST_F(VellDeviceInstanceTest, TheFirstMonitorDataGiveTheStateOfAnAmplifierInStandby)
{
    // Standby writes of request type 254 are acked with -2. Every other request gets a value reply
    // of 1.5.
    constexpr std::uint16_t SetStandby = 254;
    network->SetResponder([](FakeVellNetwork::Request const& request) {
        if (Testing::TypeOf(request) == SetStandby)
        {
            return FakeVellNetwork::Answer::With(FakeVellNetwork::AckTo(request, -2));
        }
        return FakeVellNetwork::Answer::With(Testing::ValueReplyTo(request, 2, 1.5f));
    });
    device.instance->SetFirmwareCompatibility(VellDeviceInstance::Compatible);
    auto const listener = std::make_shared<Testing::RecordingMonitorListener>();
    device.instance->AddMonitorDataListener(listener);
    // A stored power state is given to the power manager. After the pump the device has no state
    // yet and has sent no standby write.
    device.powerManager->DeserializeItem(nlohmann::json{{"Powerstate", 2}});
    Pump();
    ASSERT_EQ(PowerOf(*device.powerManager), OCAModel::OcaPowerState::None);
    ASSERT_TRUE(Testing::RequestsOfType(*network, SetStandby).empty());

    // Three identical all-zero records, each followed by a pump, give the state once and lead to
    // one write.
    for (int i = 0; i < 3; ++i)
    {
        device.instance->SetMonitorData(Monitor(0));
        Pump();
    }

    EXPECT_EQ(PowerOf(*device.powerManager), OCAModel::OcaPowerState::Standby);
    // The all-zero record is no news to the listeners.
    EXPECT_TRUE(listener->received.empty());
    auto const writes = Testing::RequestsOfType(*network, SetStandby);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes.at(28), 0);

    // A record with status 1 moves the state to Working and is the first record that reaches the
    // listener.
    device.instance->SetMonitorData(Monitor(1));
    EXPECT_EQ(PowerOf(*device.powerManager), OCAModel::OcaPowerState::Working);
    EXPECT_EQ(listener->received.size(), 1u);
}

TEST_F(VellDeviceInstanceTest, MonitorDataReplacesAHeldOffState)
{
    device.instance->SetFirmwareCompatibility(VellDeviceInstance::Compatible);
    // Status 0 comes first. The power manager is then forced to Off, which becomes the held state.
    device.instance->SetMonitorData(Monitor(0, 1));
    device.powerManager->UpdatePowerStateFromMonitorData(OCAModel::OcaPowerState::Off);

    // Bit 0 unchanged, but the held state is 3.
    device.instance->SetMonitorData(Monitor(0, 2));

    // The next record replaces the held Off with Standby.
    EXPECT_EQ(PowerOf(*device.powerManager), OCAModel::OcaPowerState::Standby);
}

TEST_F(VellDeviceInstanceTest, MonitorDataWithoutAUsablePowerManagerFails)
{
    // Each call must throw a runtime_error with exactly this message. ADD_FAILURE records a
    // missing throw without leaving the lambda.
    auto expectInvalid = [](VellDeviceInstance& instance, std::uint8_t marker) {
        try
        {
            instance.SetMonitorData(Monitor(1, marker));
            ADD_FAILURE() << "no exception";
        }
        catch (std::runtime_error const& error)
        {
            EXPECT_STREQ(error.what(), "Invalid extension device for Vell monitor data");
        }
    };
    device.instance->SetFirmwareCompatibility(VellDeviceInstance::Compatible);
    // A power manager whose state query reports NotImplemented is refused just like a missing one.
    device.powerManager->stateStatus = OCAModel::OcaStatusCode::NotImplemented;
    expectInvalid(*device.instance, 1);

    Testing::StandInInstance without{manager};
    without.instance->SetPowerManager(nullptr);
    without.instance->SetFirmwareCompatibility(VellDeviceInstance::Compatible);
    expectInvalid(*without.instance, 2);
}

std::shared_ptr<MSG_BroadcastTopLevel> TopLevel(std::int16_t moduleIndex)
{
    auto message = std::make_shared<MSG_BroadcastTopLevel>();
    std::memset(message->body, 0, sizeof message->body);
    // Bytes 0-1 of the body hold the module index as signed 16-bit little-endian.
    boost::endian::store_little_s16(message->body, moduleIndex);
    // Every float slot holds its own message offset, so a wrong offset shows.
    for (std::size_t offset = 40; offset + 4 <= 152; offset += 4)
    {
        float const value = static_cast<float>(offset);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        boost::endian::store_little_u32(message->body + (offset - 28), bits);
    }
    return message;
}

TEST_F(VellDeviceInstanceTest, TopLevelDataFeedsTheMatchingMetersAtTheirOffsets)
{
    using Meter = Testing::StandInMeter;
    std::vector<std::shared_ptr<Meter>> meters;
    // Meters on module 3 for points 0 to 8 and kinds 0 and 1 take object numbers 5000 + 2 × point
    // + kind. Point 3 kind 1, for example, is 5007.
    for (std::uint32_t point = 0; point <= 8; ++point)
    {
        for (std::uint32_t kind : {0u, 1u})
        {
            meters.push_back(std::make_shared<Meter>("Mod.A.Meter", 5000 + point * 2 + kind, 100, *device.instance,
                                                     Meter::VellMeterID{3, point, kind}));
        }
    }
    // A meter on module 4 and an expired meter on module 3 make sure only live meters of the
    // matching module are fed.
    auto other = std::make_shared<Meter>("Mod.B.Meter", 6000, 100, *device.instance, Meter::VellMeterID{4, 0, 1});
    auto gone = std::make_shared<Meter>("Mod.A.Gone", 6001, 100, *device.instance, Meter::VellMeterID{3, 0, 1});
    for (auto const& meter : meters)
    {
        device.instance->AddTopLevelMeter(meter);
    }
    device.instance->AddTopLevelMeter(other);
    device.instance->AddTopLevelMeter(gone);
    gone.reset();

    device.instance->SetTopLevelData(TopLevel(3));

    for (auto const& meter : meters)
    {
        auto const id = meter->GetMeterID();
        SCOPED_TRACE(testing::Message() << "point " << id.point << " kind " << id.kind);
        // Points 1 and those above 7 receive nothing.
        if (id.point == 1 || id.point > 7)
        {
            EXPECT_TRUE(meter->values.empty());
            continue;
        }
        ASSERT_EQ(meter->values.size(), 1u);
        // Fed point p starts at offset 40 + 12p. Kind 1 reads the float there and kind 0 the one 4
        // bytes on, so point 2 gives 64 and 68.
        EXPECT_EQ(meter->values[0], static_cast<float>(40 + 12 * id.point + (id.kind == 1 ? 0 : 4)));
    }
    // The module 4 meter is untouched, and the expired meter is skipped without error.
    EXPECT_TRUE(other->values.empty());
}

TEST_F(VellDeviceInstanceTest, TopLevelModuleIndexIsComparedAsASigned16BitValue)
{
    using Meter = Testing::StandInMeter;
    auto meter = std::make_shared<Meter>("Mod.A.Meter", 5000, 100, *device.instance, Meter::VellMeterID{255, 0, 1});
    device.instance->AddTopLevelMeter(meter);

    // -1 and 0x01FF share the low byte 0xFF with 255 but differ as 16-bit values. Only the third
    // record, with 255, feeds the meter.
    device.instance->SetTopLevelData(TopLevel(-1));
    device.instance->SetTopLevelData(TopLevel(0x0100 + 255));
    EXPECT_TRUE(meter->values.empty());
    device.instance->SetTopLevelData(TopLevel(255));
    EXPECT_EQ(meter->values.size(), 1u);
}

class RecordingSelection final : public VellExtension::IVellSelectedStatusListener
{
public:
    void SelectedStatusUpdate(std::uint32_t status) override { received.push_back(status); }
    std::vector<std::uint32_t> received;
};

TEST_F(VellDeviceInstanceTest, SelectedStatusReachesTheListenerOnlyWithAFrameAndANetwork)
{
    auto const listener = std::make_shared<RecordingSelection>();
    device.instance->SetSelectedStatusListener(listener);
    // The rig's device has both a frame and a network, so status 2 reaches the listener.
    device.instance->SetSelectedStatus(2);
    EXPECT_EQ(listener->received, std::vector<std::uint32_t>{2});

    Testing::StandInInstance virtualDevice{manager};
    virtualDevice.instance->SetSelectedStatusListener(listener);
    virtualDevice.instance->SetSelectedStatus(3);
    EXPECT_EQ(listener->received.size(), 1u);

    manager.UnsetNetwork();
    EXPECT_THROW(device.instance->SetSelectedStatus(4), VellExtension::IVellServices::NetworkNotInitializedException);
}

// ---- object lookup --------------------------------------------------------

TEST_F(VellDeviceInstanceTest, GetObjectComparesTheObjectNumberOnly)
{
    // The other fields of the identification differ from the label's, but its object number
    // matches, so the label is found. Object number 5 finds the power manager.
    auto const found = device.instance->GetObject({{9, 9}, 7, device.label->GetID()}).lock();
    EXPECT_EQ(found.get(), static_cast<OCAModel::IOcaRoot*>(device.label.get()));
    auto const power = device.instance->GetObject({{}, 1, 5}).lock();
    EXPECT_EQ(power.get(), static_cast<OCAModel::IOcaRoot*>(device.powerManager.get()));
    // An item without an OCA face: found, but no object.
    EXPECT_TRUE(device.instance->GetObject({{}, 1, device.item->GetID()}).expired());
    // An object number found nowhere in the tree throws ObjectNotFoundException.
    EXPECT_THROW(device.instance->GetObject({{}, 1, 9999}), OCAModel::IOcaDevice::ObjectNotFoundException);
}

// Lookups answer from an index of the tree: every change of the tree after
// a lookup, at any depth, shows in the next one, as channels hidden and shown
// again at run time must.
TEST_F(VellDeviceInstanceTest, GetObjectFollowsChildrenRemovedAndAddedAfterALookup)
{
    // Builds an identification in which only the item's object number matters, since lookup
    // compares nothing else.
    auto const number = [](auto const& item) { return OCAModel::OcaObjectIdentification({}, 1, item->GetID()); };
    auto const found = [&](auto const& item) {
        return device.instance->GetObject(number(item)).lock().get() == static_cast<OCAModel::IOcaRoot*>(item.get());
    };
    auto const block = std::make_shared<VellExtension::VellBlock>("Dev.Channels", 4500, 100, *device.instance);
    device.rootBlock->AddChild(block);
    auto const channel = std::make_shared<VellExtension::VellBlock>("Dev.Channels.1", 4501, 4500, *device.instance);
    block->AddChild(channel);
    ASSERT_TRUE(found(channel));

    // A child removed after a lookup is no longer found, and it is found again once it is added
    // back.
    block->RemoveChild(channel);
    EXPECT_THROW(device.instance->GetObject(number(channel)), OCAModel::IOcaDevice::ObjectNotFoundException);
    block->AddChild(channel);
    EXPECT_TRUE(found(channel));

    // A child added below a block of the tree, and a whole subtree taken out.
    auto const mute = std::make_shared<VellExtension::VellBlock>("Dev.Channels.1.Mute", 4502, 4501, *device.instance);
    channel->AddChild(mute);
    EXPECT_TRUE(found(mute));
    // Removing the block takes its whole subtree out of the lookup, its grandchild included, while
    // the label stays.
    device.rootBlock->RemoveChild(block);
    for (auto const& gone : {number(block), number(channel), number(mute)})
    {
        SCOPED_TRACE(gone.ONo);
        EXPECT_THROW(device.instance->GetObject(gone), OCAModel::IOcaDevice::ObjectNotFoundException);
    }
    EXPECT_TRUE(found(device.label));
}

TEST_F(VellDeviceInstanceTest, GetObjectOfAnItemGoneDuringTheWalkFails)
{
    // Hands the visitor a stand-in of itself that dies as soon as the visit ends.
    class Fleeting : public Testing::TestItem
    {
    public:
        using TestItem::TestItem;
        bool Accept(VellExtension::IVellItemVisitor& visitor) override
        {
            // The visitor gets the only shared_ptr to a temporary that dies once Visit returns.
            // Lookup matches object number 4400 but then finds the weak pointer expired.
            return visitor.Visit(std::make_shared<Testing::TestItem>(GetParentDevice(), GetID()));
        }
    };
    device.rootBlock->AddChild(std::make_shared<Fleeting>(*device.instance, 4400));

    try
    {
        device.instance->GetObject({{}, 1, 4400});
        FAIL() << "no exception";
    }
    catch (std::runtime_error const& error)
    {
        EXPECT_STREQ(error.what(), "Found object has expired");
    }
}

// ---- store and recall -----------------------------------------------------

// Root items in order, compact, non-ASCII as it is, invalid UTF-8 replaced.
TEST_F(VellDeviceInstanceTest, StoreWritesExactlyTheseBytes)
{
    // The test item is removed so the root block's only child is the label, which keeps the
    // expected bytes short.
    device.rootBlock->RemoveChild(device.item);
    device.label->SetLabel(std::string("\xC3\x28 \xC3\xA9", 5));

    // BlobToData splits the stored blob back into its header fields and the JSON text.
    auto const blob = VellExtension::VellStoreRecallUtil::BlobToData(device.instance->Store());

    EXPECT_EQ(blob.format, VellExtension::VellStoreRecallData::DefaultJSON);
    EXPECT_EQ(blob.frameID, InstanceFrameID);
    EXPECT_EQ(blob.typeID, "JORVA 9N22");
    EXPECT_EQ(blob.uniqueID, device.instance->GetUniqueIdentificationString());
    // The four managers store null data. Inside the root block, "Children" comes before "Label"
    // because nlohmann::json keeps object keys sorted.
    std::string const expected =
        R"([{"ClassID":"Dev.FirmwareManager","Data":null},{"ClassID":"Dev.DeviceManager","Data":null},)"
        R"({"ClassID":"Dev.PowerManager","Data":null},{"ClassID":"Dev.SubscriptionManager","Data":null},)"
        R"({"ClassID":"Dev.Root","Data":{"Children":[{"ClassID":"Dev.Label","Data":{"Label":")"
        "\xEF\xBF\xBD( \xC3\xA9"
        R"("}}],"Label":""}}])";
    EXPECT_EQ(std::string(blob.data.begin(), blob.data.end()), expected);
}

// A product type without a model of its own names no device type, and a
// blob without one could never be recalled: the store refuses it.
TEST_F(VellDeviceInstanceTest, StoreRefusesAProductTypeWithoutADeviceTypeID)
{
    // Product type 5 has no device type ID. The refusal names the frame (zero here) and the
    // product type, and what() returns the same message.
    auto const instance = VellDeviceInstance::CreateInstance(managerOwner, 5);
    try
    {
        instance->Store();
        FAIL() << "stored";
    }
    catch (Common::ExtensionException const& error)
    {
        EXPECT_EQ(error.message,
                  "Device [00000000:00000000] of product type 5 has no device type ID: it cannot be stored.");
        EXPECT_STREQ(error.what(), error.message.c_str());
    }
}

// Wraps text as a record for the rig's frame, with format 0 unless one is given. The type and
// unique IDs are left unset.
std::vector<std::uint8_t> BlobOf(std::string const& data, std::int32_t format = 0)
{
    VellExtension::VellStoreRecallData record;
    record.format = format;
    record.frameID = InstanceFrameID;
    record.data.assign(data.begin(), data.end());
    return VellExtension::VellStoreRecallUtil::DataToBlob(record);
}

TEST_F(VellDeviceInstanceTest, RecallRestoresWhatStoreWrote)
{
    // Store then Recall into a fresh instance restores the label, and the two instances then
    // compare equal.
    device.label->SetLabel("Stage left");
    auto const blob = device.instance->Store();
    Testing::StandInInstance fresh{manager};

    fresh.instance->Recall(blob);

    std::string label;
    fresh.label->GetLabel(label);
    EXPECT_EQ(label, "Stage left");
    EXPECT_TRUE(fresh.instance->Equals(*device.instance));
}

class DataRecorder : public Testing::TestItem
{
public:
    using TestItem::TestItem;
    // The class ID matches the recorder entries in the recalled text. Each deserialization is
    // recorded and asks for an invalidation.
    std::string GetVellClassID() const override { return "Dev.Recorder"; }
    void DeserializeItem(nlohmann::json const& data) override
    {
        received.push_back(data);
        GetParentDevice().InvalidateItem(*this);
    }
    std::vector<nlohmann::json> received;
};

TEST_F(VellDeviceInstanceTest, RecallMatchesRolesIgnoresUnknownClassIDsAndHandsNullForMissingData)
{
    auto const recorder = std::make_shared<DataRecorder>(*device.instance, 4300);
    // A root block of the recorder alone.
    auto block = std::make_shared<VellExtension::VellRootBlock>(*device.instance);
    block->AddChild(recorder);
    device.instance->SetRootBlock(block);
    auto const before = Invalidations();

    // The unknown Dev.Nothing entry is skipped. Both Dev.Recorder entries go to the one recorder
    // in order, the second with null data, and their two invalidations merge into one.
    device.instance->Recall(BlobOf(R"([{"ClassID":"Dev.Nothing","Data":1},)"
                                   R"({"ClassID":"Dev.Root","Data":{"Label":"","Children":[)"
                                   R"({"ClassID":"Dev.Recorder","Data":{"x":1}},{"ClassID":"Dev.Recorder"}]}}])"));

    ASSERT_EQ(recorder->received.size(), 2u);
    EXPECT_EQ(recorder->received[0], nlohmann::json({{"x", 1}}));
    EXPECT_TRUE(recorder->received[1].is_null());
    EXPECT_EQ(Invalidations(), before + 1);
}

TEST_F(VellDeviceInstanceTest, RecallOfAWrongShapeKeepsEarlierItemsAndStillEndsTheGuard)
{
    auto const before = Invalidations();
    // The device manager entry is applied before the entry 7, which is no object, raises
    // type_error. The earlier item keeps its scheduled write, and the guard still flushes.
    EXPECT_THROW(device.instance->Recall(BlobOf(R"([{"ClassID":"Dev.DeviceManager","Data":null},7])")),
                 nlohmann::json::type_error);
    // The device manager asked for its write: one host invalidation.
    EXPECT_EQ(device.deviceManager->GetScheduledTransfer(), VellExtension::BaseVellItem::ToPhysical);
    EXPECT_EQ(Invalidations(), before + 1);
    // Direct again afterwards.
    device.instance->InvalidateItem(*device.item);
    EXPECT_EQ(Invalidations(), before + 2);
}

TEST_F(VellDeviceInstanceTest, RecallOfBadBlobsOrTextTouchesNothing)
{
    auto const before = Invalidations();
    // Bytes too short for a blob raise ExtensionException, and text that is not JSON raises
    // parse_error. "null" applies nothing, and none of the three invalidates.
    EXPECT_THROW(device.instance->Recall({1, 2, 3}), Common::ExtensionException);
    EXPECT_THROW(device.instance->Recall(BlobOf("not json")), nlohmann::json::parse_error);
    EXPECT_NO_THROW(device.instance->Recall(BlobOf("null")));
    EXPECT_EQ(Invalidations(), before);
}

TEST_F(VellDeviceInstanceTest, RecallOfTheLegacyFormatGoesToTheImporter)
{
    // The importer's own refusal of a record that is no object (its tests
    // cover the records it takes) passes out of the recall.
    for (auto const* record : {"{}", "[]"})
    {
        SCOPED_TRACE(record);
        try
        {
            // Legacy-format records go to VellNeskDataImporter. Its ImportError for "{}" and "[]"
            // passes out of Recall unchanged.
            device.instance->Recall(BlobOf(record, VellExtension::VellStoreRecallData::NeskLegacyJSON));
            ADD_FAILURE() << "no exception";
        }
        catch (VellExtension::VellNeskDataImporter::ImportError const& error)
        {
            EXPECT_STREQ(error.what(), "Malformed device blob, expected Nesk legacy format.");
        }
    }
    // A parse error in legacy text leaves Recall as nlohmann's parse_error too.
    EXPECT_THROW(device.instance->Recall(BlobOf("not json", VellExtension::VellStoreRecallData::NeskLegacyJSON)),
                 nlohmann::json::parse_error);
}

// ---- communication health -------------------------------------------------

TEST_F(VellDeviceInstanceTest, CopyCommunicationStatisticsTakesTheHandlerState)
{
    MakeDead(device);
    Testing::StandInInstance fresh{manager};
    // The dead state of the source's alive handler is carried over to the fresh instance.
    fresh.instance->CopyCommunicationStatisticsFrom(*device.instance);
    EXPECT_TRUE(fresh.instance->GetAliveHandler().IsDeviceDead());

    // From itself: harmless.
    fresh.instance->CopyCommunicationStatisticsFrom(*fresh.instance);
    EXPECT_TRUE(fresh.instance->GetAliveHandler().IsDeviceDead());

    // An instance of another class cannot be copied from and raises bad_cast.
    Fakes::FakeVellDeviceInstance foreign{20, "foreign"};
    EXPECT_THROW(fresh.instance->CopyCommunicationStatisticsFrom(foreign), std::bad_cast);
}

TEST_F(VellDeviceInstanceTest, ADeadDeviceTransfersOnlyWhileReviving)
{
    // Transfers are allowed before death and barred once the device is dead. They are allowed
    // again after the second call, 15001 ms later, reports a revival.
    EXPECT_TRUE(device.instance->IsVellNetworkTransferAllowed());
    MakeDead(device);
    EXPECT_FALSE(device.instance->IsVellNetworkTransferAllowed());
    device.instance->UpdateCommunicationAndIsRevivingDevice();
    clock.Advance(std::chrono::milliseconds(15001));
    EXPECT_TRUE(device.instance->UpdateCommunicationAndIsRevivingDevice());
    EXPECT_TRUE(device.instance->IsVellNetworkTransferAllowed());
}

TEST_F(VellDeviceInstanceTest, FrontPanelFreezeSchedulesItsWrite)
{
    auto const before = Invalidations();
    // Freezing and unfreezing each schedule a write, which gives one host invalidation apiece.
    device.instance->FreezeFrontPanel();
    device.instance->UnfreezeFrontPanel();
    EXPECT_EQ(Invalidations(), before + 2);
}
} // namespace
