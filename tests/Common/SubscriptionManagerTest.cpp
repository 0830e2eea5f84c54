/*
 * Exercises TolvoSubscriptionManager against the fixture's fake backend, with RecordingHandler
 * objects counting deliveries. Instance-event identifiers make the manager add a proxy to the
 * instance's OCA subscription manager (object 4), whose adds, removes and Count() expose the OCA
 * side. Device-manager identifiers for update, discovery and activation are published straight
 * through Manager().Publish. The tests cover one delivery per handler, proxy sharing and pruning,
 * handlers held without ownership, clean-up on discovery-lost and activation, failures that leave
 * no entry, handler exceptions, reentrant calls from OnEvent, Dispose, and the proxy's own OCA
 * object surface.
 */
#include <Common/TolvoSubscriptionManager.h>

#include "SubscriptionFixture.h"

#include <Common/DeviceInstanceEvent.h>
#include <DeviceLayer/DeviceManagerEvents.h>

#include <Logger/SeverityLogger.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
using Common::DeviceManagerDeviceDiscoveryEvent;
using Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier;
using Common::DeviceManagerDeviceInstanceActivationEvent;
using Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier;
using Common::DeviceManagerDeviceUpdateEvent;
using Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier;
using Common::TolvoSubscriptionManager;
using Fakes::RecordingHandler;

// Base classes are built before members, so the fixture has installed the fake backend before
// device is created. active is read after device because members initialise in declaration order.
class SubscriptionManagerTest : public ::testing::Test, protected Fakes::SubscriptionFixture
{
protected:
    // Publishes straight through the manager, with no device-layer source, under the identifier
    // keyed by the device's ID.
    void PublishUpdate(Common::IDevice const& device)
    {
        auto const event = std::make_shared<DeviceManagerDeviceUpdateEvent>(device.GetDeviceID());
        Manager().Publish(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device.GetDeviceID()), event);
    }
    // Discovery identifiers carry no device, so the device and its status travel in the event.
    // These tests use 1 for found and 0 for lost.
    void PublishDiscovery(Common::IDevice const& device, int status)
    {
        auto const event = std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device.GetDeviceID(), status);
        Manager().Publish(DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), event);
    }

    // Each test gets a fresh device whose active instance carries the fake OCA tree.
    std::shared_ptr<Common::IDevice> device = AddDevice();
    Common::DeviceInstanceEntry active = device->GetActiveInstance();
    std::shared_ptr<RecordingHandler> first = std::make_shared<RecordingHandler>();
    std::shared_ptr<RecordingHandler> second = std::make_shared<RecordingHandler>();
};

// Whether one line of the log files holds every part (files are flushed per
// record).
bool LogHasLine(std::vector<std::string> const& parts)
{
    // The error_code overload yields an empty loop instead of throwing when the log directory is
    // missing.
    std::error_code error;
    for (auto const& file : std::filesystem::directory_iterator(Common::LogPath(), error))
    {
        std::ifstream stream(file.path());
        std::string line;
        while (std::getline(stream, line))
        {
            bool all = true;
            for (auto const& part : parts)
            {
                // A line counts only if it holds every part, so a record's file prefix and its
                // message must appear together.
                all = all && line.find(part) != std::string::npos;
            }
            if (all)
            {
                return true;
            }
        }
    }
    return false;
}

// Kind 3 matches no identifier class, and the manager must answer it with its own runtime_error.
struct OddKind : Common::ISubscriptionIdentifier
{
    int GetKind() const override { return 3; }
};
// Claims kind 1 without being a DeviceInstanceEventSubscriptionIdentifier. The test expects
// std::bad_cast rather than the unknown-kind error.
struct KindOneImpostor : Common::ISubscriptionIdentifier
{
    int GetKind() const override { return 1; }
};
// A device-manager identifier with event kind 9, which none of the device-manager classes in use
// reports. It too must end in std::bad_cast.
struct OddDeviceManagerIdentifier : Common::DeviceManagerEventSubscriptionIdentifier
{
    int GetEventKind() const override { return 9; }
};

