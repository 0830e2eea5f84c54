// The event proxy of a frame or channel between the server's subscription
// manager and its owner: what it subscribes, and which owner call each event
// becomes. Changes travel the way they do in the server: a fake OCA object's
// setter publishes to the instance's OCA subscription manager, the backend's
// subscription manager republishes, the proxy dispatches.

#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>

#include "RecordingOwner.h"

#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Properties/INeskOcaProperty.h>
#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <Fakes/Backend.h>
#include <Fakes/EventHandler.h>
#include <Testing/FrameBackend.h>
#include <Testing/LogCapture.h>

#include <Common/DeviceInstanceEvent.h>
#include <Common/SubscriptionIdentifiers.h>
#include <DeviceLayer/DeviceManagerEvents.h>

#include <OCAModel/IOcaRoot.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using NTAL::NTALDeviceInstanceEventProxy;

// Roles of the two objects the fixture adds to the frame's tree; the bridged role used below is
// never added, so no object stands behind it.
constexpr char const* GainRole = "Dev.Channels.1.Gain";
constexpr char const* MuteRole = "Dev.Channels.1.Mute";
// A device ID that is not the frame's, used to publish an activation the proxy must ignore.
constexpr char const* OtherDevice = "00000000-0000-0000-0000-0000000000c9";

// Public: the cases of the dispatch table reach into the fixture.
class NTALDeviceInstanceEventProxyTest : public ::testing::Test
{
public:
    // The objects go into the tree before the cache is taken, since the wrappers are built from
    // that cache; the bridged wrapper names a role with no object, so it has nothing to watch.
    NTALDeviceInstanceEventProxyTest()
    {
        frame.tree.Add<Fakes::FakeGain>(GainRole);
        frame.tree.Add<Fakes::FakeBooleanActuator>(MuteRole);
        auto const cache = frame.tree.Cache();
        gain = NTAL::CreateGainActuatorProperty("gain", GainRole, frame.tree.SharedInstance(), *cache);
        mute = NTAL::CreateBooleanActuatorProperty("mute", MuteRole, frame.tree.SharedInstance(), *cache);
        unbound = NTAL::CreateBooleanActuatorProperty("bridged", "Dev.Channels.1.Bridged",
                                                      frame.tree.SharedInstance(), *cache);
    }

    // The OCA object changes on a thread that holds the device's mutex, as
    // an update worker applying a device reply does.
    void Change(std::string const& role)
    {
        std::lock_guard const lock(*frame.device->mutex);
        frame.tree.Publish(role);
    }

    Common::DeviceInstanceEventSubscriptionIdentifier InstanceEvent(std::string const& role)
    {
        // The identifier under which the proxy and any other handler subscribe to one object's
        // events in this instance: device, instance, the object's number and the event ID.
        return {frame.DeviceID(), frame.instanceID,
                OCAModel::OcaEvent{frame.tree.Number(role), OCAModel::IOcaRoot::Events[0]}};
    }

    void PublishActivation(Common::DeviceID const& deviceID)
    {
        auto const event = std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
            deviceID, frame.instanceID, frame.instanceID);
        // Activations go out under one identifier for all devices, so the proxy must compare the
        // device ID itself, as the another-device case shows.
        backend.subscriptions.Publish(Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(),
                                      event);
    }

    void PublishUpdate(Common::DeviceID const& deviceID)
    {
        auto const event = std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(deviceID);
        // Updates are published under an identifier that carries the device ID, so only a
        // subscription for this device hears them.
        backend.subscriptions.Publish(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(deviceID), event);
    }

    // Members are built in declaration order: the log capture, the backend, the frame it adds, the
    // owner, and last the proxy bound to the frame and owner; gain, mute and unbound are filled in
    // by the constructor body.
    Testing::LogCapture log;
    Testing::FrameBackend backend;
    Testing::FrameDevice& frame = backend.AddFrame();
    std::shared_ptr<Testing::RecordingOwner> owner = std::make_shared<Testing::RecordingOwner>();
    std::shared_ptr<NTALDeviceInstanceEventProxy> proxy =
        NTALDeviceInstanceEventProxy::Create(backend.services, frame.DeviceID(), frame.instanceID, owner);
    std::shared_ptr<NTAL::INeskOcaProperty> gain, mute, unbound;
};

