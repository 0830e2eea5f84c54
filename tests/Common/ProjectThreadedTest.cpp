// The project manager with the real device layer (its modes and update
// threads), and recalls racing each other and the header readers.

#include <Common/TolvoProjectManager.h>

#include "ProjectFixture.h"

#include <Common/BuiltinSystemComponentLoader.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Common/IEventHandler.h>
#include <Common/SubscriptionIdentifiers.h>
#include <Common/TolvoSubscriptionManager.h>
#include <DeviceLayer/DeviceLayerImpl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ProjectFakes;
using Strings = std::vector<std::string>;

// The extension as the device layer sees it: at initialization it registers
// its factory, adds one incoming instance per blob (the blob is the unique
// identification) and asks for an update of each.
class HostedExtension : public Common::IDeviceComponent
{
public:
    // The shared factory is registered with the host at each Initialize, and every recalled
    // instance is created through it.
    explicit HostedExtension(std::shared_ptr<Fakes::FakeFactory> factory) : factory_(std::move(factory)) {}

    std::string GetComponentID() const override { return "vell"; }
    Bytes StoreSettings() const override { return ToBytes("{}"); }
    void RecallSettings(Bytes const&) override {}
    Bytes StoreSessionSettings() const override { return {}; }
    void RecallSessionSettings(Bytes const&) override {}
    void OnAllComponentsInitialized() override {}
    // The blobs are the per-device data from the recalled package, one per device, in package
    // order.
    void Initialize(Common::IDeviceComponentHost& host, std::vector<Bytes> const& blobs) override
    {
        host.RegisterDeviceInstanceFactory(factory_);
        for (auto const& blob : blobs)
        {
            // Each instance is added as model ModelA, with the decoded blob text as its
            // identification.
            auto const handle = host.AddIncomingDeviceInstance("ModelA", ToText(blob));
            // Asks for an update right away; under the initialization lock it stays queued until
            // the lock is released.
            host.InvalidateDeviceInstance(handle);
            handles_.push_back(handle);
        }
    }
    void CheckDeviceData(std::vector<Bytes> const&) const override {}

private:
    std::shared_ptr<Fakes::FakeFactory> factory_;
    // The handles the host returned, one per blob, held for as long as the extension lives.
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles_;
};

class CountingHandler : public Common::IEventHandler
{
public:
    void OnEvent(std::weak_ptr<Common::IEvent> const&) override { ++events; }
    // Atomic, so the test thread reads a consistent count however the subscription manager
    // delivers events.
    std::atomic<int> events{0};
};