TEST_F(SubscriptionManagerTest, UnknownIdentifiersAreRefused)
{
    auto const event = std::make_shared<DeviceManagerDeviceUpdateEvent>(device->GetDeviceID());
    using Operation = std::function<void(Common::ISubscriptionIdentifier const&)>;
    // Subscribe, Unsubscribe and Publish must each refuse the same three identifiers in the same
    // way.
    Operation const operations[] = {
        [&](auto const& id) { Manager().Subscribe(id, first); },
        [&](auto const& id) { Manager().Unsubscribe(id, first); },
        [&](auto const& id) { Manager().Publish(id, event); },
    };
    for (auto const& operation : operations)
    {
        try
        {
            // A try block is used instead of EXPECT_THROW so the runtime_error's message can be
            // checked.
            operation(OddKind());
            ADD_FAILURE() << "kind 3 accepted";
        }
        catch (std::runtime_error const& e)
        {
            EXPECT_STREQ(e.what(), "Missed new subscription id handler?");
        }
        EXPECT_THROW(operation(KindOneImpostor()), std::bad_cast);
        EXPECT_THROW(operation(OddDeviceManagerIdentifier()), std::bad_cast);
    }
}

TEST_F(SubscriptionManagerTest, TheSameHandlerSubscribedTwiceGetsOneDelivery)
{
    struct Case
    {
        char const* name;
        std::function<void()> subscribe;
        std::function<void()> publish;
    };
    auto const activationID = DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier();
    Case const cases[] = {
        {"instance",
         [&] { Manager().Subscribe(InstanceEvent(*device, active), first); },
         [&] { RaiseOcaEvent(*device, active); }},
        {"update",
         [&] { Manager().Subscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()), first); },
         [&] { PublishUpdate(*device); }},
        {"discovery",
         [&] { Manager().Subscribe(DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), first); },
         [&] { PublishDiscovery(*device, 1); }},
        {"activation",
         [&] { Manager().Subscribe(activationID, first); },
         [&] {
             auto const event = std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(
                 device->GetDeviceID(), active.instanceID, active.instanceID);
             Manager().Publish(activationID, event);
         }},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // first is shared by all cases and its earlier subscriptions stay. Each case publishes
        // under its own identifier, so only that case's subscription counts.
        first->count = 0;
        c.subscribe();
        // The second Subscribe for the same identifier and handler must add nothing, so the
        // publish below delivers once.
        c.subscribe();
        c.publish();
        EXPECT_EQ(first->count, 1);
    }
    // Only the instance case reaches the OCA manager, and its repeated Subscribe reused the first
    // proxy instead of adding another.
    EXPECT_EQ(OcaManager(active)->adds, 1);
}

// A handler subscribed while handlers that went before it have gone (a frame
// rebinding: its old channels go, then its new proxy subscribes) is kept,
// and gets the next event.
TEST_F(SubscriptionManagerTest, AHandlerSubscribedAfterOthersHaveGoneIsKept)
{
    struct Case
    {
        char const* name;
        std::function<void(std::shared_ptr<RecordingHandler> const&)> subscribe;
        std::function<void()> publish;
    };
    auto const activationID = DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier();
    Case const cases[] = {
        {"instance",
         [&](auto const& handler) { Manager().Subscribe(InstanceEvent(*device, active), handler); },
         [&] { RaiseOcaEvent(*device, active); }},
        {"update",
         [&](auto const& handler) {
             Manager().Subscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()), handler);
         },
         [&] { PublishUpdate(*device); }},
        {"discovery",
         [&](auto const& handler) { Manager().Subscribe(DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), handler); },
         [&] { PublishDiscovery(*device, 1); }},
        {"activation",
         [&](auto const& handler) { Manager().Subscribe(activationID, handler); },
         [&] {
             Manager().Publish(activationID, std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(
                                                 device->GetDeviceID(), active.instanceID, active.instanceID));
         }},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        first->count = 0;
        c.subscribe(first);
        {
            // gone expires at the end of this block, before later subscribes, leaving an expired
            // entry among the live ones.
            auto gone = std::make_shared<RecordingHandler>();
            c.subscribe(gone);
        }
        auto const later = std::make_shared<RecordingHandler>();
        c.subscribe(later);
        c.publish();
        EXPECT_EQ(first->count, 1);
        EXPECT_EQ(later->count, 1);
        // Dropping both handlers means no later case starts with a leftover subscription.
        Manager().UnsubscribeAll(first);
        Manager().UnsubscribeAll(later);
    }
}

