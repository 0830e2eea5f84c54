#include <VellExtension/Core/VellManager.h>

#include "Gate.h"
#include "ManagerFixture.h"

#include <VellExtension/Instance/VellDeviceInstance.h>

#include <Common/IAcquiredLock.h>
#include <Common/ILockedDeviceInstance.h>
#include <DeviceLayer/DeviceInstanceHandle.h>

#include <boost/endian/conversion.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace
{
using Fakes::FakeVellDeviceInstance;
using Fakes::FakeVellNetwork;
using VellExtension::VellManager;
using ExtensionInitializationException = Common::IExtension::ExtensionInitializationException;

constexpr std::uint64_t FrameA = 0x0000000A0000000B;
constexpr std::uint64_t FrameB = 0x0000000A0000000C;
constexpr char const* Jorva = "JORVA 9N22";
constexpr int JorvaProduct = 20;

std::shared_ptr<MSG_BroadcastTopLevel> TopLevel(std::int16_t moduleIndex)
{
    auto message = std::make_shared<MSG_BroadcastTopLevel>();
    boost::endian::store_little_s16(message->body, moduleIndex);
    return message;
}

class VellManagerCallbacksTest : public Testing::ManagerFixture
{
public:
    // A manager with a host and a running fake network.
    void Start()
    {
        MakeManager();
        manager->Initialize(host, {});
        network = std::make_shared<FakeVellNetwork>();
        manager->SetNetwork(network);
    }

    // A manager with a host, handed a network that already knows the frames
    // and has not announced them to anyone.
    void StartWithKnownFrames(std::vector<Vell::Frame> const& frames)
    {
        MakeManager();
        manager->Initialize(host, {});
        network = std::make_shared<FakeVellNetwork>();
        for (auto const& frame : frames)
        {
            network->SetFrame(frame);
        }
        manager->SetNetwork(network);
    }

    // Adds a frame of the product and waits until the manager has handled it.
    void Discover(std::uint64_t frameID, int productType = JorvaProduct)
    {
        network->SetFrame(Frame(frameID, static_cast<std::uint32_t>(productType)));
        network->FireFrameAdded(frameID);
        network->WaitUntilIdle();
    }

    // The fake instance that the manager holds for a frame.
    std::shared_ptr<FakeVellDeviceInstance> InstanceOf(std::uint64_t frameID)
    {
        auto const handle = manager->GetInstanceHandleForFrameID(frameID).lock();
        if (!handle)
        {
            return nullptr;
        }
        auto const locked = handle->Lock();
        return std::dynamic_pointer_cast<FakeVellDeviceInstance>(locked->GetInstance());
    }

    // Holds the frame's device inside the callback of a dirty event until
    // the gate opens; returns once the callback is held there.
    void HoldInNextEvent(FakeVellDeviceInstance& instance, Testing::Gate& gate, std::uint64_t frameID)
    {
        instance.SetHook([&gate](std::string const& call) {
            if (call == "HandleVellEvent")
            {
                gate.Wait();
            }
        });
        network->FireFrameDirty(frameID);
        gate.WaitUntilEntered();
    }

    // Holds the device behind the handle on another thread until the gate
    // opens, as an update stuck in a blocking request does; returns once it
    // is held.
    static std::future<void> HoldOnAnotherThread(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle,
                                                 Testing::Gate& gate)
    {
        auto holder = std::async(std::launch::async, [handle, &gate] {
            auto const locked = handle->Lock();
            gate.Wait();
        });
        gate.WaitUntilEntered();
        return holder;
    }

    // Has the layer collect the updates asked for until the lock goes, so
    // that none of its update threads takes a device while the test plays
    // the device's update itself (ApplyKept) and checks what reaches a free
    // device at once.
    std::shared_ptr<Common::IAcquiredLock> CollectUpdates() { return layer.layer->AcquireInitializationLock(); }

    // What the device's update does first: apply the events kept for it.
    void ApplyKept(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle, FakeVellDeviceInstance& instance)
    {
        auto const locked = handle->Lock();
        manager->ApplyKeptFrameEvents(instance);
    }

    // Whether a stop of the network waits for a running callback.
    bool StopIsWaiting()
    {
        return Testing::LogCapture::WaitFor(
            [&] { return log.Count("Waiting for VellNetwork callbacks to be unreferenced...") == 1; });
    }

    // The log's lines as "file: text", but for those the layer's update
    // threads write on their own as they go idle and wake.
    std::vector<std::string> LinesBesideTheUpdateThreads() const
    {
        std::vector<std::string> lines;
        for (auto const& line : log.Lines())
        {
            if (line.text.rfind("Worker Thread ", 0) != 0)
            {
                lines.push_back(line.file + ": " + line.text);
            }
        }
        return lines;
    }

    std::shared_ptr<FakeVellNetwork> network;
};

TEST_F(VellManagerCallbacksTest, ADiscoveredSupportedFrameBecomesADeviceInstance)
{
    Start();
    Discover(FrameA);
    auto const instance = InstanceOf(FrameA);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(CallsOf(*instance), (std::vector<std::string>{"SetFrameID 42949672971",
                                                            "SetUniqueIdentificationString 42949672971",
                                                            "Invalidate"}));
    EXPECT_EQ(host.CallsOf("incoming"), std::vector<std::string>{"incoming JORVA 9N22 42949672971"});
    EXPECT_EQ(log.Count("+++ Discover Frame Type 20 - 0000000A:0000000B"), 1);

    // Found again: the map entry is replaced and the host asked again. It
    // hands the unmanaged device's instance back, which reads everything
    // again: its frame may have changed anything meanwhile.
    EXPECT_TRUE(instance->CallsOf("ScheduleReadOfAllItems").empty());
    Discover(FrameA);
    EXPECT_EQ(host.CallsOf("incoming").size(), 2u);
    EXPECT_EQ(InstanceOf(FrameA), instance);
    EXPECT_EQ(instance->CallsOf("ScheduleReadOfAllItems").size(), 1u);
    EXPECT_EQ(network->EscapedExceptions(), 0u);
}

TEST_F(VellManagerCallbacksTest, FramesKnownBeforeTheSubscriptionsAreDiscoveredOnce)
{
    constexpr std::uint32_t UnsupportedProduct = 5;
    StartWithKnownFrames({Frame(FrameA, JorvaProduct), Frame(FrameB, UnsupportedProduct)});
    auto const instance = InstanceOf(FrameA);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(CallsOf(*instance), (std::vector<std::string>{"SetFrameID 42949672971",
                                                            "SetUniqueIdentificationString 42949672971",
                                                            "Invalidate"}));
    EXPECT_EQ(host.CallsOf("incoming"), std::vector<std::string>{"incoming JORVA 9N22 42949672971"});

    // Their announcements, still on the way when the manager caught up, were
    // answered already.
    network->FireFrameAdded(FrameA);
    network->FireFrameAdded(FrameB);
    network->WaitUntilIdle();
    EXPECT_EQ(host.CallsOf("incoming").size(), 1u);
    EXPECT_EQ(InstanceOf(FrameA), instance);
    EXPECT_EQ(log.Count("+++ Discover Frame Type 20 - 0000000A:0000000B"), 1);
    EXPECT_EQ(log.Count("!!! Ignored Discover unsupported Frame Type 5 - 0000000A:0000000C"), 1);

    // Lost and found again, a frame is announced afresh.
    network->FireFrameRemoved(FrameA);
    network->WaitUntilIdle();
    Discover(FrameA);
    EXPECT_EQ(host.CallsOf("incoming").size(), 2u);
    EXPECT_NE(InstanceOf(FrameA), nullptr);
    EXPECT_EQ(log.Count("+++ Discover Frame Type 20 - 0000000A:0000000B"), 2);
    EXPECT_EQ(network->EscapedExceptions(), 0u);
}

TEST_F(VellManagerCallbacksTest, AFrameAnnouncedWhileTheManagerCatchesUpGetsOneInstance)
{
    MakeManager();
    manager->Initialize(host, {});
    network = std::make_shared<FakeVellNetwork>();
    network->SetFrame(Frame(FrameA, JorvaProduct));
    network->SetFrame(Frame(FrameB, JorvaProduct));
    // The catch-up reads the first frame; the announcements of both frames
    // reach the event thread right then and race the rest of the catch-up.
    std::atomic<bool> announced{false};
    network->SetGetFrameHook([&](std::uint64_t) {
        if (!announced.exchange(true))
        {
            network->FireFrameAdded(FrameA);
            network->FireFrameAdded(FrameB);
        }
    });
    manager->SetNetwork(network);
    network->WaitUntilIdle();
    EXPECT_TRUE(announced);
    auto incoming = host.CallsOf("incoming");
    std::sort(incoming.begin(), incoming.end());
    EXPECT_EQ(incoming, (std::vector<std::string>{"incoming JORVA 9N22 42949672971",
                                                  "incoming JORVA 9N22 42949672972"}));
    EXPECT_NE(InstanceOf(FrameA), nullptr);
    EXPECT_NE(InstanceOf(FrameB), nullptr);
    EXPECT_EQ(network->EscapedExceptions(), 0u);
}

TEST_F(VellManagerCallbacksTest, FramesThatCannotBecomeDevicesAreLogged)
{
    foreignTypes = {"RUNA 7:2V"};
    Start();
    Discover(FrameA, 5);
    EXPECT_EQ(log.Count("!!! Ignored Discover unsupported Frame Type 5 - 0000000A:0000000B"), 1);
    EXPECT_TRUE(manager->GetInstanceHandleForFrameID(FrameA).expired());

    network->FireFrameAdded(FrameB);
    network->WaitUntilIdle();
    EXPECT_EQ(log.Count("!!! Unable to Discover Frame (Frame removed during discovery)."), 1);

    Discover(FrameB, 25);
    EXPECT_EQ(log.Count("!!! Unable to add discovered frame type 25 - 0000000A:0000000C"), 1);
    // The entry stays: the host has an instance, only not one of ours.
    EXPECT_FALSE(manager->GetInstanceHandleForFrameID(FrameB).expired());
    EXPECT_EQ(host.CallsOf("incoming").size(), 1u);
}

TEST_F(VellManagerCallbacksTest, AFrameAddedWithoutANetworkIsLogged)
{
    MakeManager();
    manager->Initialize(host, {});
    manager->FrameEvents().OnFrameAdded(FrameA);
    EXPECT_EQ(log.Count("!!! Unable to Discover Frame (Network removed during discovery)."), 1);
}

TEST_F(VellManagerCallbacksTest, WithoutAHostAFrameOnlyWakesTheDiscovery)
{
    MakeManager();
    network = std::make_shared<FakeVellNetwork>();
    manager->SetNetwork(network);
    log.Clear();
    Discover(FrameA);
    // No line, from whichever file handles the frame or is passed on the way.
    EXPECT_EQ(LinesBesideTheUpdateThreads(), std::vector<std::string>{});
    EXPECT_TRUE(host.Calls().empty());
}

TEST_F(VellManagerCallbacksTest, AFrameOfAModelGetsTheModelsInstance)
{
    ownTypes = {Jorva};
    Start();
    Discover(FrameA);
    EXPECT_EQ(log.Count("+++ Discover Frame Type 20 - 0000000A:0000000B"), 1);
    auto const handle = manager->GetInstanceHandleForFrameID(FrameA).lock();
    ASSERT_NE(handle, nullptr);
    {
        auto const locked = handle->Lock();
        auto const instance = std::dynamic_pointer_cast<VellExtension::VellDeviceInstance>(locked->GetInstance());
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->GetFrameID(), FrameA);
        EXPECT_EQ(instance->GetProductType(), JorvaProduct);
    }
    EXPECT_EQ(network->EscapedExceptions(), 0u);
    // The instance refers to the manager, which goes before the layer: the
    // layer's updates stop first.
    layer.layer->Dispose();
}

