// The device's OCA subscription manager: the subscription table, delivery,
// suspended notifications and the manager's item side, on the test device
// instance's own manager.

#include <VellExtension/Items/VellSubscriptionManager.h>

#include <Fakes/OcaEventHandler.h>
#include <Fakes/VellDeviceInstance.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Fakes::RecordingOcaEventHandler;
using OCAModel::OcaEvent;
using OCAModel::OcaEventData;
using VellExtension::VellSubscriptionManager;
namespace Status = OCAModel::OcaStatusCode;

using Context = std::vector<std::uint8_t>;
// The one event ID every item-like publish in these tests carries; subscriptions are keyed by
// emitter object number plus this ID.
OCAModel::OcaEventID const PropertyChanged{1, 1};

// Each test gets a fresh fake device and works on the subscription manager that device owns, so no
// subscription carries over from one test to the next.
class VellSubscriptionManagerTest : public ::testing::Test
{
protected:
    // Each call makes a new recording handler that the caller alone owns, so resetting the
    // caller's pointer expires the manager's weak reference to it; the tests make their dead
    // handlers this way.
    std::shared_ptr<RecordingOcaEventHandler> Handler()
    {
        return std::make_shared<RecordingOcaEventHandler>();
    }

    // A property change of `emitter`, published as an item does.
    void Change(std::uint32_t emitter)
    {
        // The event is owned only inside this call, so handlers can reach it only while the
        // publish runs (see HandlersGetALiveEventDuringTheirCallOnly).
        auto const event = std::make_shared<OcaEventData>(emitter, PropertyChanged);
        manager.PublishEvent(event);
    }

    // Both events are emitted by object 4, the manager itself; they are the two announcements a
    // handler sees around disabling and re-enabling notifications.
    OcaEvent const Disabled{4, {3, 1}};
    OcaEvent const Synchronize{4, {3, 2}};
    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    // Members initialise in declaration order, so `device` is built before this reference binds to
    // its manager; declaring it above `device` would bind to an unconstructed object.
    VellSubscriptionManager& manager = *device.GetSubscriptionManager();
};

// Each case subscribes and then unsubscribes one event on emitter 4100: 255.255 and 0.0 are
// accepted, and 256 or more in either field is refused by both calls.
TEST_F(VellSubscriptionManagerTest, EventIDFieldsAbove255AreRefusedAndChangeNothing)
{
    struct Case
    {
        std::uint16_t defLevel;
        std::uint16_t eventIndex;
        OCAModel::OcaStatus expected;
    };
    Case const cases[] = {
        {256, 1, Status::ParameterOutOfRange},   {1, 256, Status::ParameterOutOfRange},
        {65535, 0, Status::ParameterOutOfRange}, {255, 255, Status::OK},
        {0, 0, Status::OK},
    };
    auto const handler = Handler();
    // A seed entry under another key, so the final check shows that neither refused nor accepted
    // cases touched it.
    ASSERT_EQ(manager.AddSubscription({4100, PropertyChanged}, handler, {}), Status::OK);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.defLevel) + "." + std::to_string(c.eventIndex));
        OcaEvent const event{4100, {c.defLevel, c.eventIndex}};
        auto const events = manager.GetEventCount();
        EXPECT_EQ(manager.AddSubscription(event, handler, {}), c.expected);
        // Every case uses a new key, so an accepted add raises the event count by exactly one and
        // a refused one leaves it.
        EXPECT_EQ(manager.GetEventCount(), events + (c.expected == Status::OK ? 1 : 0));
        EXPECT_EQ(manager.RemoveSubscription(event, handler), c.expected);
        EXPECT_EQ(manager.GetEventCount(), events);
    }
    EXPECT_EQ(manager.GetEntryCount({4100, PropertyChanged}), 1u);
}