TEST_F(SubscriptionManagerTest, AnInstanceEventArrivesAsADeviceInstanceEvent)
{
    std::shared_ptr<OCAModel::OcaEventData> data;
    // The handler receives a weak_ptr and must lock it. The event data is kept so its emitter and
    // event ID can be checked after delivery.
    first->onEvent = [&](std::weak_ptr<Common::IEvent> const& event) {
        auto const instanceEvent = std::dynamic_pointer_cast<Common::IDeviceInstanceEvent>(event.lock());
        ASSERT_TRUE(instanceEvent);
        EXPECT_EQ(instanceEvent->GetName(), "Device.Event");
        EXPECT_EQ(instanceEvent->GetDeviceID(), device->GetDeviceID());
        EXPECT_EQ(instanceEvent->GetDeviceInstanceID(), active.instanceID);
        data = instanceEvent->GetEventData().lock();
    };
    Manager().Subscribe(InstanceEvent(*device, active), first);
    RaiseOcaEvent(*device, active);
    ASSERT_EQ(first->count, 1);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->EmitterONo, 4096u);
    EXPECT_EQ(data->EventID, OCAModel::OcaEventID(1, 1));

    // Another object's event and another event of the object reach nobody.
    RaiseOcaEvent(*device, active, 4097);
    RaiseOcaEvent(*device, active, 4096, {1, 2});
    EXPECT_EQ(first->count, 1);
}

TEST_F(SubscriptionManagerTest, TwoHandlersShareOneProxy)
{
    auto const id = InstanceEvent(*device, active);
    auto const oca = OcaManager(active);
    Manager().Subscribe(id, first);
    Manager().Subscribe(id, second);
    // The second handler joins the existing proxy: one add, and one proxy held by the OCA manager.
    EXPECT_EQ(oca->adds, 1);
    EXPECT_EQ(oca->Count(), 1u);

    RaiseOcaEvent(*device, active);
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(second->count, 1);

    Manager().Unsubscribe(id, first);
    // The proxy stays while any handler remains, so removing first removes nothing from the OCA
    // manager.
    EXPECT_EQ(oca->removes, 0);
    RaiseOcaEvent(*device, active);
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(second->count, 2);

    Manager().Unsubscribe(id, second);
    // The last handler leaving removes the proxy from the OCA manager once.
    EXPECT_EQ(oca->removes, 1);
    EXPECT_EQ(oca->Count(), 0u);

    // A later subscription makes a new proxy.
    Manager().Subscribe(id, first);
    // Subscribing again adds a fresh proxy, the second add, rather than reusing the removed one.
    EXPECT_EQ(oca->adds, 2);
    RaiseOcaEvent(*device, active);
    EXPECT_EQ(first->count, 2);
}

TEST_F(SubscriptionManagerTest, UnsubscribingOneEventKeepsTheOthers)
{
    auto const gain = InstanceEvent(*device, active, 4096);
    auto const mute = InstanceEvent(*device, active, 4097);
    auto const updateID = DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID());
    Manager().Subscribe(gain, first);
    Manager().Subscribe(mute, first);
    Manager().Subscribe(updateID, first);
    Manager().Subscribe(updateID, second);

    // Unsubscribe removes one handler from one identifier only: first keeps gain, and second keeps
    // its update subscription.
    Manager().Unsubscribe(mute, first);
    Manager().Unsubscribe(updateID, first);
    // Unknown handler and unknown subscription: nothing happens.
    Manager().Unsubscribe(mute, second);
    // A default DeviceID names no subscription. Like the unknown handler above, it must neither
    // throw nor disturb the others.
    Manager().Unsubscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(Common::DeviceID()), second);

    RaiseOcaEvent(*device, active, 4096);
    RaiseOcaEvent(*device, active, 4097);
    PublishUpdate(*device);
    // first gets only the gain event and second only the update, so each count is 1. The mute
    // proxy was removed, leaving one proxy in the OCA manager.
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(second->count, 1);
    EXPECT_EQ(OcaManager(active)->Count(), 1u);
}