TEST_F(VellManagerCallbacksTest, AFactorysFailureIsLoggedAndTheEventThreadGoesOn)
{
    failingTypes = {Jorva};
    Start();
    Discover(FrameA);
    EXPECT_EQ(log.Count(std::string("!!! OnFrameAdded: ") + FailingTypeText), 1);
    EXPECT_EQ(network->EscapedExceptions(), 0u);
    Discover(FrameB, 5);
    EXPECT_EQ(log.Count("!!! Ignored Discover unsupported Frame Type 5 - 0000000A:0000000C"), 1);
}

TEST_F(VellManagerCallbacksTest, ALostFrameIsInvalidatedAndForgotten)
{
    Start();
    Discover(FrameA);
    host.Clear();
    network->FireFrameRemoved(FrameA);
    network->FireFrameRemoved(FrameB);
    network->WaitUntilIdle();
    EXPECT_EQ(host.Calls(), std::vector<std::string>{"invalidate"});
    EXPECT_TRUE(manager->GetInstanceHandleForFrameID(FrameA).expired());
    EXPECT_EQ(log.Count("--- Lost Frame 0000000A:0000000B"), 1);
    EXPECT_EQ(log.Count("!!! Ignored Lost Frame 0000000A:0000000C"), 1);
}

TEST_F(VellManagerCallbacksTest, DirtyAndStatusEventsReachTheirFrameOnly)
{
    Start();
    Discover(6);
    auto const instance = InstanceOf(6);
    network->FireFrameDirty(6, {true, false}, 3);
    network->FireFrameDirty(8);
    network->FireFrameJorvaStatusData(6, std::make_shared<MSG_BroadcastJorvaStatusData>());
    // No fallback from an odd frame for status data.
    network->FireFrameJorvaStatusData(7, std::make_shared<MSG_BroadcastJorvaStatusData>());
    network->WaitUntilIdle();
    EXPECT_EQ(instance->CallsOf("HandleVellEvent").size(), 1u);
    EXPECT_EQ(instance->CallsOf("SetMonitorData").size(), 1u);
    EXPECT_EQ(log.Count("OnFrameDirty [00000000:00000006]"), 1);
    EXPECT_EQ(log.Count("OnFrameJorvaStatusData [00000000:00000007]"), 1);
}

