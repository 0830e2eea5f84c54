/*
 * Tests the device layer's device manager on top of a fixture that supplies the layer, a fake
 * instance factory registered under Model, a recorder of published events and a capture of log
 * lines. Each test discovers or creates devices, sets the fake instance's state or update
 * callback, then drives the manager's operations or its state-change handler. It checks the device
 * lists, the state the manager reports, the published events in order and selected log lines.
 * Tests that wait for asynchronous instance updates call Start first. Table-driven tests reset the
 * layer between cases so devices from one case cannot leak into the next.
 */
#include <DeviceLayer/DeviceLayerImpl.h>

#include "DeviceLayerFixture.h"
#include <Testing/LogCapture.h>

#include <Common/IAcquiredLock.h>
#include <Common/TolvoIDGenerator.h>
#include <Logger/ParseJSON.h>
#include <Logger/SeverityLogger.h>
#include <DeviceLayer/IDeviceInstanceFactoryRegistry.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Common::DeviceInstanceState;
using Common::DeviceState;
using Testing::Text;
using HandlePtr = std::shared_ptr<Common::IDeviceInstanceHandle>;
using ManagerState = DeviceLayer::DeviceManagerState;

// A resolution a caller may pass although none is defined for it.
constexpr auto kUnlistedResolution = static_cast<DeviceLayer::OutOfSyncResolution>(2);

// Helpers shared by the tests below; they act on the fixture's layer, event recorder and fakes.
class DeviceManagerTest : public Testing::DeviceLayerFixture
{
public:
    // Reaches the device ID through the concrete handle type; the reference form of dynamic_cast
    // throws std::bad_cast if the layer handed out any other handle implementation.
    Common::DeviceID IDOf(HandlePtr const& handle)
    {
        return dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*handle).GetDeviceID();
    }
    // A discovered device that is then managed; events so far are cleared.
    std::shared_ptr<Common::IDevice> ManagedDevice(std::string const& uniqueID, DeviceInstanceState activeState)
    {
        auto const handle = Discover(uniqueID);
        // The state is set before ManageDevice so that managing sees the device in that state, as
        // the state-mapping and event tests need.
        FakeOf(handle).state = activeState;
        layer->ManageDevice(IDOf(handle));
        // Clearing here leaves only the events of the step a test is actually checking.
        events.Clear();
        return DeviceOf(handle);
    }
    // Adds an incoming instance beside the active one, in the given state.
    Common::DeviceInstanceEntry AddIncoming(std::shared_ptr<Common::IDevice> const& device, DeviceInstanceState state)
    {
        // The incoming instance sits beside the active one; with both Online the manager reports
        // the device as OutOfSync.
        auto const entry = device->CreateInstance(Common::DeviceInstanceClassification::Incoming, 1);
        Fakes::AsFake(entry.instance).state = state;
        return entry;
    }

};

// Two concurrent discoveries of one unique string must create a single device: one creation log
// line, equal handles, and a device ID derived from the string alone. Each discovery, the creating
// one included, logs that it uses the active instance, hence the count of two.
TEST_F(DeviceManagerTest, TwoThreadsAddingOneDeviceCreateItOnce)
{
    HandlePtr first;
    HandlePtr second;
    std::thread a([&] { first = Discover("4711"); });
    std::thread b([&] { second = Discover("4711"); });
    a.join();
    b.join();
    EXPECT_EQ(layer->GetDevices().size(), 1u);
    EXPECT_EQ(layer->GetUnmanagedDevices().size(), 1u);
    EXPECT_EQ(log.CountPrefix("Created new device ["), 1);
    EXPECT_EQ(log.Count("Created new device [" + Text(IDOf(first)) + "]"), 1);
    EXPECT_TRUE(first->Equals(second));
    EXPECT_EQ(log.Count("Using active instance in device [" + Text(IDOf(first)) + "]"), 2);
    EXPECT_EQ(IDOf(first), Common::TolvoIDGenerator::GenerateDeviceID("4711"));
}