TEST_F(SubscriptionManagerTest, PublishPrunesAGoneHandlerAndItsOcaSubscription)
{
    auto const oca = OcaManager(active);
    Manager().Subscribe(InstanceEvent(*device, active), first);
    Manager().Subscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()), first);
    std::weak_ptr<RecordingHandler> const gone = first;
    // After the reset the handler has expired while still named in two subscriptions.
    first.reset();
    ASSERT_TRUE(gone.expired());

    RaiseOcaEvent(*device, active);
    // Publishing the instance event finds the handler gone and removes the proxy from the OCA
    // manager in that same call.
    EXPECT_EQ(oca->removes, 1);
    EXPECT_EQ(oca->Count(), 0u);
    // The update subscription's expired handler must be passed over without an error.
    PublishUpdate(*device);

    // The next subscriber starts afresh.
    Manager().Subscribe(InstanceEvent(*device, active), second);
    EXPECT_EQ(oca->adds, 2);
    RaiseOcaEvent(*device, active);
    EXPECT_EQ(second->count, 1);
}

TEST_F(SubscriptionManagerTest, ExpiredEventsAndHandlersAreIgnored)
{
    Manager().Subscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()), first);
    // An expired event is not delivered, even to a live subscriber.
    Manager().Publish(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()),
                      std::weak_ptr<Common::IEvent>());
    EXPECT_EQ(first->count, 0);

    // An expired handler subscribes nothing, not even an OCA subscription.
    Manager().Subscribe(InstanceEvent(*device, active), std::weak_ptr<Common::IEventHandler>());
    // No proxy is added for an expired handler, and unsubscribing one must not throw.
    EXPECT_EQ(OcaManager(active)->adds, 0);
    Manager().Unsubscribe(InstanceEvent(*device, active), std::weak_ptr<Common::IEventHandler>());
}

TEST_F(SubscriptionManagerTest, DiscoveryLostEndsTheDeviceSubscriptionsAfterDelivery)
{
    auto const other = AddDevice();
    auto const otherActive = other->GetActiveInstance();
    auto const discovery = std::make_shared<RecordingHandler>();
    Manager().Subscribe(DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), discovery);
    // first watches instance events and second watches update events on both devices, so the lost
    // device's clean-up can be told apart from the other device's.
    for (auto const& [d, entry] : {std::pair{device, active}, std::pair{other, otherActive}})
    {
        Manager().Subscribe(InstanceEvent(*d, entry), first);
        Manager().Subscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(d->GetDeviceID()), second);
    }

    // Found removes nothing.
    PublishDiscovery(*device, 1);
    RaiseOcaEvent(*device, active);
    PublishUpdate(*device);
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(second->count, 1);

    // Lost: the handlers see the event while the subscriptions still stand.
    discovery->onEvent = [&](auto const&) { RaiseOcaEvent(*device, active); };
    // Status 0 marks the device lost. During delivery the discovery handler raises an instance
    // event, which must still reach first.
    PublishDiscovery(*device, 0);
    // discovery received both the found and the lost event. first's count of 2 proves the instance
    // subscription still stood while the lost event was being delivered.
    EXPECT_EQ(discovery->count, 2);
    EXPECT_EQ(first->count, 2);
    EXPECT_EQ(discovery->Names().back(), "DeviceManager.DeviceDiscovery");

    // After delivery every subscription on the lost device is gone: first stays at 2 and second at
    // 1.
    RaiseOcaEvent(*device, active);
    PublishUpdate(*device);
    EXPECT_EQ(first->count, 2);
    EXPECT_EQ(second->count, 1);
    // The proxy is released, not removed: the instance finds it gone.
    EXPECT_EQ(OcaManager(active)->removes, 0);
    EXPECT_EQ(OcaManager(active)->Count(), 0u);

    // The other device's subscriptions are untouched and still deliver, bringing the counts to 3
    // and 2.
    RaiseOcaEvent(*other, otherActive);
    PublishUpdate(*other);
    EXPECT_EQ(first->count, 3);
    EXPECT_EQ(second->count, 2);
}