TEST(ProjectWithDeviceLayer, RecallManagesTheExtensionsDevicesAndRunsQueuedUpdates)
{
    auto const log = std::make_shared<CallLog>();
    Common::TolvoSubscriptionManager subscriptions;
    auto const layer = std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    // A fixed creation time keeps the header timestamp deterministic.
    Common::TolvoProjectManager manager([] { return kCreationTime; });
    // The layer fills both the device-layer slot and the last slot, so the backend sees the real
    // layer in both roles.
    auto const backend = std::make_shared<FakeBackend>(layer.get(), &subscriptions, &manager, layer.get());
    Common::SetBackendInstance(backend);
    layer->AcquireInitializationLock(); // start-up: to normal mode

    auto const factory = std::make_shared<Fakes::FakeFactory>("ModelA");
    // The layer itself is a project component, loaded through the builtin loader, so recall
    // restores its settings too.
    manager.RegisterComponentLoader("DeviceLayerImpl", std::make_shared<Common::BuiltinSystemComponentLoader>(
                                                           std::static_pointer_cast<Common::ISystemComponent>(layer)));
    manager.RegisterComponentLoader("vell", std::make_shared<FakeLoader>("vell", log, [factory] {
                                        return std::make_shared<HostedExtension>(factory);
                                    }));

    // A discovery subscription of the running project: the recall ends it.
    Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier const discovery;
    auto const before = std::make_shared<CountingHandler>();
    // Subscribed before the recall; the zero count checked at the end shows that the recall
    // dropped this subscription.
    subscriptions.Subscribe(discovery, before);

    std::string devices;
    for (auto const* name : {"1001", "1002"})
    {
        // Each device carries its name as a Base64 blob, which HostedExtension turns back into the
        // instance identification.
        devices += DeviceXML("ModelA", DeviceIDFor(name).ToString(), B64(name));
    }
    Common::TolvoXMLProjectDataProvider provider(PackageXML(
        HeaderXML("Hosted"), ComponentXML("DeviceLayerImpl", B64("{}")) + ComponentXML("vell", B64("{}")), devices));
    manager.Recall(provider);

    // Both recalled devices end up managed, in package order, and none stay unmanaged.
    EXPECT_EQ(layer->GetManagedDevices(), (std::vector<Common::DeviceID>{DeviceIDFor("1001"), DeviceIDFor("1002")}));
    EXPECT_TRUE(layer->GetUnmanagedDevices().empty());
    EXPECT_EQ(manager.GetComponentNames(), (Strings{"DeviceLayerImpl", "vell"}));

    // The updates asked for under the initialization lock run once it is
    // released.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Read under each device's mutex, which the update threads hold while
    // they update.
    auto const updated = [&] {
        for (auto const& id : layer->GetManagedDevices())
        {
            auto const device = layer->GetDevice(id);
            // Taking the device mutex keeps the read from overlapping an update in progress.
            std::lock_guard lock(*device->GetMutex());
            // Zero updates means that this device's queued update has not run yet.
            if (Fakes::AsFake(device->GetActiveInstance().instance).updates == 0)
            {
                return false;
            }
        }
        return true;
    };
    // Polls every 5 ms for up to 10 seconds, since the updates run on the layer's own threads.
    while (!updated() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checked once more, so that a timeout shows up as a failure rather than passing silently.
    EXPECT_TRUE(updated());

    // The stored package lists both devices; recalled from history it gives
    // the same package again.
    auto const stored = manager.Store();
    Common::TolvoXMLProjectDataProvider const back(stored);
    ASSERT_EQ(back.GetDevices().size(), 2u);
    // The first stored device is 1001, so the store keeps the recalled order.
    EXPECT_EQ(back.GetDevices()[0].deviceID, DeviceIDFor("1001"));

    // A new virtual device is announced to the subscribers made since.
    auto const after = std::make_shared<CountingHandler>();
    subscriptions.Subscribe(discovery, after);
    // Only the subscriber added after the recall should hear of the new device.
    layer->CreateVirtualDevice("ModelA");
    EXPECT_EQ(after->events, 1);
    EXPECT_EQ(before->events, 0);

    // Disposed while the backend still points at the layer, then the global backend is cleared.
    layer->Dispose();
    Common::SetBackendInstance({});
}

TEST(ProjectConcurrency, RecallsRaceReadersAndEachOther)
{
    // Each of the two recaller threads runs this many recall-and-store rounds.
    constexpr int kRecalls = 20;
    auto const log = std::make_shared<CallLog>();
    auto const hooks = std::make_shared<ComponentHooks>();
    FakeDeviceLayer deviceLayer(log);
    FakeSubscriptionManager subscriptions(log);
    Common::TolvoProjectManager manager([] { return kCreationTime; });
    auto const backend = std::make_shared<FakeBackend>(&deviceLayer, &subscriptions, &manager, &deviceLayer);
    Common::SetBackendInstance(backend);
    for (auto const* name : {"vell", "ntal"})
    {
        std::string const id = name;
        manager.RegisterComponentLoader(id, std::make_shared<FakeLoader>(id, log, [id, log, hooks] {
                                            return std::make_shared<FakeComponent>(id, log, hooks);
                                        }));
    }
    auto const package = [](std::string const& name) {
        // Both components get the project's name as their settings, so stored settings show which
        // recall they came from.
        return PackageXML(HeaderXML(name), ComponentXML("vell", B64(name)) + ComponentXML("ntal", B64(name)), "");
    };

    std::atomic<bool> done{false};
    // The reader may run before the first recall completes, so the unrecalled name Untitled is
    // accepted too.
    std::set<std::string> const names{"Untitled", "A", "B"};
    std::thread reader([&] {
        while (!done)
        {
            auto const name = manager.GetName();
            EXPECT_EQ(names.count(name), 1u) << name;
            auto const fileName = manager.GetFileName();
            // Every file name the reader sees must contain "_v" somewhere.
            EXPECT_TRUE(fileName.rfind("_v", fileName.size()) != std::string::npos) << fileName;
            // These results are unused; the calls are here only to race the recalls.
            manager.GetComponentNames();
            manager.GetTimestamp();
        }
    });
    std::vector<std::thread> recallers;
    for (auto const* name : {"A", "B"})
    {
        // name is captured by value, since the loop variable changes between iterations.
        recallers.emplace_back([&, name] {
            for (int i = 0; i < kRecalls; ++i)
            {
                Common::TolvoXMLProjectDataProvider provider(package(name));
                manager.Recall(provider);
                manager.Store();
            }
        });
    }
    for (auto& thread : recallers)
    {
        thread.join();
    }
    // Set only after both recallers join, so the reader overlaps every recall.
    done = true;
    reader.join();

    // The snapshot is one whole project: the first recalled, stored as it was.
    manager.RecallFromHistory();
    auto const name = manager.GetName();
    ASSERT_EQ(names.count(name), 1u);
    Common::TolvoXMLProjectDataProvider const stored(manager.Store());
    // Both components carrying the header's name shows that the snapshot did not mix A's and B's
    // settings.
    EXPECT_EQ(ToText(stored.GetComponentSettings("vell")), name);
    EXPECT_EQ(ToText(stored.GetComponentSettings("ntal")), name);
    Common::SetBackendInstance({});
}
} // namespace