TEST_F(NTALDeviceInstanceEventProxyTest, EachEventBecomesTheOwnersCallForIt)
{
    // Each case subscribes on a fresh proxy, publishes one event and lists the owner calls it
    // expects, in order; an empty list means the event must be dropped.
    struct Case
    {
        char const* what;
        std::function<void(NTALDeviceInstanceEventProxyTest&)> subscribe;
        std::function<void(NTALDeviceInstanceEventProxyTest&)> publish;
        // Owner records such as "property gain" for a wrapper or "object N" for an object number.
        std::vector<std::string> calls;
    } const cases[] = {
        {"a watched wrapper's object changes",
         [](auto& t) { t.proxy->SubscribePropertyChanged(t.gain); },
         [](auto& t) { t.gain->FromJSON(nlohmann::json{{"gain", -3}}); }, {"property gain"}},
        {"a wrapper subscribed twice gets one call",
         [](auto& t) {
             t.proxy->SubscribePropertyChanged(t.gain);
             t.proxy->SubscribePropertyChanged(t.gain);
         },
         [](auto& t) { t.Change(GainRole); }, {"property gain"}},
        {"a wrapper and the number of its object: wrapper first",
         [](auto& t) {
             // The number is subscribed before the wrapper, yet the wrapper's call comes first, so
             // dispatch order does not follow subscription order.
             t.proxy->SubscribeObjectNumber(t.frame.tree.Number(GainRole));
             t.proxy->SubscribePropertyChanged(t.gain);
         },
         [](auto& t) { t.Change(GainRole); },
         {"property gain", "object " + std::to_string(frame.tree.Number(GainRole))}},
        {"an object watched by number",
         [](auto& t) { t.proxy->SubscribeObjectNumber(t.frame.tree.Number(MuteRole)); },
         [](auto& t) { t.Change(MuteRole); }, {"object " + std::to_string(frame.tree.Number(MuteRole))}},
        {"an unwatched object of a subscription made for another reason",
         [](auto& t) {
             // The proxy gets mute's event through a direct subscription, but it watches neither
             // mute's wrapper nor mute's number, so it has no owner call to make.
             t.proxy->SubscribePropertyChanged(t.gain);
             t.backend.subscriptions.Subscribe(t.InstanceEvent(MuteRole), t.proxy);
         },
         [](auto& t) { t.Change(MuteRole); }, {}},
        {"a device update", [](auto& t) { t.proxy->SubscribeDeviceUpdate(); },
         [](auto& t) { t.PublishUpdate(t.frame.DeviceID()); }, {"state"}},
        {"an activation of the proxy's device", [](auto& t) { t.proxy->SubscribeInstanceActivation(); },
         [](auto& t) { t.PublishActivation(t.frame.DeviceID()); }, {"activation"}},
        {"an activation of another device", [](auto& t) { t.proxy->SubscribeInstanceActivation(); },
         [](auto& t) { t.PublishActivation(Common::DeviceIDFromString(OtherDevice)); }, {}},
        {"an event of the instance that is no property change",
         [](auto& t) { t.proxy->SubscribePropertyChanged(t.gain); },
         [](auto& t) {
             // Event data of the watched object that is no property change reaches the proxy, and
             // no owner call follows.
             auto const data = std::make_shared<OCAModel::OcaEventData>(t.frame.tree.Number(GainRole),
                                                                        OCAModel::IOcaRoot::Events[0]);
             t.proxy->OnEvent(std::make_shared<Common::DeviceInstanceEvent>(t.frame.DeviceID(), t.frame.instanceID,
                                                                            data));
         },
         {}},
        {"a discovery event handed over directly", [](auto&) {},
         [](auto& t) {
             // The proxy never subscribes to discovery events, so handing one over directly calls
             // nothing.
             t.proxy->OnEvent(std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(t.frame.DeviceID(), 1));
         },
         {}},
        {"an event that has gone", [](auto&) {}, [](auto& t) { t.proxy->OnEvent(std::weak_ptr<Common::IEvent>()); },
         {}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto& self = *this;
        // A new proxy per case starts with empty watch lists; the owner is shared, but Take
        // returns only the calls since the last Take, so no case sees another's calls.
        proxy = NTALDeviceInstanceEventProxy::Create(backend.services, frame.DeviceID(), frame.instanceID, owner);
        c.subscribe(self);
        c.publish(self);
        EXPECT_EQ(owner->Take(), c.calls);
    }
}

TEST_F(NTALDeviceInstanceEventProxyTest, AWrapperIsListedOnceHoweverOftenItIsSubscribed)
{
    // One unsubscribe undoes three subscriptions of the wrapper and leaves the instance's OCA
    // subscription manager with none, so the proxy lists a wrapper once rather than counting it.
    for (int i = 0; i < 3; ++i)
    {
        proxy->SubscribePropertyChanged(gain);
    }
    proxy->UnsubscribePropertyChanged(gain);
    Change(GainRole);
    EXPECT_THAT(owner->Take(), IsEmpty()) << "unsubscribing withdraws the manager's subscription";
    EXPECT_EQ(frame.tree.SubscriptionManager().Count(), 0u);

    // The object's events come again through its number: had the wrapper
    // stayed listed, it would be told too.
    proxy->SubscribeObjectNumber(frame.tree.Number(GainRole));
    Change(GainRole);
    EXPECT_THAT(owner->Take(), ElementsAre("object " + std::to_string(frame.tree.Number(GainRole))));
}

TEST_F(NTALDeviceInstanceEventProxyTest, UnsubscribingAnObjectNumberEndsItsCalls)
{
    // The number is subscribed twice but withdrawn once, and that single unsubscribe ends both its
    // calls and its subscription.
    auto const number = frame.tree.Number(MuteRole);
    proxy->SubscribeObjectNumber(number);
    proxy->SubscribeObjectNumber(number);
    proxy->UnsubscribeObjectNumber(number);
    Change(MuteRole);
    EXPECT_THAT(owner->Take(), IsEmpty());
    proxy->UnsubscribeObjectNumber(number); // not watched: nothing to do
    EXPECT_EQ(frame.tree.SubscriptionManager().Count(), 0u);
}

TEST_F(NTALDeviceInstanceEventProxyTest, WithdrawingOneWatchOfAnObjectKeepsTheOthers)
{
    // The manager holds one subscription per object for the proxy, which a
    // wrapper, a second wrapper of the same object and the object's number
    // share.
    auto const gainNumber = frame.tree.Number(GainRole);
    // A second wrapper of the gain object under another name, so two wrappers and the object's
    // number all watch one object.
    auto const again = NTAL::CreateGainActuatorProperty("level", GainRole, frame.tree.SharedInstance(),
                                                        *frame.tree.Cache());
    proxy->SubscribePropertyChanged(gain);
    proxy->SubscribePropertyChanged(again);
    proxy->SubscribeObjectNumber(gainNumber);

    // Each withdrawal removes one watch: without gain, level and the number are still called;
    // without the number, only level; without level, nothing, and no subscription remains.
    proxy->UnsubscribePropertyChanged(gain);
    Change(GainRole);
    EXPECT_THAT(owner->Take(), ElementsAre("property level", "object " + std::to_string(gainNumber)));
    proxy->UnsubscribeObjectNumber(gainNumber);
    Change(GainRole);
    EXPECT_THAT(owner->Take(), ElementsAre("property level"));
    proxy->UnsubscribePropertyChanged(again);
    Change(GainRole);
    EXPECT_THAT(owner->Take(), IsEmpty());
    EXPECT_EQ(frame.tree.SubscriptionManager().Count(), 0u) << "the last watch withdraws the subscription";
}

TEST_F(NTALDeviceInstanceEventProxyTest, SubscribesWhatTheOwnerWatchesUnderTheIdentifiersOfItsDevice)
{
    // The recorder stands in for the backend's manager, so each subscribe and unsubscribe the
    // proxy makes becomes a line to compare.
    Fakes::FakeSubscriptionManager recorder;
    backend.services->subscriptionManager = &recorder;
    auto const device = frame.DeviceID().ToString();
    auto const instance = frame.instanceID.ToString();
    auto const gainNumber = std::to_string(frame.tree.Number(GainRole));

    proxy->SubscribePropertyChanged(gain);
    proxy->SubscribePropertyChanged(unbound); // no object: nothing to subscribe
    proxy->SubscribeObjectNumber(77);
    proxy->SubscribeDeviceUpdate();
    proxy->SubscribeInstanceActivation();
    proxy->UnsubscribePropertyChanged(unbound);
    proxy->UnsubscribePropertyChanged(gain);
    proxy->UnsubscribeObjectNumber(78); // not watched
    proxy->UnsubscribeObjectNumber(77);
    proxy->UnsubscribeDeviceUpdate();
    proxy->UnsubscribeInstanceActivation();
    proxy->SubscribePropertyChanged(std::weak_ptr<NTAL::INeskOcaProperty>()); // gone: nothing

    // Only watches with a target reach the manager: the unbound wrapper, the gone wrapper and the
    // unwatched number 78 leave no line, and the withdrawals mirror the subscriptions in the same
    // order.
    EXPECT_THAT(recorder.Lines(), ElementsAre("subscribe instance " + device + " " + instance + " " + gainNumber + " 1.1",
                                              "subscribe instance " + device + " " + instance + " 77 1.1",
                                              "subscribe update " + device, "subscribe activation",
                                              "unsubscribe instance " + device + " " + instance + " " + gainNumber + " 1.1",
                                              "unsubscribe instance " + device + " " + instance + " 77 1.1",
                                              "unsubscribe update " + device, "unsubscribe activation"));
}

TEST_F(NTALDeviceInstanceEventProxyTest, AWrapperWithoutObjectIsNeverCalled)
{
    // Subscribing and then withdrawing the unbound wrapper leaves the mute watch untouched.
    proxy->SubscribePropertyChanged(unbound);
    proxy->SubscribePropertyChanged(mute);
    Change(MuteRole);
    proxy->UnsubscribePropertyChanged(unbound);
    EXPECT_THAT(owner->Take(), ElementsAre("property mute"));
}

TEST_F(NTALDeviceInstanceEventProxyTest, EventsAfterTheOwnerHasGoneAreIgnored)
{
    proxy->SubscribePropertyChanged(gain);
    proxy->SubscribeDeviceUpdate();
    // The proxy does not keep its owner alive: after the reset the weak pointer has expired, and
    // the later events find no owner and throw nothing.
    std::weak_ptr<Testing::RecordingOwner> const gone = owner;
    owner.reset();
    EXPECT_NO_THROW(Change(GainRole));
    EXPECT_NO_THROW(PublishUpdate(frame.DeviceID()));
    EXPECT_TRUE(gone.expired());
}

TEST_F(NTALDeviceInstanceEventProxyTest, AFailingOwnerNeitherReachesThePublisherNorCostsTheNextHandlerItsEvent)
{
    // Every owner call throws; the proxy catches each throw, so the publisher sees no exception
    // and a handler subscribed after the proxy still gets its one event.
    owner->failure = [] { throw std::runtime_error("No instance."); };
    auto const next = std::make_shared<Fakes::RecordingHandler>();
    proxy->SubscribePropertyChanged(gain);
    proxy->SubscribeObjectNumber(frame.tree.Number(GainRole));
    proxy->SubscribeDeviceUpdate();
    backend.subscriptions.Subscribe(InstanceEvent(GainRole), next);

    EXPECT_NO_THROW(Change(GainRole));
    // The update fails as well, which gives the third call, "state".
    EXPECT_NO_THROW(PublishUpdate(frame.DeviceID()));
    // Each owner call fails on its own: the object call still follows.
    EXPECT_THAT(owner->Take(), ElementsAre("property gain", "object " + std::to_string(frame.tree.Number(GainRole)),
                                           "state"));
    EXPECT_EQ(next->count, 1);
    auto const warnings = log.LinesOf("NTALDeviceInstanceEventProxy.cpp");
    // One warning per failed call, three in all, each with the device ID in brackets and the
    // exception's message.
    ASSERT_EQ(warnings.size(), 3u);
    for (auto const& line : warnings)
    {
        EXPECT_EQ(line.severity, Common::Warning);
        EXPECT_THAT(line.text, ::testing::HasSubstr("[" + frame.DeviceID().ToString() + "]"));
        EXPECT_THAT(line.text, ::testing::HasSubstr("No instance."));
    }

    // A layer failure keeps its message in the log line.
    owner->failure = [] { throw NTAL::NeskOcaPropertyException("gain", "Can not read gain value."); };
    // A property exception is logged as its message followed by the property name in parentheses.
    Change(GainRole);
    EXPECT_THAT(log.LinesOf("NTALDeviceInstanceEventProxy.cpp").back().text,
                ::testing::HasSubstr("Can not read gain value.(gain)"));
}

TEST_F(NTALDeviceInstanceEventProxyTest, SubscribingWithoutASubscriptionManagerFails)
{
    // With no subscription manager, both kinds of subscription throw rather than doing nothing.
    backend.services->subscriptionManager = nullptr;
    EXPECT_THROW(proxy->SubscribeDeviceUpdate(), std::runtime_error);
    EXPECT_THROW(proxy->SubscribePropertyChanged(gain), std::runtime_error);
}
} // namespace