TEST_F(SubscriptionManagerTest, ActivationEndsOnlyThePreviousInstanceSubscriptions)
{
    // Creates an incoming instance beside the active one, so the activation below has both a new
    // and a previous instance.
    auto const incoming = device->CreateInstance(Common::DeviceInstanceClassification::Incoming, 2000000000);
    Manager().Subscribe(InstanceEvent(*device, active), first);
    Manager().Subscribe(InstanceEvent(*device, incoming), second);
    Manager().Subscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()), second);

    auto const activationID = DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier();
    auto const watcher = std::make_shared<RecordingHandler>();
    Manager().Subscribe(activationID, watcher);
    // The event names the device, the new instance (incoming) and the previous one (active). Only
    // subscriptions on the previous instance end.
    auto const event = std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(
        device->GetDeviceID(), incoming.instanceID, active.instanceID);
    Manager().Publish(activationID, event);
    EXPECT_EQ(watcher->count, 1);

    RaiseOcaEvent(*device, active);
    RaiseOcaEvent(*device, incoming);
    PublishUpdate(*device);
    // first, on the previous instance, gets nothing. second receives the incoming instance event
    // and the device update, 2 in all.
    EXPECT_EQ(first->count, 0);
    EXPECT_EQ(second->count, 2);
}

TEST_F(SubscriptionManagerTest, AFailedOcaSubscriptionLeavesNoEntry)
{
    auto const oca = OcaManager(active);
    // The tag object is passed only for its type, which EXPECT_THROW needs as a type name.
    auto const expectThrows = [&](auto const& id, auto exceptionTag) {
        using Expected = decltype(exceptionTag);
        EXPECT_THROW(Manager().Subscribe(id, first), Expected);
    };
    // Unknown device, unknown instance, a definition level the instance refuses.
    expectThrows(Common::DeviceInstanceEventSubscriptionIdentifier(Common::DeviceID(), active.instanceID, {4096, {1, 1}}),
                 DeviceLayer::IDeviceManager::DeviceNotFoundException());
    // A default DeviceInstanceID on a known device fails at the instance lookup.
    expectThrows(Common::DeviceInstanceEventSubscriptionIdentifier(device->GetDeviceID(), Common::DeviceInstanceID(),
                                                                   {4096, {1, 1}}),
                 Common::IDevice::DeviceInstanceNotFoundException());
    // Definition level 256 fails at the OCA manager and surfaces as the manager's
    // OcaSubscriptionException.
    expectThrows(InstanceEvent(*device, active, 4096, {256, 1}), TolvoSubscriptionManager::OcaSubscriptionException(""));
    // A forced failure status makes an otherwise valid add fail.
    oca->forcedStatus = OCAModel::OcaStatusCode::NotImplemented;
    expectThrows(InstanceEvent(*device, active), TolvoSubscriptionManager::OcaSubscriptionException(""));
    // Only the two cases that reached the OCA manager counted an add; the lookup failures stopped
    // before it.
    EXPECT_EQ(oca->adds, 2);

    // Nothing was recorded: the next attempt subscribes afresh and delivers.
    oca->forcedStatus = OCAModel::OcaStatusCode::OK;
    Manager().Subscribe(InstanceEvent(*device, active), first);
    // A third add followed by a delivery shows that no failed attempt left an entry to be reused.
    EXPECT_EQ(oca->adds, 3);
    RaiseOcaEvent(*device, active);
    EXPECT_EQ(first->count, 1);
}

TEST_F(SubscriptionManagerTest, Object4MustBeALiveSubscriptionManager)
{
    auto& tree = Tree(active);
    // A plain FakeObject as object 4 must be refused as not being an OCA subscription manager.
    tree.Add(Fakes::MakeObject<Fakes::FakeObject>(4, "Dev.SubscriptionManager"));
    EXPECT_THROW(Manager().Subscribe(InstanceEvent(*device, active), first), TolvoSubscriptionManager::OcaSubscriptionException);
    // After Release the manager still raises its own exception. Only after Forget does the
    // device's ObjectNotFoundException come through.
    tree.Release(4);
    EXPECT_THROW(Manager().Subscribe(InstanceEvent(*device, active), first), TolvoSubscriptionManager::OcaSubscriptionException);
    tree.Forget(4);
    EXPECT_THROW(Manager().Subscribe(InstanceEvent(*device, active), first), OCAModel::IOcaDevice::ObjectNotFoundException);
}