// One frame's device held by another thread (an update stuck in a blocking
// request) must not hold up the other frames' events: its own are kept, the
// latest of each kind, and its update is asked for once, which applies them.
TEST_F(VellManagerCallbacksTest, EventsForAHeldDeviceAreKeptWithoutHoldingUpOtherFrames)
{
    Start();
    auto const collecting = CollectUpdates();
    Discover(FrameA);
    Discover(FrameB);
    auto const held = InstanceOf(FrameA);
    auto const free = InstanceOf(FrameB);
    auto const handle = manager->GetInstanceHandleForFrameID(FrameA).lock();
    Testing::Gate gate;
    auto holder = HoldOnAnotherThread(handle, gate);
    host.Clear();

    network->FireFrameJorvaStatusData(FrameA, std::make_shared<MSG_BroadcastJorvaStatusData>());
    network->FireModuleTopLevel(FrameA, TopLevel(0));
    network->FireModuleTopLevel(FrameA, TopLevel(1));
    network->FireModuleTopLevel(FrameA, TopLevel(0)); // replaces the first of module 0
    network->FireFrameDirty(FrameA);
    network->FireFrameSelectionChanged(FrameA, 1);
    network->FireFrameSelectionChanged(FrameB, 2); // A's status becomes 0
    network->FireFrameJorvaStatusData(FrameB, std::make_shared<MSG_BroadcastJorvaStatusData>());
    network->WaitUntilIdle(); // returns while A is still held
    EXPECT_EQ(free->CallsOf("SetMonitorData").size(), 1u);
    EXPECT_EQ(free->CallsOf("SetSelectedStatus"),
              (std::vector<std::string>{"SetSelectedStatus 0", "SetSelectedStatus 2"}));
    EXPECT_TRUE(held->CallsOf("SetSelectedStatus").empty());
    EXPECT_TRUE(held->CallsOf("SetMonitorData").empty());
    EXPECT_TRUE(held->CallsOf("SetTopLevelData").empty());
    EXPECT_TRUE(held->CallsOf("HandleVellEvent").empty());
    // The first kept event asks for the held device's update, the others wait
    // for that one (each request would tie up an update thread).
    EXPECT_EQ(host.CallsOf("invalidate").size(), 1u);

    gate.Open();
    holder.get();
    // What the update applies first: each kind once, the latest of each module.
    ApplyKept(handle, *held);
    EXPECT_EQ(held->CallsOf("SetMonitorData").size(), 1u);
    EXPECT_EQ(held->CallsOf("HandleVellEvent").size(), 1u);
    EXPECT_EQ(held->CallsOf("SetSelectedStatus"), std::vector<std::string>{"SetSelectedStatus 0"});
    EXPECT_EQ(held->CallsOf("SetTopLevelData"),
              (std::vector<std::string>{"SetTopLevelData module 0", "SetTopLevelData module 1"}));
    // Nothing is kept twice, and a free device takes its events at once.
    network->FireModuleTopLevel(FrameA, TopLevel(1));
    network->WaitUntilIdle();
    EXPECT_EQ(held->CallsOf("SetTopLevelData").size(), 3u);
    EXPECT_EQ(held->CallsOf("SetMonitorData").size(), 1u);
}