// An empty weak pointer and one whose target has died are both refused with ParameterError, for a
// key already in the table (4100), a new key (4101) and a removal.
TEST_F(VellSubscriptionManagerTest, AHandlerWithoutTargetIsRefusedWith6)
{
    auto const live = Handler();
    ASSERT_EQ(manager.AddSubscription({4100, PropertyChanged}, live, {}), Status::OK);
    auto gone = Handler();
    std::weak_ptr<OCAModel::IOcaEventHandler> const expired = gone;
    gone.reset();
    for (auto const& handler : {std::weak_ptr<OCAModel::IOcaEventHandler>(), expired})
    {
        EXPECT_EQ(manager.AddSubscription({4100, PropertyChanged}, handler, {}), Status::ParameterError);
        EXPECT_EQ(manager.AddSubscription({4101, PropertyChanged}, handler, {}), Status::ParameterError);
        EXPECT_EQ(manager.RemoveSubscription({4100, PropertyChanged}, handler), Status::ParameterError);
    }
    EXPECT_EQ(manager.GetEventCount(), 1u);
    EXPECT_EQ(manager.GetEntryCount({4100, PropertyChanged}), 1u);
}

// `first` subscribes, `second` subscribes, then `first` subscribes again: its context {1} is
// replaced by {2, 3}, but it keeps its place ahead of `second`, so there are 2 entries and the
// call order stays first, second.
TEST_F(VellSubscriptionManagerTest, SubscribingAgainKeepsOneEntryWithTheLastContextInItsPlace)
{
    auto const first = Handler();
    auto const second = Handler();
    std::vector<std::string> order;
    first->SetHook([&](auto const&) { order.push_back("first"); });
    second->SetHook([&](auto const&) { order.push_back("second"); });
    OcaEvent const event{4100, PropertyChanged};
    ASSERT_EQ(manager.AddSubscription(event, first, {1}), Status::OK);
    ASSERT_EQ(manager.AddSubscription(event, second, {9}), Status::OK);
    ASSERT_EQ(manager.AddSubscription(event, first, {2, 3}), Status::OK);
    EXPECT_EQ(manager.GetEntryCount(event), 2u);

    Change(4100);

    ASSERT_EQ(first->Count(), 1u);
    EXPECT_EQ(first->Events()[0].context, (Context{2, 3}));
    EXPECT_EQ(second->Events()[0].context, Context{9});
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// Only 4100 and 4101 match a subscription: 4102 has none, and the last publish differs from 4100's
// key only in its event ID {1, 2}. Each delivery carries the context of its own subscription.
TEST_F(VellSubscriptionManagerTest, DeliveryGoesByEmitterAndEventIDOnly)
{
    auto const handler = Handler();
    ASSERT_EQ(manager.AddSubscription({4100, PropertyChanged}, handler, {1}), Status::OK);
    ASSERT_EQ(manager.AddSubscription({4101, PropertyChanged}, handler, {2}), Status::OK);

    Change(4100);
    Change(4101);
    Change(4102);
    manager.PublishEvent(std::make_shared<OcaEventData>(4100, OCAModel::OcaEventID{1, 2}));

    auto const events = handler->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event->EmitterONo, 4100u);
    EXPECT_EQ(events[0].context, Context{1});
    EXPECT_EQ(events[1].event->EmitterONo, 4101u);
    EXPECT_EQ(events[1].context, Context{2});
}

// `dead` sits ahead of `live` under `shared` and alone under `alone`; publishing skips it and
// prunes it afterwards, so `shared` keeps 1 entry and `alone` loses its key, bringing the event
// count from 2 to 1.
TEST_F(VellSubscriptionManagerTest, ADeadHandlerIsSkippedAndItsEntryGoesAfterTheDelivery)
{
    OcaEvent const shared{4100, PropertyChanged};
    OcaEvent const alone{4101, PropertyChanged};
    auto const live = Handler();
    auto dead = Handler();
    ASSERT_EQ(manager.AddSubscription(shared, dead, {}), Status::OK);
    ASSERT_EQ(manager.AddSubscription(shared, live, {}), Status::OK);
    ASSERT_EQ(manager.AddSubscription(alone, dead, {}), Status::OK);
    std::weak_ptr<RecordingOcaEventHandler> const watch = dead;
    dead.reset();
    // Makes sure nothing else keeps `dead` alive; otherwise the rest of the test would check
    // nothing.
    ASSERT_TRUE(watch.expired());

    Change(4100);
    Change(4101);

    EXPECT_EQ(live->Count(), 1u);
    EXPECT_EQ(manager.GetEntryCount(shared), 1u);
    EXPECT_EQ(manager.GetEntryCount(alone), 0u);
    EXPECT_EQ(manager.GetEventCount(), 1u);
}