TEST_F(DeviceManagerTest, MovesRacingDiscoveryAndUpdatesKeepOneDeviceAndEveryUpdate)
{
    // One thread manages and unmanages the device without pause, one discovers
    // it again and again, and this one asks for updates of its active
    // instance, each awaited before the next: a discovery while the device is
    // being moved must find it, and so must every update.
    constexpr int Updates = 300;
    // Caps the discoverer's loop so it ends even if the update loop takes long to set done.
    constexpr int MaxDiscoveries = 3000;
    Start();
    auto const handle = Discover("moving");
    auto const id = IDOf(handle);
    auto const device = DeviceOf(handle);
    std::atomic<int> requested{0};
    std::atomic<int> seen{0};
    FakeOf(handle).state = DeviceInstanceState::Online;
    // Each update copies the latest requested number into seen, so seen == i shows that an update
    // ran after request i was made.
    FakeOf(handle).onUpdate = [&](Fakes::FakeDeviceInstance&) { seen = requested.load(); };

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Exceptions are counted rather than allowed to escape, because one escaping a std::thread's
    // function calls std::terminate and would end the whole test run.
    std::thread mover([&] {
        while (!done)
        {
            try
            {
                layer->ManageDevice(id);
                layer->UnmanageDevice(id);
            }
            catch (...)
            {
                ++failures;
            }
        }
    });
    std::thread discoverer([&] {
        for (int i = 0; i < MaxDiscoveries && !done; ++i)
        {
            try
            {
                Discover("moving");
            }
            catch (...)
            {
                ++failures;
            }
        }
    });
    int lost = 0;
    // Stops at the first lost update, so a failure costs one five-second wait instead of one per
    // remaining round.
    for (int i = 1; i <= Updates && lost == 0; ++i)
    {
        requested = i;
        layer->InvalidateDeviceInstance(handle);
        // Each update is awaited before the next is requested, so a lost update cannot be hidden
        // by a later one setting seen.
        if (!Testing::LogCapture::WaitFor([&] { return seen == i; }, std::chrono::seconds(5)))
        {
            ++lost;
        }
    }
    // Both worker loops test done, so it must be set before the joins or they would never return.
    done = true;
    mover.join();
    discoverer.join();

    EXPECT_EQ(lost, 0);
    EXPECT_EQ(failures, 0);
    // Despite the races, the device was created once, it is still the same object under the same
    // ID, and no update was dropped while it was being moved.
    EXPECT_EQ(log.CountPrefix("Created new device ["), 1);
    EXPECT_EQ(layer->GetDevices(), (DeviceLayer::IDeviceManager::DeviceIDs{id}));
    EXPECT_EQ(layer->GetDevice(id), device);
    EXPECT_EQ(log.CountPrefix("Dropping update of device ["), 0);
}

// While the layer is not initializing, adding an incoming instance for a managed device attaches a
// new Incoming instance. Under the initialization lock, the same call returns the device's active
// instance instead and publishes nothing.
TEST_F(DeviceManagerTest, AManagedDeviceGetsAnIncomingInstanceOnlyOutsideInitializing)
{
    Start();
    auto const device = ManagedDevice("77", DeviceInstanceState::Online);
    auto const id = device->GetDeviceID();
    auto const active = device->GetActiveInstance();

    auto const incoming = layer->AddIncomingDeviceInstance(Model, "77");
    EXPECT_EQ(log.Count("Adding a new incoming instance to device [" + Text(id) + "]"), 1);
    auto const incomings = device->GetInstances(Common::DeviceInstanceClassification::Incoming);
    ASSERT_EQ(incomings.size(), 1u);
    EXPECT_EQ(FakeOf(incoming).GetUniqueIdentificationString(),
              incomings.front().instance->GetUniqueIdentificationString());

    // The lock stays held until the end of the test; the log is cleared so the count below covers
    // only the call made under it.
    auto lock = layer->AcquireInitializationLock();
    log.Clear();
    auto const during = layer->AddIncomingDeviceInstance(Model, "77");
    // The returned handle must equal one built from the device ID and the active instance with its
    // mutex.
    EXPECT_TRUE(during->Equals(std::make_shared<DeviceLayer::DeviceInstanceHandle>(id, active.mutex, active.instance)));
    EXPECT_EQ(log.Count("Using active instance in device [" + Text(id) + "]"), 1);
    EXPECT_TRUE(events.Published().empty());
}