TEST_F(VellManagerCallbacksTest, EventsKeptForAHeldDeviceAreForgottenWhenTheNetworkStops)
{
    Start();
    auto const collecting = CollectUpdates();
    Discover(FrameA);
    auto const held = InstanceOf(FrameA);
    auto const handle = manager->GetInstanceHandleForFrameID(FrameA).lock();
    Testing::Gate gate;
    auto holder = HoldOnAnotherThread(handle, gate);
    network->FireFrameJorvaStatusData(FrameA, std::make_shared<MSG_BroadcastJorvaStatusData>());
    network->FireFrameSelectionChanged(FrameA, 1);
    network->WaitUntilIdle();
    manager->UnsetNetwork();
    gate.Open();
    holder.get();

    ApplyKept(handle, *held);
    EXPECT_TRUE(held->CallsOf("SetMonitorData").empty());
    EXPECT_TRUE(held->CallsOf("SetSelectedStatus").empty());
}

// A meter broadcast names its module with a signed 16-bit index from the
// datagram; only 0 to 255 can name a meter. One outside them is not kept for
// a busy device, and takes the place of nothing kept beside it.
TEST_F(VellManagerCallbacksTest, AMeterBroadcastOfAModuleOutsideTheMetersRangeLeavesWhatIsKept)
{
    Start();
    auto const collecting = CollectUpdates();
    Discover(FrameA);
    auto const held = InstanceOf(FrameA);
    auto const handle = manager->GetInstanceHandleForFrameID(FrameA).lock();
    for (std::int16_t const moduleIndex : {-1, -2, -3, 256, -32768})
    {
        SCOPED_TRACE(moduleIndex);
        auto const selections = held->CallsOf("SetSelectedStatus").size();
        auto const dirty = held->CallsOf("HandleVellEvent").size();
        auto const monitor = held->CallsOf("SetMonitorData").size();
        auto const meters = held->CallsOf("SetTopLevelData").size();
        Testing::Gate gate;
        auto holder = HoldOnAnotherThread(handle, gate);
        network->FireFrameSelectionChanged(FrameA, 1);
        network->FireFrameDirty(FrameA);
        network->FireFrameJorvaStatusData(FrameA, std::make_shared<MSG_BroadcastJorvaStatusData>());
        network->FireModuleTopLevel(FrameA, TopLevel(moduleIndex));
        network->FireModuleTopLevel(FrameA, TopLevel(255));
        network->WaitUntilIdle();
        gate.Open();
        holder.get();

        ApplyKept(handle, *held);
        EXPECT_EQ(held->CallsOf("SetSelectedStatus").size(), selections + 1);
        EXPECT_EQ(held->CallsOf("SetSelectedStatus").back(), "SetSelectedStatus 1");
        EXPECT_EQ(held->CallsOf("HandleVellEvent").size(), dirty + 1);
        EXPECT_EQ(held->CallsOf("SetMonitorData").size(), monitor + 1);
        EXPECT_EQ(held->CallsOf("SetTopLevelData").size(), meters + 1);
        EXPECT_EQ(held->CallsOf("SetTopLevelData").back(), "SetTopLevelData module 255");
        EXPECT_EQ(log.Count("[0000000A:0000000B] Top-level meters of module " + std::to_string(moduleIndex) +
                            " dropped: no meter has that module index."),
                  1);
    }
}