// The three entries are dead, removed and kept in that order; every removal below returns OK, even
// for a handler or key that was never subscribed.
TEST_F(VellSubscriptionManagerTest, RemovingDropsTheEntryTheKeyWithItsLastAndExpiredEntriesOnTheWay)
{
    OcaEvent const event{4100, PropertyChanged};
    auto const kept = Handler();
    auto const removed = Handler();
    auto const stranger = Handler();
    auto dead = Handler();
    ASSERT_EQ(manager.AddSubscription(event, dead, {}), Status::OK);
    ASSERT_EQ(manager.AddSubscription(event, removed, {}), Status::OK);
    ASSERT_EQ(manager.AddSubscription(event, kept, {}), Status::OK);
    dead.reset();

    EXPECT_EQ(manager.RemoveSubscription(event, stranger), Status::OK);
    // 3 entries become 2: the stranger matched nothing, but the expired entry for `dead` was swept
    // out during the scan.
    EXPECT_EQ(manager.GetEntryCount(event), 2u);
    EXPECT_EQ(manager.RemoveSubscription({4999, PropertyChanged}, stranger), Status::OK);

    EXPECT_EQ(manager.RemoveSubscription(event, removed), Status::OK);
    Change(4100);
    EXPECT_EQ(removed->Count(), 0u);
    EXPECT_EQ(kept->Count(), 1u);

    // `kept` is the last entry, so removing it drops the key and leaves no events at all.
    EXPECT_EQ(manager.RemoveSubscription(event, kept), Status::OK);
    EXPECT_EQ(manager.GetEventCount(), 0u);
}

// While disabled, item changes are not delivered but their emitters are collected; the handler
// then gets only two events: Disabled from object 4, then Synchronize listing the emitters
// ascending and once each, so 12, 7, 12 becomes {7, 12}.
TEST_F(VellSubscriptionManagerTest, DisabledNotificationsAreCollectedAndAnnouncedAscendingOnce)
{
    auto const handler = Handler();
    for (auto const& event : {Disabled, Synchronize, OcaEvent{12, PropertyChanged}, OcaEvent{7, PropertyChanged}})
    {
        ASSERT_EQ(manager.AddSubscription(event, handler, {}), Status::OK);
    }

    EXPECT_EQ(manager.DisableNotifications(), Status::OK);
    EXPECT_EQ(manager.GetState(), OCAModel::IOcaSubscriptionManager::NotificationsDisabled);
    Change(12);
    Change(7);
    Change(12);
    EXPECT_EQ(manager.ReEnableNotifications(), Status::OK);
    EXPECT_EQ(manager.GetState(), OCAModel::IOcaSubscriptionManager::Delivering);

    auto const events = handler->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event->EmitterONo, 4u);
    EXPECT_EQ(events[0].event->EventID, Disabled.EventID);
    auto const& first = *events[0].event;
    // The Disabled announcement is exactly OcaEventData, not the derived object-list type that
    // Synchronize uses.
    EXPECT_EQ(typeid(first), typeid(OcaEventData));
    auto const synchronize = std::dynamic_pointer_cast<OCAModel::OcaObjectListEventData>(events[1].event);
    ASSERT_TRUE(synchronize);
    EXPECT_EQ(synchronize->EmitterONo, 4u);
    EXPECT_EQ(synchronize->EventID, Synchronize.EventID);
    EXPECT_EQ(synchronize->ObjectList, (std::vector<std::uint32_t>{7, 12}));

    // Delivering again, and nothing left over from before.
    Change(7);
    // Change(7) here is delivered at once because the manager is delivering again; re-enabling
    // while not disabled still sends one Synchronize, with an empty list because the earlier
    // collection was cleared, and no Disabled.
    manager.ReEnableNotifications();
    auto const later = handler->Events();
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(later[2].event->EmitterONo, 7u);
    auto const empty = std::dynamic_pointer_cast<OCAModel::OcaObjectListEventData>(later[3].event);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->ObjectList.empty());
}