TEST_F(SubscriptionManagerTest, ACleanUpFailureDropsTheEntryAndSparesThePublisher)
{
    auto const oca = OcaManager(active);
    Manager().Subscribe(InstanceEvent(*device, active), first);
    // Leaves the subscription with an expired handler, so the next event triggers its clean-up.
    first.reset();
    // The device vanishes from the device manager meanwhile.
    backend->layer.manager.Remove(device->GetDeviceID());
    // The clean-up cannot reach the device through the device manager, yet the publishing side
    // must see no exception; a warning is logged instead.
    EXPECT_NO_THROW(RaiseOcaEvent(*device, active));
    EXPECT_TRUE(LogHasLine({"[warning] TolvoSubscriptionManager.cpp:",
                            "> Dropped the subscription of object 4096 event 1.1 of device [" +
                                device->GetDeviceID().ToString() + "] instance [" + active.instanceID.ToString() +
                                "] without removing it from the instance: "}));

    // The entry is gone: a new subscription makes a new proxy.
    backend->layer.manager.Put(device);
    Manager().Subscribe(InstanceEvent(*device, active), second);
    // The second add shows the failed clean-up still dropped the entry.
    EXPECT_EQ(oca->adds, 2);
    RaiseOcaEvent(*device, active);
    EXPECT_EQ(second->count, 1);
}

TEST_F(SubscriptionManagerTest, UnsubscribeDropsTheEntryEvenWhenTheDeviceHasGone)
{
    auto const oca = OcaManager(active);
    Manager().Subscribe(InstanceEvent(*device, active), first);
    backend->layer.manager.Remove(device->GetDeviceID());
    // Unsubscribe passes the device-not-found error on, but the second add below shows it still
    // dropped the entry.
    EXPECT_THROW(Manager().Unsubscribe(InstanceEvent(*device, active), first),
                 DeviceLayer::IDeviceManager::DeviceNotFoundException);

    backend->layer.manager.Put(device);
    Manager().Subscribe(InstanceEvent(*device, active), first);
    EXPECT_EQ(oca->adds, 2);
}

// One handler failing (a client's broken stream) keeps the event from no
// other handler; the publisher hears of the failure afterwards.
TEST_F(SubscriptionManagerTest, AHandlerFailureReachesThePublisherAfterEveryHandlerButNeverAnOcaPublisher)
{
    // first throws from every delivery.
    first->onEvent = [](auto const&) { throw std::runtime_error("stream closed"); };
    auto const updateID = DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID());
    Manager().Subscribe(updateID, first);
    Manager().Subscribe(updateID, second);
    // Publish rethrows the handler's error, but only after second has been served.
    EXPECT_THROW(PublishUpdate(*device), std::runtime_error);
    EXPECT_EQ(second->count, 1);

    Manager().Subscribe(InstanceEvent(*device, active), first);
    // The OCA side never sees the handler's exception. first's count of 2 shows it was still
    // called, and the proxy logs the failure.
    EXPECT_NO_THROW(RaiseOcaEvent(*device, active));
    EXPECT_EQ(first->count, 2);
    EXPECT_TRUE(LogHasLine({"[warning] DeviceInstanceEventProxy.cpp:",
                            "> Event of object 4096 of device [" + device->GetDeviceID().ToString() + "] instance [" +
                                active.instanceID.ToString() + "] not delivered: stream closed"}));
}

TEST_F(SubscriptionManagerTest, HandlersMayCallTheManagerFromOnEvent)
{
    auto const id = InstanceEvent(*device, active);
    auto const updateID = DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID());
    Manager().Subscribe(id, first);
    // While the instance event is being delivered, with the device's mutex held, the handler
    // unsubscribes itself, subscribes another handler and publishes again.
    first->onEvent = [&](auto const&) {
        Manager().Unsubscribe(id, first);
        Manager().Subscribe(updateID, second);
        PublishUpdate(*device);
    };
    RaiseOcaEvent(*device, active);
    // The nested publish reached second, and the self-unsubscribe removed the proxy, so a further
    // instance event no longer reaches first.
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(second->count, 1);
    EXPECT_EQ(OcaManager(active)->Count(), 0u);
    RaiseOcaEvent(*device, active);
    EXPECT_EQ(first->count, 1);
}