TEST_F(VellManagerCallbacksTest, TopLevelDataOfAnOddFrameGoesToTheEvenFrameWithItsModulesRaised)
{
    Start();
    Discover(6);
    Discover(9);
    auto const six = InstanceOf(6);
    auto const nine = InstanceOf(9);
    auto const fromSeven = TopLevel(1);
    network->FireModuleTopLevel(6, TopLevel(1));
    network->FireModuleTopLevel(7, fromSeven);
    network->FireModuleTopLevel(9, TopLevel(0));
    network->FireModuleTopLevel(11, TopLevel(0)); // 10 has no entry either
    network->FireModuleTopLevel(8, TopLevel(0));  // an even frame never falls back
    network->WaitUntilIdle();
    EXPECT_EQ(six->CallsOf("SetTopLevelData"),
              (std::vector<std::string>{"SetTopLevelData module 1", "SetTopLevelData module 3"}));
    EXPECT_EQ(nine->CallsOf("SetTopLevelData"), std::vector<std::string>{"SetTopLevelData module 0"});
    // The broadcast itself is left as it came.
    EXPECT_EQ(boost::endian::load_little_s16(fromSeven->body), 1);
    EXPECT_EQ(log.Count("OnModuleTopLevel [00000000:00000007]"), 1);
}