// After two DisableNotifications calls the only collected emitter is 4, the manager's own number;
// the expired and empty weak events are dropped, so 99 never appears, and the handler still sees
// one Disabled.
TEST_F(VellSubscriptionManagerTest, ASecondDisableIsCollectedAsTheManagersOwnNumber)
{
    auto const handler = Handler();
    ASSERT_EQ(manager.AddSubscription(Disabled, handler, {}), Status::OK);
    ASSERT_EQ(manager.AddSubscription(Synchronize, handler, {}), Status::OK);

    manager.DisableNotifications();
    manager.DisableNotifications();
    // An expired event is not even collected.
    auto gone = std::make_shared<OcaEventData>(99, PropertyChanged);
    std::weak_ptr<OcaEventData> const expired = gone;
    gone.reset();
    manager.PublishEvent(expired);
    manager.PublishEvent(std::weak_ptr<OcaEventData>());
    manager.ReEnableNotifications();

    auto const events = handler->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event->EventID, Disabled.EventID);
    auto const synchronize = std::dynamic_pointer_cast<OCAModel::OcaObjectListEventData>(events[1].event);
    ASSERT_TRUE(synchronize);
    EXPECT_EQ(synchronize->ObjectList, std::vector<std::uint32_t>{4});
}

// `leaving` is subscribed ahead of `staying`; its hook unsubscribes itself and subscribes
// `newcomer` while the first publish is running.
TEST_F(VellSubscriptionManagerTest, HandlersMaySubscribeAndUnsubscribeWhileTheyAreCalled)
{
    OcaEvent const event{4100, PropertyChanged};
    auto const leaving = Handler();
    auto const staying = Handler();
    auto const newcomer = Handler();
    leaving->SetHook([&](auto const&) {
        EXPECT_EQ(manager.RemoveSubscription(event, leaving), Status::OK);
        EXPECT_EQ(manager.AddSubscription(event, newcomer, {}), Status::OK);
    });
    ASSERT_EQ(manager.AddSubscription(event, leaving, {}), Status::OK);
    ASSERT_EQ(manager.AddSubscription(event, staying, {}), Status::OK);

    Change(4100);
    // The delivery in progress went on with its copy.
    EXPECT_EQ(leaving->Count(), 1u);
    EXPECT_EQ(staying->Count(), 1u);
    EXPECT_EQ(newcomer->Count(), 0u);

    // The second publish uses the table as the hook left it: `leaving` is gone and `newcomer` is
    // in.
    Change(4100);
    EXPECT_EQ(leaving->Count(), 1u);
    EXPECT_EQ(staying->Count(), 2u);
    EXPECT_EQ(newcomer->Count(), 1u);
}

// A handler's exception leaves PublishEvent: `failing` is called once and `after`, subscribed
// behind it, never is.
TEST_F(VellSubscriptionManagerTest, AThrowingHandlerEndsTheDeliveryAndReachesThePublisher)
{
    OcaEvent const event{4100, PropertyChanged};
    auto dead = Handler();
    auto const failing = Handler();
    auto const after = Handler();
    failing->SetHook([](auto const&) { throw std::runtime_error("handler failed"); });
    for (auto const& handler : {dead, failing, after})
    {
        ASSERT_EQ(manager.AddSubscription(event, handler, {}), Status::OK);
    }
    // `dead` is reset only after it is subscribed, so its entry is already expired when the
    // publish runs.
    dead.reset();

    EXPECT_THROW(Change(4100), std::runtime_error);

    EXPECT_EQ(failing->Count(), 1u);
    EXPECT_EQ(after->Count(), 0u);
    // No clean-up after a failed delivery: the dead entry is still there.
    EXPECT_EQ(manager.GetEntryCount(event), 3u);
}

// The recording handler keeps a shared_ptr to what it was given, so after the publisher's pointer
// goes out of scope the event is still alive and is the very object that was published.
TEST_F(VellSubscriptionManagerTest, HandlersGetALiveEventDuringTheirCallOnly)
{
    auto const handler = Handler();
    ASSERT_EQ(manager.AddSubscription({4100, PropertyChanged}, handler, {}), Status::OK);
    std::weak_ptr<OcaEventData> published;
    {
        auto const event = std::make_shared<OcaEventData>(4100, PropertyChanged);
        published = event;
        manager.PublishEvent(event);
    }
    ASSERT_EQ(handler->Count(), 1u);
    EXPECT_TRUE(handler->Events()[0].event);
    EXPECT_EQ(handler->Events()[0].event.get(), published.lock().get());
}