// An unregistered model fails both creation paths without leaving a device or an event behind.
// Once Model itself is unregistered, discovery fails the same way.
TEST_F(DeviceManagerTest, UnknownTypeCreatesNothing)
{
    EXPECT_THROW(layer->AddIncomingDeviceInstance("NoSuchModel", "1"),
                 DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
    EXPECT_THROW(layer->CreateVirtualDevice("NoSuchModel"),
                 DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
    EXPECT_TRUE(layer->GetDevices().empty());
    EXPECT_TRUE(events.Published().empty());
    layer->UnregisterDeviceInstanceFactory(Model);
    EXPECT_THROW(Discover("1"), DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
}

TEST_F(DeviceManagerTest, LookupsAndErrors)
{
    // An ID that no device in the layer has.
    Common::DeviceID const unknown(Common::UUIDBytes{3});
    EXPECT_TRUE(layer->GetDevices().empty());
    EXPECT_THROW(layer->GetDevice(unknown), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    EXPECT_TRUE(layer->FindDevice(unknown).expired());
    EXPECT_THROW(layer->GetDeviceState(unknown), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    EXPECT_THROW(layer->ManageDevice(unknown), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    EXPECT_THROW(layer->UnmanageDevice(unknown), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    // Resolving an unknown device returns quietly; the test passes only if this call does not
    // throw.
    layer->ResolveOutOfSync(unknown, DeviceLayer::OutOfSyncResolution::ProjectWins);
    // The failure names the device, for whoever reports it (the front end's
    // answers during a project change among them).
    for (auto const& lookup : std::vector<std::function<void()>>{[&] { layer->GetDevice(unknown); },
                                                                  [&] { layer->GetDeviceState(unknown); },
                                                                  [&] { layer->ManageDevice(unknown); },
                                                                  [&] { layer->UnmanageDevice(unknown); }})
    {
        // Every lookup must throw; one that returns is recorded as a failure, and the message must
        // be exactly "Device [<id>] not found.".
        try
        {
            lookup();
            ADD_FAILURE() << "found";
        }
        catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const& error)
        {
            EXPECT_EQ(std::string(error.what()), "Device [" + unknown.ToString() + "] not found.");
        }
    }

    auto const handle = Discover("5");
    auto const id = IDOf(handle);
    FakeOf(handle).state = DeviceInstanceState::Online;
    // A newly discovered device is Unmanaged even when Online. Unmanaging it still throws
    // DeviceNotFoundException, so unmanaging only finds managed devices.
    EXPECT_EQ(layer->GetDeviceState(id), ManagerState::Unmanaged);
    EXPECT_THROW(layer->UnmanageDevice(id), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    auto const device = layer->GetDevice(id);
    EXPECT_EQ(layer->GetDeviceFromInstance(*device->GetActiveInstance().instance), device);
    // A separate fake with the same unique string is not found, so the lookup by instance does not
    // match on that string alone.
    Fakes::FakeDeviceInstance equal("5");
    EXPECT_THROW(layer->GetDeviceFromInstance(equal), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    // The manager and the state-change handler are the same DeviceLayerImpl object.
    EXPECT_EQ(dynamic_cast<DeviceLayer::DeviceLayerImpl*>(layer->GetDeviceManager()),
              dynamic_cast<DeviceLayer::DeviceLayerImpl*>(layer->GetDeviceStateChangeHandler()));
    EXPECT_TRUE(events.Published().empty());

    // A virtual device joins the device list beside the discovered one and is not among the
    // unmanaged devices.
    auto const virtualDevice = layer->CreateVirtualDevice(Model);
    EXPECT_EQ(layer->GetDevices(), (DeviceLayer::IDeviceManager::DeviceIDs{virtualDevice->GetDeviceID(), id}));
    EXPECT_EQ(layer->LookupDevice(virtualDevice->GetDeviceID()).lock(), virtualDevice);
    EXPECT_TRUE(layer->FindUnmanagedDevice(virtualDevice->GetDeviceID()).expired());
}

// Maps the active instance's state to the manager's word for it. Online means InSync unless an
// Online incoming instance is waiting, which makes it OutOfSync.
TEST_F(DeviceManagerTest, ManagedStatesMapToTheirWords)
{
    struct Case
    {
        DeviceInstanceState active;
        ManagerState expected;
    };
    for (auto const& c : {Case{DeviceInstanceState::Initializing, ManagerState::NotReady},
                          Case{DeviceInstanceState::Virtual, ManagerState::Virtual},
                          Case{DeviceInstanceState::Offline, ManagerState::Offline},
                          Case{DeviceInstanceState::Online, ManagerState::InSync},
                          Case{DeviceInstanceState::Error, ManagerState::Error}})
    {
        SCOPED_TRACE(static_cast<int>(c.active));
        // Each case uses its own unique string, built from the state's number, so the devices do
        // not collide.
        auto const device = ManagedDevice("state-" + std::to_string(static_cast<int>(c.active)), c.active);
        EXPECT_EQ(layer->GetDeviceState(device->GetDeviceID()), c.expected);
    }
    auto const outOfSync = ManagedDevice("oos", DeviceInstanceState::Online);
    AddIncoming(outOfSync, DeviceInstanceState::Online);
    EXPECT_EQ(layer->GetDeviceState(outOfSync->GetDeviceID()), ManagerState::OutOfSync);
}

TEST_F(DeviceManagerTest, AVirtualDeviceIsUpdatedOnceMadeSoItsStateIsKnown)
{
    // Nobody but the layer knows the new instance: without this update it
    // would stay Initializing (the manager's "not ready") for good.
    Start();
    std::promise<void> updated;
    std::atomic<bool> once{false};
    // The prepare hook installs the update callback on every instance the factory makes, so the
    // virtual device's instance has it before the layer first updates it.
    factory->prepare = [&](Fakes::FakeDeviceInstance& instance) {
        instance.onUpdate = [&](Fakes::FakeDeviceInstance& self) {
            self.state = DeviceInstanceState::Virtual;
            // A promise can be fulfilled only once, and a second set_value would throw, so only
            // the first update signals.
            if (!once.exchange(true))
            {
                updated.set_value();
            }
        };
    };
    auto const device = layer->CreateVirtualDevice(Model);
    // Waits up to ten seconds for the layer's own update; after it the manager reports Virtual
    // instead of NotReady.
    ASSERT_EQ(updated.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(layer->GetDeviceState(device->GetDeviceID()), ManagerState::Virtual);
}

// What each device-manager operation publishes, in order.
TEST_F(DeviceManagerTest, EventsOfTheManagerOperations)
{
    // Each case prepares its device, runs one operation and returns the events that operation
    // should have published.
    struct Case
    {
        char const* name;
        // Prepares a device, runs the operation, returns the expected events
        // for the given device (filled in after the run).
        std::function<std::vector<std::string>(DeviceManagerTest&)> run;
    };
    // The cases cover these outcomes. A virtual device is managed at once and announced as
    // discovery 1. Discovery alone publishes nothing. Managing twice publishes one update.
    // Unmanaging an online device keeps it as unmanaged and makes its instance mutable, while an
    // offline or virtual one is removed with discovery 0. Unmanaging an out-of-sync device first
    // activates the incoming instance. ProjectWins activates the incoming instance and carries the
    // project configuration over.
    Case const cases[] = {
        {"virtual device found",
         [](DeviceManagerTest& t) {
             auto const device = t.layer->CreateVirtualDevice(Model);
             EXPECT_EQ(t.layer->GetManagedDevices(), (DeviceLayer::IDeviceManager::DeviceIDs{device->GetDeviceID()}));
             return std::vector<std::string>{"discovery " + Text(device->GetDeviceID()) + " 1"};
         }},
        {"newly discovered device: nothing",
         [](DeviceManagerTest& t) {
             t.Discover("quiet");
             return std::vector<std::string>{};
         }},
        {"manage, then manage again",
         [](DeviceManagerTest& t) {
             auto const id = t.IDOf(t.Discover("m"));
             t.layer->ManageDevice(id);
             t.layer->ManageDevice(id);
             EXPECT_EQ(t.layer->GetManagedDevices(), (DeviceLayer::IDeviceManager::DeviceIDs{id}));
             EXPECT_TRUE(t.layer->GetUnmanagedDevices().empty());
             return std::vector<std::string>{"update " + Text(id)};
         }},
        {"unmanage online",
         [](DeviceManagerTest& t) {
             auto const device = t.ManagedDevice("u", DeviceInstanceState::Online);
             t.layer->UnmanageDevice(device->GetDeviceID());
             EXPECT_EQ(t.layer->GetUnmanagedDevices(), (DeviceLayer::IDeviceManager::DeviceIDs{device->GetDeviceID()}));
             EXPECT_TRUE(Fakes::AsFake(device->GetActiveInstance().instance).isMutable);
             return std::vector<std::string>{"update " + Text(device->GetDeviceID())};
         }},
        {"unmanage offline",
         [](DeviceManagerTest& t) {
             auto const device = t.ManagedDevice("o", DeviceInstanceState::Offline);
             t.layer->UnmanageDevice(device->GetDeviceID());
             EXPECT_TRUE(t.layer->GetDevices().empty());
             return std::vector<std::string>{"discovery " + Text(device->GetDeviceID()) + " 0"};
         }},
        {"unmanage virtual",
         [](DeviceManagerTest& t) {
             auto const device = t.layer->CreateVirtualDevice(Model);
             Fakes::AsFake(device->GetActiveInstance().instance).state = DeviceInstanceState::Virtual;
             t.events.Clear();
             t.layer->UnmanageAllDevices();
             EXPECT_TRUE(t.layer->GetDevices().empty());
             return std::vector<std::string>{"discovery " + Text(device->GetDeviceID()) + " 0"};
         }},
        {"unmanage out of sync: the device's data wins first",
         [](DeviceManagerTest& t) {
             auto const device = t.ManagedDevice("s", DeviceInstanceState::Online);
             auto const before = device->GetActiveInstance().instanceID;
             auto const incoming = t.AddIncoming(device, DeviceInstanceState::Online);
             t.layer->UnmanageDevice(device->GetDeviceID());
             EXPECT_EQ(device->GetActiveInstance().instanceID, incoming.instanceID);
             auto const id = Text(device->GetDeviceID());
             return std::vector<std::string>{"activation " + id + " " + Text(incoming.instanceID) + " " + Text(before),
                                             "update " + id};
         }},
        {"resolve out of sync, project wins",
         [](DeviceManagerTest& t) {
             auto const device = t.ManagedDevice("r", DeviceInstanceState::Online);
             auto const active = device->GetActiveInstance();
             Fakes::AsFake(active.instance).configuration = "project";
             auto const incoming = t.AddIncoming(device, DeviceInstanceState::Online);
             // An undefined resolution throws std::runtime_error while an incoming instance is
             // waiting, and leaves the active instance unchanged.
             EXPECT_THROW(t.layer->ResolveOutOfSync(device->GetDeviceID(), kUnlistedResolution), std::runtime_error);
             EXPECT_EQ(device->GetActiveInstance().instanceID, active.instanceID);
             t.layer->ResolveOutOfSync(device->GetDeviceID(), DeviceLayer::OutOfSyncResolution::ProjectWins);
             EXPECT_EQ(device->GetActiveInstance().instanceID, incoming.instanceID);
             EXPECT_EQ(Fakes::AsFake(incoming.instance).configuration, "project");
             // nothing incoming: quiet
             t.layer->ResolveOutOfSync(device->GetDeviceID(), kUnlistedResolution);
             return std::vector<std::string>{"activation " + Text(device->GetDeviceID()) + " " +
                                             Text(incoming.instanceID) + " " + Text(active.instanceID)};
         }},
    };
    // Dispose empties the layer between cases. The factory is then registered again so Model can
    // be created, and events are cleared so each case sees only its own.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        layer->Dispose();
        layer->RegisterDeviceInstanceFactory(factory);
        events.Clear();
        auto const expected = c.run(*this);
        EXPECT_EQ(events.Published(), expected);
    }
}

// What a state change reported after an update publishes, in order.
TEST_F(DeviceManagerTest, EventsOfStateChanges)
{
    // Two instance IDs used as the active instance before and after the reported change.
    Common::DeviceInstanceID const x(Common::UUIDBytes{1});
    Common::DeviceInstanceID const y(Common::UUIDBytes{2});
    struct Case
    {
        char const* name;
        bool managed;
        Common::DeviceInstanceID activeBefore;
        DeviceState before;
        DeviceState after;
        Common::DeviceInstanceID activeAfter;
        // remains says whether the device is still found after the change is handled.
        std::vector<std::string> expected; // "{id}" stands for the device ID
        bool remains;
    };
    // An activation is published before any state update. An unchanged state with an unchanged
    // instance publishes nothing. An unmanaged device that ends Offline or Virtual is dropped,
    // publishing only discovery 0.
    Case const cases[] = {
        {"activation before update", true, x, DeviceState::NotReady, DeviceState::InSync, y,
         {"activation {id} " + Text(y) + " " + Text(x), "update {id}"}, true},
        {"activation only", true, x, DeviceState::InSync, DeviceState::InSync, y,
         {"activation {id} " + Text(y) + " " + Text(x)}, true},
        {"state only", false, x, DeviceState::NotReady, DeviceState::InSync, x, {"update {id}"}, true},
        {"nothing changed", true, x, DeviceState::InSync, DeviceState::InSync, x, {}, true},
        {"managed goes offline", true, x, DeviceState::InSync, DeviceState::Offline, x, {"update {id}"}, true},
        {"unmanaged goes offline", false, x, DeviceState::InSync, DeviceState::Offline, y,
         {"discovery {id} 0"}, false},
        {"unmanaged stays virtual", false, x, DeviceState::Virtual, DeviceState::Virtual, x,
         {"discovery {id} 0"}, false},
    };
    int n = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh unique string per case gives every case its own device.
        auto const handle = Discover("change-" + std::to_string(n++));
        auto const id = IDOf(handle);
        if (c.managed)
        {
            layer->ManageDevice(id);
        }
        events.Clear();
        auto const device = layer->GetDevice(id);
        layer->GetDeviceStateChangeHandler()->OnDeviceStateChanged(device, c.activeBefore, c.before, c.after,
                                                                   c.activeAfter);
        std::vector<std::string> expected;
        for (auto line : c.expected)
        {
            // Every expected line holds exactly one {id}; without it find would return npos and
            // replace would throw std::out_of_range.
            line.replace(line.find("{id}"), 4, Text(id));
            expected.push_back(line);
        }
        EXPECT_EQ(events.Published(), expected);
        EXPECT_EQ(!layer->FindDevice(id).expired(), c.remains);
    }
    // A device that has gone is ignored.
    events.Clear();
    // An empty device argument stands for a device that is already gone; it must publish nothing.
    layer->GetDeviceStateChangeHandler()->OnDeviceStateChanged({}, x, DeviceState::InSync, DeviceState::Offline, y);
    EXPECT_TRUE(events.Published().empty());
}

// The first update of a discovered but unmanaged device that brings it Online publishes an update
// event.
TEST_F(DeviceManagerTest, ADiscoveredDevicesFirstUpdateRaisesAnUpdateEvent)
{
    Start();
    auto const handle = Discover("1234");
    auto const id = IDOf(handle);
    FakeOf(handle).onUpdate = [](Fakes::FakeDeviceInstance& instance) {
        instance.state = DeviceInstanceState::Online;
    };
    layer->InvalidateDeviceInstance(handle);
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return !events.Published().empty(); }));
    EXPECT_EQ(events.Published(), (std::vector<std::string>{"update " + Text(id)}));

    // Going offline while unmanaged forgets the device.
    events.Clear();
    // A later update that takes it Offline while unmanaged drops it, publishing discovery 0 and
    // leaving no devices.
    FakeOf(handle).onUpdate = [](Fakes::FakeDeviceInstance& instance) {
        instance.state = DeviceInstanceState::Offline;
    };
    layer->InvalidateDeviceInstance(handle);
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return !events.Published().empty(); }));
    EXPECT_EQ(events.Published(), (std::vector<std::string>{"discovery " + Text(id) + " 0"}));
    EXPECT_TRUE(layer->GetDevices().empty());
}

// RecallSettings sets the global log filter from "log_level". "warning" blocks Debug, "fatal"
// blocks even Warning, and "debug" lets both through. Upper-case names, a missing key, a
// non-object and empty input all leave the filter at Trace.
TEST_F(DeviceManagerTest, ComponentSettingsSetTheLogFilter)
{
    EXPECT_EQ(layer->GetComponentID(), "DeviceLayerImpl");
    struct Case
    {
        std::string settings;
        bool debugPasses;
        bool warningPasses;
    };
    // Each case starts from the Trace filter the capture set.
    Case const cases[] = {
        {R"({"log_level":"warning"})", false, true},
        {R"({"log_level":"WARNING"})", true, true},
        {R"({"log_level":"fatal"})", false, false},
        {R"({"log_level":"debug"})", true, true},
        {R"({"other":1})", true, true},
        {R"([1,2])", true, true},
        {"", true, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.settings);
        // The filter is global and survives RecallSettings, so each case restarts from Trace
        // rather than from the previous case's level.
        Common::SeverityLogger::SetFilterLevel(Common::Trace);
        layer->RecallSettings(std::vector<std::uint8_t>(c.settings.begin(), c.settings.end()));
        log.Clear();
        TOLVO_LOG(Common::Debug) << "probe debug";
        TOLVO_LOG(Common::Warning) << "probe warning";
        EXPECT_EQ(log.Count("probe debug"), c.debugPasses ? 1 : 0);
        EXPECT_EQ(log.Count("probe warning"), c.warningPasses ? 1 : 0);
    }
    Common::SeverityLogger::SetFilterLevel(Common::Trace);
    std::string const bad = "{not json";
    // Text that is not JSON throws, and so does a log_level that is not a string.
    EXPECT_THROW(layer->RecallSettings(std::vector<std::uint8_t>(bad.begin(), bad.end())), nlohmann::json::exception);
    std::string const notText = R"({"log_level":3})";
    EXPECT_THROW(layer->RecallSettings(std::vector<std::uint8_t>(notText.begin(), notText.end())),
                 nlohmann::json::exception);
    // Nesting past the bound is refused like text that is not JSON.
    auto const nested = [](std::size_t depth) {
        // Builds an object whose "x" holds depth-1 nested arrays, so the whole text nests exactly
        // depth levels. For example, depth 3 gives {"log_level":"warning","x":[[]]}, which is the
        // object plus two arrays.
        std::string const text = R"({"log_level":"warning","x":)" + std::string(depth - 1, '[') +
                                 std::string(depth - 1, ']') + "}";
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    EXPECT_NO_THROW(layer->RecallSettings(nested(Serialization::JSONLimits{}.maxDepth)));
    // One level past the limit is rejected as a parse error.
    EXPECT_THROW(layer->RecallSettings(nested(Serialization::JSONLimits{}.maxDepth + 1)), nlohmann::json::parse_error);
    Common::SeverityLogger::SetFilterLevel(Common::Trace);
    // Nothing is stored, neither as settings nor as session settings.
    EXPECT_TRUE(layer->StoreSettings().empty());
    EXPECT_TRUE(layer->StoreSessionSettings().empty());
}
} // namespace