TEST_F(VellManagerCallbacksTest, TopLevelDataForAnEvenFrameIgnoresTheOddOne)
{
    Start();
    Discover(7);
    network->FireModuleTopLevel(6, TopLevel(1));
    network->WaitUntilIdle();
    EXPECT_TRUE(InstanceOf(7)->CallsOf("SetTopLevelData").empty());
}

TEST_F(VellManagerCallbacksTest, ASelectionGoesToItsFrameAndZeroToEveryOther)
{
    constexpr std::uint64_t ForeignFrame = 0x0000000A00000009;
    foreignTypes = {"RUNA 7:2V"};
    Start();
    Discover(ForeignFrame, 25); // its entry stays, with an instance not of this extension
    Discover(FrameA);
    Discover(FrameB);
    network->FireFrameSelectionChanged(FrameA, 1);
    network->WaitUntilIdle();
    EXPECT_EQ(InstanceOf(FrameA)->CallsOf("SetSelectedStatus"), std::vector<std::string>{"SetSelectedStatus 1"});
    EXPECT_EQ(InstanceOf(FrameB)->CallsOf("SetSelectedStatus"), std::vector<std::string>{"SetSelectedStatus 0"});
    EXPECT_EQ(log.Count("OnFrameSelecetionChange [0000000A:0000000B]"), 1);
    EXPECT_EQ(log.Count("Vell Device [0000000A:00000009] has no device instance!"), 1);
}

TEST_F(VellManagerCallbacksTest, ASelectionWithoutAHostIsLogged)
{
    MakeManager();
    manager->FrameEvents().OnFrameSelectionChange(FrameA, 1);
    EXPECT_EQ(log.Count("!!! Unable to handle selection change (No host)."), 1);
}

// The old instance stays locked while the host makes the fresh one: no other
// thread can take the device in between, so the frame-event thread, which
// holds it, never waits for it there.
TEST_F(VellManagerCallbacksTest, ARevivalReplacesTheInstanceAndCarriesItsStatistics)
{
    Start();
    Discover(FrameA);
    auto const old = InstanceOf(FrameA);
    // A managed device gets a new incoming instance for the revival.
    auto const handle = manager->GetInstanceHandleForFrameID(FrameA).lock();
    layer.layer->ManageDevice(dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*handle).GetDeviceID());
    old->SetReviving(true);
    std::atomic<int> freeWhileMade{0};
    std::atomic<int> heldWhileMade{0};
    host.probe = [&](std::string const& call) {
        if (call.rfind("incoming", 0) == 0)
        {
            bool const free = std::async(std::launch::async, [&] { return handle->TryLock() != nullptr; }).get();
            ++(free ? freeWhileMade : heldWhileMade);
        }
    };
    network->FireFrameDirty(FrameA);
    network->WaitUntilIdle();
    host.probe = nullptr;

    auto const revived = InstanceOf(FrameA);
    ASSERT_NE(revived, nullptr);
    ASSERT_NE(revived, old);
    EXPECT_EQ(heldWhileMade, 1);
    EXPECT_EQ(freeWhileMade, 0);
    EXPECT_EQ(CallsOf(*revived), (std::vector<std::string>{"SetFrameID 42949672971",
                                                           "SetUniqueIdentificationString 42949672971", "Invalidate",
                                                           "CopyCommunicationStatisticsFrom 42949672971",
                                                           "HandleVellEvent"}));
    EXPECT_TRUE(old->CallsOf("HandleVellEvent").empty());
}