// Checks the table's hasher against a value recomputed here, folding emitter, DefLevel and
// EventIndex in that order.
TEST_F(VellSubscriptionManagerTest, TheTableHashesTheThreeKeyFieldsInOrder)
{
    // h = h ^ (v + 0x9e3779b9 + (h << 6) + (h >> 2)) from 0, for 1, 1, 1.
    std::uint64_t expected = 0;
    // The first step starts from h = 0, so both shifts are 0 and h = 1 + 0x9e3779b9 = 0x9e3779ba.
    expected ^= 1 + 0x9e3779b9ULL + (expected << 6) + (expected >> 2);
    ASSERT_EQ(expected, 0x9e3779baULL);
    // The second and third steps fold the remaining two fields, each also 1.
    expected ^= 1 + 0x9e3779b9ULL + (expected << 6) + (expected >> 2);
    expected ^= 1 + 0x9e3779b9ULL + (expected << 6) + (expected >> 2);
    ASSERT_EQ(expected, 0xa16fb58d2ecULL) << std::hex << expected;

    VellSubscriptionManager::SubscriptionTable::hasher const hash;
    EXPECT_EQ(hash(OcaEvent{1, {1, 1}}), expected);
    // Swapping DefLevel and EventIndex must change the hash, which shows the fields are combined
    // in order rather than symmetrically.
    EXPECT_NE(hash(OcaEvent{1, {1, 2}}), hash(OcaEvent{1, {2, 1}}));
}

// The manager is object 4 with class ID 1.3.4, version 1 and Vell class "Dev.SubscriptionManager";
// locking returns NotImplemented and SerializeItem gives null JSON.
TEST_F(VellSubscriptionManagerTest, IsObjectFourWithoutLocksParentOrChildren)
{
    EXPECT_EQ(manager.GetObjectNumber(), 4u);
    EXPECT_EQ(manager.GetID(), 4u);
    EXPECT_EQ(manager.GetClassID(), (std::vector<std::uint16_t>{1, 3, 4}));
    EXPECT_EQ(manager.GetClassVersion(), 1u);
    EXPECT_EQ(manager.GetVellClassID(), "Dev.SubscriptionManager");
    EXPECT_EQ(manager.GetState(), OCAModel::IOcaSubscriptionManager::Delivering);
    bool lockable = true;
    EXPECT_EQ(manager.GetLockable(&lockable), Status::NotImplemented);
    // `lockable` was set to true beforehand, so the call left its output untouched when it
    // returned NotImplemented.
    EXPECT_TRUE(lockable);
    EXPECT_EQ(manager.Lock(), Status::NotImplemented);
    EXPECT_EQ(manager.Unlock(), Status::NotImplemented);
    EXPECT_TRUE(manager.SerializeItem().is_null());

    // A second manager on the same device, used only as a would-be child.
    auto const child = std::make_shared<VellSubscriptionManager>("Dev.Other", device);
    // Both calls must throw runtime_error "Not supported."; ADD_FAILURE is reached only if a call
    // returned normally.
    for (auto const& call : std::vector<std::function<void()>>{[&] { manager.AddChild(child); },
                                                               [&] { manager.RemoveChild(child); }})
    {
        try
        {
            call();
            ADD_FAILURE() << "a child was accepted";
        }
        catch (std::runtime_error const& error)
        {
            EXPECT_STREQ(error.what(), "Not supported.");
        }
    }
    // Whatever a parent says, the manager stays a root item.
    manager.SetParentID(100);
    EXPECT_EQ(manager.GetParentID(), 0u);
}

// Looking up class 1.3.4, version 1, object 4 on the device yields the manager itself as an
// IOcaRoot, and it can be cast to IOcaSubscriptionManager.
TEST_F(VellSubscriptionManagerTest, TheServerFindsItAsObjectFour)
{
    auto const object = device.GetObject(OCAModel::OcaObjectIdentification({1, 3, 4}, 1, 4)).lock();
    EXPECT_EQ(object.get(), static_cast<OCAModel::IOcaRoot*>(&manager));
    EXPECT_TRUE(std::dynamic_pointer_cast<OCAModel::IOcaSubscriptionManager>(object));
}
} // namespace