TEST_F(SubscriptionManagerTest, DisposeDropsEverySubscription)
{
    auto const activationID = DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier();
    Manager().Subscribe(InstanceEvent(*device, active), first);
    Manager().Subscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()), first);
    Manager().Subscribe(DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), first);
    Manager().Subscribe(activationID, first);
    // Dispose must end subscriptions of every kind, including the OCA proxy.
    Manager().Dispose();

    RaiseOcaEvent(*device, active);
    PublishUpdate(*device);
    PublishDiscovery(*device, 1);
    Manager().Publish(activationID, std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(
                                        device->GetDeviceID(), active.instanceID, active.instanceID));
    EXPECT_EQ(first->count, 0);
    // None of the four publishes reaches first, and no proxy is left in the OCA manager.
    EXPECT_EQ(OcaManager(active)->Count(), 0u);
}

TEST_F(SubscriptionManagerTest, NoHandlerOrEventIsKeptAlive)
{
    std::weak_ptr<RecordingHandler> const weakHandler = first;
    Manager().Subscribe(InstanceEvent(*device, active), first);
    Manager().Subscribe(DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), first);
    // Subscriptions must not own their handlers: once first is reset, the handler expires at once.
    first.reset();
    EXPECT_TRUE(weakHandler.expired());

    auto event = std::make_shared<DeviceManagerDeviceUpdateEvent>(device->GetDeviceID());
    std::weak_ptr<Common::IEvent> const weakEvent = event;
    Manager().Subscribe(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()), second);
    Manager().Publish(DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device->GetDeviceID()), event);
    // RecordingHandler keeps the last event it received, so second must go before the event can
    // expire. The manager keeps no reference of its own.
    second.reset(); // it kept the last event
    event.reset();
    EXPECT_TRUE(weakEvent.expired());
}

TEST(DeviceInstanceEventProxyTest, IsAnOcaEventHandlerWithItsOwnRoleAndLabel)
{
    // The proxy is built by hand from default IDs and an empty manager, to check it as an OCA
    // object.
    TolvoSubscriptionManager manager;
    TolvoSubscriptionManager::DeviceInstanceEventProxy proxy(&manager, Common::DeviceID(), Common::DeviceInstanceID(),
                                                             OCAModel::OcaEvent{4096, {1, 1}});
    // The class ID, version and object number 0 are fixed values. Role and label reads return 0
    // and fill the text.
    EXPECT_EQ(proxy.GetClassID(), (std::vector<std::uint16_t>{1, 2, 8}));
    EXPECT_EQ(proxy.GetClassVersion(), 1);
    EXPECT_EQ(proxy.GetObjectNumber(), 0u);
    std::string text;
    EXPECT_EQ(proxy.GetRole(text), 0);
    EXPECT_EQ(text, "Tolvo.DeviceInstanceEventProxy");
    EXPECT_EQ(proxy.GetLabel(text), 0);
    EXPECT_EQ(text, "Tolvo device event proxy");
    bool lockable = true;
    std::uint32_t owner = 7;
    // The lock, label-setting and owner calls all return 8 and leave their output arguments
    // unchanged, so lockable stays true and owner stays 7.
    EXPECT_EQ(proxy.GetLockable(&lockable), 8);
    EXPECT_EQ(proxy.Lock(), 8);
    EXPECT_EQ(proxy.Unlock(), 8);
    EXPECT_EQ(proxy.SetLabel("x"), 8);
    EXPECT_EQ(proxy.GetOwner(owner), 8);
    EXPECT_TRUE(lockable);
    EXPECT_EQ(owner, 7u);

    // Gone event data: nothing is published, nothing fails.
    EXPECT_NO_THROW(proxy.OnEvent({}, std::weak_ptr<OCAModel::OcaEventData>()));
}
} // namespace