// A device held by another thread (an update stuck in a blocking request)
// while its revival falls due holds up nothing: the other frames' events are
// handled meanwhile, and its own are kept. Its next update revives it (a
// managed device: the host's fresh incoming instance) and the revived
// instance takes what was kept. A selection alone does not revive: the update
// leaves it kept, and the next event that revives brings it along.
TEST_F(VellManagerCallbacksTest, ARevivalThatMeetsAHeldDeviceIsCarriedOutByItsNextUpdate)
{
    Start();
    Discover(FrameA);
    Discover(FrameB);
    auto const old = InstanceOf(FrameA);
    auto const other = InstanceOf(FrameB);
    auto const handle = manager->GetInstanceHandleForFrameID(FrameA).lock();
    layer.layer->ManageDevice(dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*handle).GetDeviceID());
    Testing::Gate gate;
    auto holder = HoldOnAnotherThread(handle, gate);
    old->SetReviving(true);
    network->FireFrameSelectionChanged(FrameA, 3);
    network->WaitUntilIdle();
    gate.Open();
    holder.get();
    // The device's update: a selection alone revives nothing.
    ApplyKept(handle, *old);
    EXPECT_EQ(InstanceOf(FrameA), old);
    EXPECT_TRUE(old->CallsOf("SetSelectedStatus").empty());
    EXPECT_TRUE(old->CallsOf("UpdateCommunicationAndIsRevivingDevice").empty());

    Testing::Gate second;
    holder = HoldOnAnotherThread(handle, second);
    host.Clear();
    network->FireFrameJorvaStatusData(FrameA, std::make_shared<MSG_BroadcastJorvaStatusData>());
    network->FireFrameDirty(FrameA);
    network->FireFrameDirty(FrameB);
    network->FireFrameSelectionChanged(FrameA, 4);
    network->WaitUntilIdle(); // returns while A is still held
    EXPECT_EQ(other->CallsOf("HandleVellEvent").size(), 1u);
    EXPECT_EQ(other->CallsOf("SetSelectedStatus"),
              (std::vector<std::string>{"SetSelectedStatus 0", "SetSelectedStatus 0"}));
    EXPECT_TRUE(old->CallsOf("UpdateCommunicationAndIsRevivingDevice").empty());
    // The update was asked for again once the revival's first event was kept.
    EXPECT_EQ(host.CallsOf("invalidate").size(), 1u);
    second.Open();
    holder.get();

    ApplyKept(handle, *old);
    auto const revived = InstanceOf(FrameA);
    ASSERT_NE(revived, nullptr);
    ASSERT_NE(revived, old);
    EXPECT_EQ(old->CallsOf("UpdateCommunicationAndIsRevivingDevice").size(), 1u);
    EXPECT_TRUE(old->CallsOf("HandleVellEvent").empty());
    EXPECT_TRUE(old->CallsOf("SetMonitorData").empty());
    EXPECT_EQ(revived->CallsOf("CopyCommunicationStatisticsFrom").size(), 1u);
    EXPECT_EQ(revived->CallsOf("SetSelectedStatus"), std::vector<std::string>{"SetSelectedStatus 4"});
    EXPECT_EQ(revived->CallsOf("HandleVellEvent").size(), 1u);
    EXPECT_EQ(revived->CallsOf("SetMonitorData").size(), 1u);
}

TEST_F(VellManagerCallbacksTest, ARevivalOfAnUnmanagedDeviceKeepsItsOnlyInstance)
{
    Start();
    Discover(FrameA);
    auto const instance = InstanceOf(FrameA);
    instance->SetReviving(true);
    network->FireFrameDirty(FrameA);
    network->WaitUntilIdle();
    EXPECT_EQ(InstanceOf(FrameA), instance);
    EXPECT_TRUE(instance->CallsOf("CopyCommunicationStatisticsFrom").empty());
    EXPECT_EQ(instance->CallsOf("HandleVellEvent").size(), 1u);
    // Its reads that failed before it died are scheduled again.
    EXPECT_EQ(instance->CallsOf("ScheduleReadOfAllItems").size(), 1u);
}

TEST_F(VellManagerCallbacksTest, EveryFailureOfADeviceIsLoggedWithItsCallback)
{
    Start();
    Discover(FrameA);
    auto const instance = InstanceOf(FrameA);
    struct Case
    {
        std::function<void()> fail;
        char const* line;
    };
    Case const cases[] = {
        {[] { throw std::runtime_error("boom"); }, "!!! OnFrameDirty: boom"},
        {[] { throw Vell::Exception(__FILE__, __LINE__, "network trouble"); }, "!!! OnFrameDirty: network trouble"},
        {[] { throw 5; }, "!!! OnFrameDirty: unknown exception"},
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.line);
        instance->SetHook([&](std::string const& call) {
            if (call == "HandleVellEvent")
            {
                test.fail();
            }
        });
        network->FireFrameDirty(FrameA);
        network->WaitUntilIdle();
        EXPECT_EQ(log.Count(test.line), 1);
        auto const lines = log.Lines();
        auto const found = std::find_if(lines.begin(), lines.end(),
                                        [&](Testing::LogLine const& line) { return line.text == test.line; });
        ASSERT_NE(found, lines.end());
        EXPECT_EQ(found->severity, Common::Error);
    }
    instance->SetHook(nullptr);
    EXPECT_EQ(network->EscapedExceptions(), 0u);
    // The thread lives on, and the device was unlocked each time.
    Discover(FrameB);
    EXPECT_NE(InstanceOf(FrameB), nullptr);
    EXPECT_NE(InstanceOf(FrameA), nullptr);
}

TEST_F(VellManagerCallbacksTest, CallbacksAreRegisteredOnceAndNeedANetwork)
{
    Start();
    EXPECT_EQ(network->LiveSubscriptions(), 6u);
    try
    {
        manager->RegisterVellNetworkCallbacks();
        FAIL() << "registered twice";
    }
    catch (ExtensionInitializationException const& error)
    {
        EXPECT_STREQ(error.what(), "Vell extension: Internal error; Network callbacks are already initialized");
    }
    EXPECT_EQ(network->LiveSubscriptions(), 6u);

    manager->UnsetNetwork();
    EXPECT_EQ(network->LiveSubscriptions(), 0u);
    try
    {
        manager->SetNetwork(nullptr);
        FAIL() << "set without a network";
    }
    catch (ExtensionInitializationException const& error)
    {
        EXPECT_STREQ(error.what(), "Vell extension: callback initialization failed.");
    }
    EXPECT_EQ(log.Count("Network callback initialization failed."), 1);
    EXPECT_THROW(manager->GetNetwork(), VellManager::NetworkNotInitializedException);
    EXPECT_EQ(manager->TryGetNetwork().network, nullptr);
    EXPECT_NE(manager->TryGetNetwork().tracker, nullptr);
}

TEST_F(VellManagerCallbacksTest, StoppingWaitsForARunningCallbackThenForgetsEveryDevice)
{
    Start();
    Discover(FrameA);
    Discover(FrameB);
    auto const instance = InstanceOf(FrameA);
    Testing::Gate gate;
    HoldInNextEvent(*instance, gate, FrameA);
    host.Clear();
    auto stopping = std::async(std::launch::async, [&] { manager->UnsetNetwork(); });
    ASSERT_TRUE(StopIsWaiting());
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(host.Calls().empty());
    gate.Open();
    stopping.get();
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"invalidate", "invalidate"}));
    EXPECT_TRUE(manager->GetInstanceHandleForFrameID(FrameA).expired());
    EXPECT_TRUE(manager->GetInstanceHandleForFrameID(FrameB).expired());
    EXPECT_EQ(log.Count("Waiting for VellNetwork callbacks to be unreferenced..."), 1);
    EXPECT_EQ(network->LiveSubscriptions(), 0u);
    EXPECT_EQ(manager->TryGetNetwork().network, nullptr);
}

TEST_F(VellManagerCallbacksTest, AManagerReleasedWithItsNetworkRunningWaitsForItsCallbacks)
{
    Start();
    Discover(FrameA);
    auto const instance = InstanceOf(FrameA);
    Testing::Gate gate;
    HoldInNextEvent(*instance, gate, FrameA);
    auto releasing = std::async(std::launch::async, [&] { manager.reset(); });
    ASSERT_TRUE(StopIsWaiting());
    EXPECT_EQ(releasing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.Open();
    releasing.get();
    instance->SetHook(nullptr);
    EXPECT_EQ(network->LiveSubscriptions(), 0u);
    // Nothing reaches the released manager any more.
    network->FireFrameDirty(FrameA);
    network->FireFrameAdded(FrameB);
    network->WaitUntilIdle();
    EXPECT_EQ(instance->CallsOf("HandleVellEvent").size(), 1u);
    EXPECT_EQ(network->EscapedExceptions(), 0u);
}
} // namespace
