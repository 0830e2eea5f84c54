/*
 * Tests DeviceLayer::Device, which keeps an ordered list of instance entries made by a fake
 * factory. Each entry has an instance, an ID, a classification (Active, Incoming or Unclassified),
 * a creation time and a mutex. The fixture builds a device whose clock returns 100, so it starts
 * as "A100" in Layout's notation. Document builds recall JSON and Recall feeds that JSON to the
 * device. The tests cover creation, state derivation, the rules for creating, activating,
 * reclassifying, removing and updating entries, and Store/Recall round trips. They also check that
 * a failed recall leaves the device unchanged.
 */
#include <DeviceLayer/Device.h>

#include <Fakes/DeviceInstance.h>

#include <Common/TolvoIDGenerator.h>
#include <Logger/Base64.h>

#include <Testing/Bytes.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Testing::Bytes;
using Classification = Common::DeviceInstanceClassification;
using InstanceState = Common::DeviceInstanceState;
using Common::DeviceState;
using DeviceException = Common::IDevice::DeviceException;
using InstanceNotFound = Common::IDevice::DeviceInstanceNotFoundException;
using Fakes::AsFake;

// The message of the DeviceException `action` throws, "<none>" when it throws
// nothing. Other exceptions pass.
std::string DeviceErrorOf(std::function<void()> const& action)
{
    try
    {
        action();
    }
    catch (DeviceException const& error)
    {
        return error.GetMessage();
    }
    // Reached only when the action returns normally.
    return "<none>";
}

std::string InstanceIDText(int n)
{
    // For a single-digit n, the eleven zeros plus the digit fill the twelve-digit last group, e.g.
    // n = 1 gives "00000000-0000-4000-8000-000000000001".
    return "00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(n);
}

struct DeviceFixture : ::testing::Test
{
    std::shared_ptr<Fakes::FakeFactory> factory = std::make_shared<Fakes::FakeFactory>("PA4-1200");
    std::shared_ptr<std::recursive_mutex> mutex = std::make_shared<std::recursive_mutex>();
    // The lambda returns 100, which becomes the creation time of the first entry, hence "A100".
    std::shared_ptr<DeviceLayer::Device> device =
        DeviceLayer::Device::CreateForName(factory, "1234", mutex, [] { return std::int64_t{100}; });

    std::shared_ptr<Common::IDeviceInstance> Active() const { return device->GetActiveInstance().instance; }

    // The entries as "A100 I105 U90": classification letter and creation time,
    // in stored order.
    std::string Layout() const
    {
        std::string layout;
        for (auto const& entry : device->GetInstances())
        {
            layout += layout.empty() ? "" : " ";
            layout += "AIU?"[std::min(static_cast<int>(entry.classification), 3)];
            layout += std::to_string(entry.creationTime);
        }
        return layout;
    }

    // A recall document of this device's factory, one entry per (class, time).
    static nlohmann::json Document(std::vector<std::pair<int, std::int64_t>> const& entries)
    {
        // Classification numbers follow Layout's mapping (0 Active, 1 Incoming, 2 Unclassified).
        // Entry n gets InstanceIDText(n) and the Base64 of "config-n". The TypeID matches the
        // factory, so a recall of an unmodified document is accepted.
        auto instances = nlohmann::json::array();
        int n = 0;
        for (auto const& [classification, time] : entries)
        {
            ++n;
            auto const configuration = "config-" + std::to_string(n);
            instances.push_back({{"InstanceID", InstanceIDText(n)},
                                 {"Classification", classification},
                                 {"Descriptor", {{"CreationDateTime", time}}},
                                 {"Instance", Serialization::Base64Encode(Bytes(configuration))}});
        }
        return {{"DeviceID", "01010101-0101-0101-0100-010203040506"},
                {"TypeID", "PA4-1200"},
                {"Instances", instances}};
    }

    // Serializes the document to bytes first, because Device::Recall takes raw bytes, not JSON.
    void Recall(nlohmann::json const& document) { device->Recall(Bytes(document.dump())); }
};
} // namespace

TEST_F(DeviceFixture, CreateForNameDerivesTheIDFromTheNameAndActivatesTheFirstInstance)
{
    EXPECT_EQ(device->GetDeviceID(), Common::TolvoIDGenerator::GenerateDeviceID("1234"));
    EXPECT_EQ(device->GetTypeID(), "PA4-1200");
    EXPECT_EQ(device->GetMutex(), mutex);
    EXPECT_EQ(Layout(), "A100");
    auto const entry = device->GetActiveInstance();
    EXPECT_EQ(entry.mutex, mutex);
    EXPECT_FALSE(entry.instanceID.IsNil());
    // factory->made records each instance the factory made; the first one became the active entry.
    EXPECT_EQ(entry.instance, factory->made.at(0).lock());
}

TEST_F(DeviceFixture, CreateDerivesTheIDFromTheFirstInstance)
{
    auto const other = DeviceLayer::Device::Create(factory, mutex);
    auto const uniqueID = other->GetActiveInstance().instance->GetUniqueIdentificationString();
    // An rfind starting at position 0 is a prefix test: the unique string must begin with
    // "VIRTUAL_".
    EXPECT_EQ(uniqueID.rfind("VIRTUAL_", 0), 0u);
    EXPECT_EQ(other->GetDeviceID(), Common::TolvoIDGenerator::GenerateDeviceID(uniqueID));
}

TEST_F(DeviceFixture, CreationNeedsAFactoryThatDeliversInstances)
{
    // A null factory fails at the device step, while a factory that returns nothing fails at the
    // instance step, so the two messages differ.
    EXPECT_EQ(DeviceErrorOf([&] { DeviceLayer::Device::Create(nullptr, mutex); }),
              "Cannot create device, invalid factory.");
    EXPECT_EQ(DeviceErrorOf([&] { DeviceLayer::Device::CreateForName(nullptr, "1", mutex); }),
              "Cannot create device, invalid factory.");
    factory->returnNothing = true;
    EXPECT_EQ(DeviceErrorOf([&] { DeviceLayer::Device::Create(factory, mutex); }),
              "Cannot create instance, invalid factory.");
    EXPECT_EQ(DeviceErrorOf([&] { device->CreateInstance(Classification::Incoming, 200); }),
              "Cannot create instance, invalid factory.");
    // The failed CreateInstance left the existing entries as they were.
    EXPECT_EQ(Layout(), "A100");
}

TEST_F(DeviceFixture, DeviceWithoutLiveFactoryKeepsItsInstancesButMakesNoMore)
{
    auto const active = Active();
    // Once the fixture drops its reference, the device can no longer create through the factory,
    // but it still holds its existing active instance.
    factory.reset();
    EXPECT_EQ(Active(), active);
    EXPECT_EQ(DeviceErrorOf([&] { device->CreateInstance(Classification::Incoming, 200); }),
              "Cannot create instance, invalid factory.");
}

TEST_F(DeviceFixture, StateFollowsTheActiveAndIncomingInstances)
{
    struct Case
    {
        InstanceState active;
        std::vector<InstanceState> incoming;
        DeviceState expected;
    };
    using S = InstanceState;
    // With no incoming entry, the state follows the active instance. Any Online incoming makes it
    // OutOfSync, even next to an Error incoming. Otherwise an Error incoming makes it Error.
    // Offline, Initializing and Virtual incoming entries leave the active's mapping in place.
    Case const cases[] = {
        {S::Initializing, {}, DeviceState::NotReady},
        {S::Online, {}, DeviceState::InSync},
        {S::Offline, {}, DeviceState::Offline},
        {S::Virtual, {}, DeviceState::Virtual},
        {S::Error, {}, DeviceState::Error},
        {S::Online, {S::Online}, DeviceState::OutOfSync},
        {S::Offline, {S::Online}, DeviceState::OutOfSync},
        {S::Error, {S::Online}, DeviceState::OutOfSync},
        {S::Online, {S::Error}, DeviceState::Error},
        {S::Virtual, {S::Error}, DeviceState::Error},
        {S::Online, {S::Offline}, DeviceState::InSync},
        {S::Virtual, {S::Initializing}, DeviceState::Virtual},
        {S::Online, {S::Virtual}, DeviceState::InSync},
        {S::Online, {S::Error, S::Online}, DeviceState::OutOfSync},
        {S::Offline, {S::Offline, S::Error}, DeviceState::Error},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "active " << int(c.active) << ", " << c.incoming.size() << " incoming");
        // Every incoming entry gets time 101. Recall accepts several Incoming entries, unlike
        // CreateInstance, which keeps only one.
        std::vector<std::pair<int, std::int64_t>> layout{{0, 100}};
        for (std::size_t i = 0; i < c.incoming.size(); ++i)
        {
            layout.emplace_back(1, 101);
        }
        // Each recall replaces all entries, so no case sees instances from the previous one.
        Recall(Document(layout));
        auto const entries = device->GetInstances();
        // States are set after the recall because the recall creates new fake instances.
        AsFake(entries.at(0).instance).state = c.active;
        for (std::size_t i = 0; i < c.incoming.size(); ++i)
        {
            AsFake(entries.at(i + 1).instance).state = c.incoming[i];
        }
        EXPECT_EQ(device->GetState(), c.expected);
    }
}

TEST_F(DeviceFixture, StateOfAnUnknownInstanceStateIsAnError)
{
    // A state value that no case in the table covers; GetState reports it as a runtime_error
    // rather than picking a state.
    AsFake(Active()).state = static_cast<InstanceState>(5);
    try
    {
        device->GetState();
        FAIL() << "no exception";
    }
    catch (std::runtime_error const& error)
    {
        EXPECT_STREQ(error.what(), "Not implemented! InstanceState @Device::GetState()");
    }
}

TEST_F(DeviceFixture, IncomingAdditionsKeepTheNewestAndOnTiesTheOneAddedLast)
{
    struct Case
    {
        std::int64_t first;
        std::int64_t second;
        bool secondKept;
    };
    // If the second time is newer it is kept, if older it is dropped, and on a tie (100, 100) the
    // second one wins.
    Case const cases[] = {{100, 105, true}, {105, 100, false}, {100, 100, true}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
        auto const first = device->CreateInstance(Classification::Incoming, c.first);
        auto const second = device->CreateInstance(Classification::Incoming, c.second);
        // The returned entry says Incoming even in the 105-then-100 case, where that entry is
        // dropped right away.
        EXPECT_EQ(second.classification, Classification::Incoming) << "the new entry is returned as created";
        auto const incoming = device->GetInstances(Classification::Incoming);
        ASSERT_EQ(incoming.size(), 1u);
        EXPECT_EQ(incoming[0].instance, c.secondKept ? second.instance : first.instance);
        // Two entries means the active entry plus the single kept incoming one.
        EXPECT_EQ(device->GetInstances().size(), 2u);
        // Returns the device to just its active entry before the next case.
        device->RemoveInactiveInstances();
    }
}

TEST_F(DeviceFixture, IncomingAdditionDropsUnclassifiedEntries)
{
    auto const incoming = device->CreateInstance(Classification::Incoming, 110);
    // The entry is turned Unclassified at time 110, newer than the incoming entry created next.
    // That incoming entry, at 90, still replaces it, so unclassified entries are dropped whatever
    // their time.
    device->ReclassifyInstance(incoming.instance, Classification::Unclassified);
    EXPECT_EQ(Layout(), "A100 U110");
    device->CreateInstance(Classification::Incoming, 90);
    EXPECT_EQ(Layout(), "A100 I90");
}

TEST_F(DeviceFixture, UnclassifiedCreationAlwaysFails)
{
    EXPECT_EQ(DeviceErrorOf([&] { device->CreateInstance(Classification::Unclassified, 200); }),
              "Cannot create unclassified instance, maximum count exceeded.");
    EXPECT_EQ(Layout(), "A100");
    // The request fails before the factory is asked, so it still has made only the first instance.
    EXPECT_EQ(factory->made.size(), 1u);
}

TEST_F(DeviceFixture, ActiveCreationReplacesTheActiveAndDropsUnclassified)
{
    // Layout before is "A100 I102 U101". The new active drops both the old active and the
    // unclassified entry, keeps the incoming one, and is appended last.
    Recall(Document({{0, 100}, {1, 102}, {2, 101}}));
    auto const oldActive = Active();
    auto const created = device->CreateInstance(Classification::Active, 103);

    EXPECT_EQ(created.classification, Classification::Active);
    EXPECT_EQ(Active(), created.instance);
    EXPECT_EQ(Layout(), "I102 A103");
    EXPECT_FALSE(device->HasInstance(oldActive));
}

TEST_F(DeviceFixture, ActivationTable)
{
    // Layout before: A100 I101 U102 (from recall data).
    struct Case
    {
        char const* name;
        int target; // entry index to activate, -1 for an unknown instance
        char const* layoutAfter;
        bool throwsNotFound;
    };
    // Activating the incoming entry drops both the old active and the unclassified entry.
    // Activating the unclassified entry drops only the old active. Activating the current active
    // changes nothing, and an unknown instance throws and leaves the layout intact.
    Case const cases[] = {
        {"the incoming entry", 1, "A101", false},
        {"the unclassified entry", 2, "I101 A102", false},
        {"the active entry", 0, "A100 I101 U102", false},
        {"an unknown instance", -1, "A100 I101 U102", true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recall(Document({{0, 100}, {1, 101}, {2, 102}}));
        auto const entries = device->GetInstances();
        // A fresh factory instance that was never added to the device serves as the unknown one.
        auto const target = c.target < 0 ? factory->CreateDeviceInstance() : entries.at(c.target).instance;
        if (c.throwsNotFound)
        {
            EXPECT_THROW(device->ActivateInstance(target), InstanceNotFound);
        }
        else
        {
            device->ActivateInstance(target);
            EXPECT_EQ(Active(), target);
        }
        EXPECT_EQ(Layout(), c.layoutAfter);
    }
}

TEST_F(DeviceFixture, ActivationByID)
{
    auto const incoming = device->CreateInstance(Classification::Incoming, 101);
    device->ActivateInstance(incoming.instanceID);
    EXPECT_EQ(Active(), incoming.instance);
    EXPECT_EQ(Layout(), "A101");
    // A newly generated ID is not held by any entry.
    EXPECT_THROW(device->ActivateInstance(Common::TolvoIDGenerator::GenerateDeviceInstanceID()), InstanceNotFound);
}

TEST_F(DeviceFixture, ReclassificationTable)
{
    struct Case
    {
        char const* name;
        int target; // entry index of A100 I101 U102, -1 for an unknown one
        Classification to;
        char const* layoutAfter;
        char const* error; // DeviceException message, "<none>", or "not found"
    };
    // The active entry may only be "reclassified" to Active, which is a no-op. Incoming-to-Active
    // behaves like activation. Unclassified-to-Incoming yields two Incoming entries, because
    // reclassification does not apply the single-incoming rule of CreateInstance.
    Case const cases[] = {
        {"active to incoming", 0, Classification::Incoming, "A100 I101 U102",
         "Invalid re-classification of currently active instance."},
        {"active to unclassified", 0, Classification::Unclassified, "A100 I101 U102",
         "Invalid re-classification of currently active instance."},
        {"active to active", 0, Classification::Active, "A100 I101 U102", "<none>"},
        {"incoming to active", 1, Classification::Active, "A101", "<none>"},
        {"incoming to unclassified", 1, Classification::Unclassified, "A100 U101 U102", "<none>"},
        {"unclassified to incoming", 2, Classification::Incoming, "A100 I101 I102", "<none>"},
        {"unknown instance", -1, Classification::Incoming, "A100 I101 U102", "Device instance not found."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recall(Document({{0, 100}, {1, 101}, {2, 102}}));
        auto const target =
            c.target < 0 ? factory->CreateDeviceInstance() : device->GetInstances().at(c.target).instance;
        // DeviceErrorOf returns the not-found message here, so the not-found exception is caught
        // as a DeviceException.
        EXPECT_EQ(DeviceErrorOf([&] { device->ReclassifyInstance(target, c.to); }), c.error);
        EXPECT_EQ(Layout(), c.layoutAfter);
    }
}

TEST_F(DeviceFixture, ReclassificationByID)
{
    auto const incoming = device->CreateInstance(Classification::Incoming, 101);
    device->ReclassifyInstance(incoming.instanceID, Classification::Active);
    EXPECT_EQ(Active(), incoming.instance);
    EXPECT_THROW(device->ReclassifyInstance(Common::TolvoIDGenerator::GenerateDeviceInstanceID(),
                                            Classification::Incoming),
                 InstanceNotFound);
}

TEST_F(DeviceFixture, RemovalSparesTheActiveInstanceAndIgnoresUnknownOnes)
{
    auto const incomingID = device->CreateInstance(Classification::Incoming, 101).instanceID;
    // Removing the active entry is refused both by instance and by ID.
    EXPECT_EQ(DeviceErrorOf([&] { device->RemoveInstance(Active()); }), "Cannot remove active instance.");
    EXPECT_EQ(DeviceErrorOf([&] { device->RemoveInstance(device->GetActiveInstance().instanceID); }),
              "Cannot remove active instance.");
    // Removing an instance or ID the device does not hold is silently ignored.
    device->RemoveInstance(factory->CreateDeviceInstance());
    device->RemoveInstance(Common::TolvoIDGenerator::GenerateDeviceInstanceID());
    EXPECT_EQ(Layout(), "A100 I101");

    device->RemoveInstance(incomingID);
    EXPECT_EQ(Layout(), "A100");
    // made.at(1) is the incoming instance. The test kept only its ID, so the device's reference
    // was the last one.
    EXPECT_TRUE(factory->made.at(1).expired()) << "the device held the only reference";
}

TEST_F(DeviceFixture, RemoveInactiveInstancesKeepsOnlyTheActiveEntry)
{
    // The active entry is second in the document, so the removal must find it by classification,
    // not by position.
    Recall(Document({{1, 101}, {0, 100}, {2, 102}}));
    auto const active = device->GetActiveInstance();
    device->RemoveInactiveInstances();
    ASSERT_EQ(device->GetInstances().size(), 1u);
    EXPECT_EQ(device->GetInstances()[0].instanceID, active.instanceID);
}

TEST_F(DeviceFixture, LookupsByInstanceIDAndObject)
{
    auto const incoming = device->CreateInstance(Classification::Incoming, 101);
    EXPECT_TRUE(device->HasInstance(incoming.instance));
    // A null instance is reported as absent, not as an error.
    EXPECT_FALSE(device->HasInstance(nullptr));
    EXPECT_EQ(device->GetInstance(incoming.instance).instanceID, incoming.instanceID);
    EXPECT_EQ(device->GetInstance(incoming.instanceID).instance, incoming.instance);
    EXPECT_EQ(device->GetInstance(*incoming.instance).instanceID, incoming.instanceID);

    auto const stranger = factory->CreateDeviceInstance();
    EXPECT_FALSE(device->HasInstance(stranger));
    // The stranger comes from the same factory but was never added, so all three lookups fail.
    EXPECT_THROW(device->GetInstance(stranger), InstanceNotFound);
    EXPECT_THROW(device->GetInstance(*stranger), InstanceNotFound);
    EXPECT_THROW(device->GetInstance(Common::TolvoIDGenerator::GenerateDeviceInstanceID()), InstanceNotFound);

    EXPECT_EQ(device->GetInstances(Classification::Incoming).size(), 1u);
    EXPECT_TRUE(device->GetInstances(Classification::Unclassified).empty());
}

TEST_F(DeviceFixture, OnlineIncomingInstance)
{
    // With no incoming entry the lookup throws. It also throws while the incoming entry is not yet
    // Online.
    EXPECT_THROW(device->GetOnlineIncomingInstance(), InstanceNotFound);
    auto const incoming = device->CreateInstance(Classification::Incoming, 101);
    EXPECT_THROW(device->GetOnlineIncomingInstance(), InstanceNotFound);
    AsFake(incoming.instance).state = InstanceState::Online;
    EXPECT_EQ(device->GetOnlineIncomingInstance().instance, incoming.instance);
    AsFake(Active()).state = InstanceState::Online;
    device->ActivateInstance(incoming.instance);
    // Activation turns the online incoming entry into the active one, leaving no incoming entry.
    EXPECT_THROW(device->GetOnlineIncomingInstance(), InstanceNotFound) << "the active instance is not incoming";
}

TEST_F(DeviceFixture, UpdateReclassifiesAnIncomingInstanceByItsStateChange)
{
    using S = InstanceState;
    struct Case
    {
        char const* name;
        S before;
        S after;
        bool unmanaged;
        bool sameConfiguration;
        char const* outcome; // "active", "incoming" or "removed"
    };
    // The incoming entry's state before and after its own update decides its fate. Offline removes
    // it. Online activates it if its configuration equals the active's, or if the update is
    // unmanaged. Error keeps it when managed and removes it when unmanaged. Online to Online, a
    // change to Virtual, and Offline to Initializing keep it as incoming.
    Case const cases[] = {
        {"goes offline", S::Initializing, S::Offline, false, true, "removed"},
        {"online and equal", S::Initializing, S::Online, false, true, "active"},
        {"online and different", S::Initializing, S::Online, false, false, "incoming"},
        {"online, unmanaged", S::Initializing, S::Online, true, false, "active"},
        {"error, managed", S::Initializing, S::Error, false, true, "incoming"},
        {"error, unmanaged", S::Initializing, S::Error, true, true, "removed"},
        {"no change", S::Online, S::Online, true, true, "incoming"},
        {"to virtual", S::Initializing, S::Virtual, true, true, "incoming"},
        {"offline to initializing", S::Offline, S::Initializing, false, true, "incoming"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a device holding only its active entry.
        device->RemoveInactiveInstances();
        auto const oldActive = Active();
        AsFake(oldActive).state = S::Online;
        auto const incoming = device->CreateInstance(Classification::Incoming, 101).instance;
        AsFake(incoming).state = c.before;
        // The fixture's instances use the fake's "default" configuration, so "default" counts as
        // equal to the active's.
        AsFake(incoming).configuration = c.sameConfiguration ? "default" : "other";
        // onUpdate sets the state the incoming instance reaches during UpdateInstance.
        AsFake(incoming).onUpdate = [after = c.after](Fakes::FakeDeviceInstance& self) { self.state = after; };

        device->UpdateInstance(incoming, c.unmanaged);

        // UpdateInstance calls the instance's own update exactly once.
        EXPECT_EQ(AsFake(incoming).updates, 1);
        std::string const outcome = !device->HasInstance(incoming) ? "removed"
                                    : Active() == incoming        ? "active"
                                                                  : "incoming";
        EXPECT_EQ(outcome, c.outcome);
        // The old active survives unless the incoming entry took its place.
        EXPECT_EQ(device->HasInstance(oldActive), outcome != "active");
        if (outcome == "active")
        {
            // After an activation the incoming instance is active; a new Active entry at 100
            // replaces it, and the next case's RemoveInactiveInstances clears the rest.
            device->CreateInstance(Classification::Active, 100); // back to a fresh device
        }
    }
}

TEST_F(DeviceFixture, OutOfSyncEndsWhenTheIncomingInstanceGoesOffline)
{
    AsFake(Active()).state = InstanceState::Online;
    auto const incoming = device->CreateInstance(Classification::Incoming, 101).instance;
    AsFake(incoming).configuration = "other";
    AsFake(incoming).onUpdate = [](Fakes::FakeDeviceInstance& self) { self.state = InstanceState::Online; };
    // Online with a configuration that differs from the active's keeps the entry incoming and
    // makes the device OutOfSync.
    device->UpdateInstance(incoming, false);
    EXPECT_EQ(device->GetState(), DeviceState::OutOfSync);

    AsFake(incoming).onUpdate = [](Fakes::FakeDeviceInstance& self) { self.state = InstanceState::Offline; };
    // Going Offline removes the incoming entry, which brings the device back to InSync.
    device->UpdateInstance(incoming, false);
    EXPECT_FALSE(device->HasInstance(incoming));
    EXPECT_EQ(device->GetState(), DeviceState::InSync);
}

TEST_F(DeviceFixture, UpdateOfTheActiveOrAnUnknownInstance)
{
    auto const active = Active();
    AsFake(active).onUpdate = [](Fakes::FakeDeviceInstance& self) { self.state = InstanceState::Offline; };
    // An update of the active instance never changes classifications; only the derived state
    // follows the new Offline state.
    device->UpdateInstance(active, true);
    EXPECT_EQ(Active(), active);
    EXPECT_EQ(device->GetState(), DeviceState::Offline);

    EXPECT_THROW(device->UpdateInstance(factory->CreateDeviceInstance(), false), InstanceNotFound);
    // Both an instance that was never added and a null instance throw not-found.
    EXPECT_THROW(device->UpdateInstance(nullptr, false), InstanceNotFound);
}

TEST_F(DeviceFixture, UpdateFailurePassesThroughAndReleasesTheMutex)
{
    AsFake(Active()).onUpdate = [](Fakes::FakeDeviceInstance&) { throw std::runtime_error("network down"); };
    EXPECT_THROW(device->UpdateInstance(Active(), false), std::runtime_error);
    bool freeElsewhere = false;
    // The check runs on another thread because a recursive mutex would also lock on a thread that
    // still held it.
    std::thread([&] {
        freeElsewhere = mutex->try_lock();
        if (freeElsewhere)
        {
            mutex->unlock();
        }
    }).join();
    EXPECT_TRUE(freeElsewhere);
}

TEST_F(DeviceFixture, StoreWritesCompactJSONWithSortedKeys)
{
    auto const entry = device->GetActiveInstance();
    // Store writes compact JSON with the object keys in alphabetical order. "Instance" holds the
    // Base64 of the instance's configuration.
    std::string const expected = R"({"DeviceID":")" + device->GetDeviceID().ToString() +
                                 R"(","Instances":[{"Classification":0,"Descriptor":{"CreationDateTime":100},)"
                                 R"("Instance":"ZGVmYXVsdA==","InstanceID":")" +
                                 entry.instanceID.ToString() + R"("}],"TypeID":"PA4-1200"})";
    auto const stored = device->Store();
    EXPECT_EQ(std::string(stored.begin(), stored.end()), expected);
}

TEST_F(DeviceFixture, RecallThenStoreGivesTheSameBytes)
{
    // The active entry is listed second here; the round trip keeps the entry order and every byte.
    std::string const golden =
        R"({"DeviceID":"01010101-0101-0101-0100-010203040506","Instances":[)"
        R"({"Classification":1,"Descriptor":{"CreationDateTime":1700000005},"Instance":"Y29uZmlnLUI=",)"
        R"("InstanceID":"00000000-0000-4000-8000-000000000002"},)"
        R"({"Classification":0,"Descriptor":{"CreationDateTime":1700000000},"Instance":"Y29uZmlnLUE=",)"
        R"("InstanceID":"00000000-0000-4000-8000-000000000001"}],"TypeID":"PA4-1200"})";
    device->Recall(Bytes(golden));
    auto const stored = device->Store();
    EXPECT_EQ(std::string(stored.begin(), stored.end()), golden);
    EXPECT_EQ(device->GetDeviceID().ToString(), "01010101-0101-0101-0100-010203040506");
    EXPECT_EQ(AsFake(Active()).configuration, "config-A");
    // The recall made new instances through the factory, and the active one, last in the list, was
    // made last.
    EXPECT_EQ(Active(), factory->made.back().lock());
}

TEST_F(DeviceFixture, StoreThenRecallOnAnotherDeviceRestoresIt)
{
    auto const incoming = device->CreateInstance(Classification::Incoming, 105);
    AsFake(incoming.instance).configuration = "incoming-config";
    auto const stored = device->Store();

    // A device made from another name takes the stored DeviceID on recall, so Recall overwrites
    // the ID from the data.
    auto const other = DeviceLayer::Device::CreateForName(factory, "9999", std::make_shared<std::recursive_mutex>());
    other->Recall(stored);
    EXPECT_EQ(other->GetDeviceID(), device->GetDeviceID());
    EXPECT_EQ(other->GetTypeID(), device->GetTypeID());
    auto const before = device->GetInstances();
    auto const after = other->GetInstances();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ(after[i].instanceID, before[i].instanceID);
        EXPECT_EQ(after[i].classification, before[i].classification);
        EXPECT_EQ(after[i].creationTime, before[i].creationTime);
        EXPECT_EQ(AsFake(after[i].instance).configuration, AsFake(before[i].instance).configuration);
        // The recalled entries are new instance objects that use the other device's mutex, yet
        // they store the same bytes.
        EXPECT_NE(after[i].instance, before[i].instance);
        EXPECT_EQ(after[i].mutex, other->GetMutex());
    }
    EXPECT_EQ(other->Store(), stored);
}

TEST_F(DeviceFixture, MalformedRecallDataFailsAndLeavesTheDeviceAsItWas)
{
    enum class Failure
    {
        JSONType,
        UUID,
        Base64,
        Mismatch,
        InstanceRecall,
    };
    using Mutation = std::function<void(nlohmann::json&)>;
    struct Case
    {
        char const* name;
        Mutation mutate;
        Failure failure;
    };
    // Builds a mutation that sets one key of the i-th instance entry in the document.
    auto instance = [](int i, char const* key, nlohmann::json value) {
        return [=](nlohmann::json& d) { d["Instances"][i][key] = value; };
    };
    // Type and shape faults raise json type_error. Bad UUIDs raise invalid_argument "Invalid
    // UUID". A device match is case-sensitive on TypeID, needs a non-empty Instances list with
    // exactly one Active, classifications 0 to 2 and unique instance IDs. A payload the fake
    // instance refuses fails in the instance's own recall.
    Case const cases[] = {
        {"root not an object", [](nlohmann::json& d) { d = nlohmann::json::array(); }, Failure::JSONType},
        {"missing TypeID", [](nlohmann::json& d) { d.erase("TypeID"); }, Failure::JSONType},
        {"TypeID a number", [](nlohmann::json& d) { d["TypeID"] = 5; }, Failure::JSONType},
        {"foreign TypeID", [](nlohmann::json& d) { d["TypeID"] = "PA2-600"; }, Failure::Mismatch},
        {"TypeID in other case", [](nlohmann::json& d) { d["TypeID"] = "pa4-1200"; }, Failure::Mismatch},
        {"missing DeviceID", [](nlohmann::json& d) { d.erase("DeviceID"); }, Failure::JSONType},
        {"bad DeviceID", [](nlohmann::json& d) { d["DeviceID"] = "0101"; }, Failure::UUID},
        {"no Instances", [](nlohmann::json& d) { d.erase("Instances"); }, Failure::Mismatch},
        {"empty Instances", [](nlohmann::json& d) { d["Instances"] = nlohmann::json::array(); }, Failure::Mismatch},
        {"Instances an object", [](nlohmann::json& d) { d["Instances"] = {{"a", 1}}; }, Failure::JSONType},
        {"no Active", instance(0, "Classification", 1), Failure::Mismatch},
        {"two Active", instance(1, "Classification", 0), Failure::Mismatch},
        {"classification 3", instance(1, "Classification", 3), Failure::Mismatch},
        {"classification -1", instance(1, "Classification", -1), Failure::Mismatch},
        {"classification a string", instance(1, "Classification", "1"), Failure::JSONType},
        {"classification a float", instance(1, "Classification", 1e30), Failure::JSONType},
        {"bad InstanceID", instance(1, "InstanceID", "not-a-uuid"), Failure::UUID},
        {"repeated InstanceID", instance(1, "InstanceID", InstanceIDText(1)), Failure::Mismatch},
        {"bad Base64", instance(1, "Instance", "Y29u!A=="), Failure::Base64},
        {"Instance not a string", instance(1, "Instance", nlohmann::json::array()), Failure::JSONType},
        {"missing Descriptor", [](nlohmann::json& d) { d["Instances"][1].erase("Descriptor"); }, Failure::JSONType},
        {"missing CreationDateTime", instance(1, "Descriptor", nlohmann::json::object()), Failure::JSONType},
        {"missing InstanceID", [](nlohmann::json& d) { d["Instances"][0].erase("InstanceID"); }, Failure::JSONType},
        {"instance rejects its data", instance(1, "Instance", "cmVqZWN0"), Failure::InstanceRecall},
    };

    // Baseline bytes and active instance; after each failing recall both must be unchanged, so a
    // recall either applies fully or not at all.
    auto const storedBefore = device->Store();
    auto const activeBefore = Active();
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh valid A100 I101 document per case, so each case changes only one thing.
        auto document = Document({{0, 100}, {1, 101}});
        c.mutate(document);
        auto const data = Bytes(document.dump());
        switch (c.failure)
        {
        case Failure::JSONType:
            EXPECT_THROW(device->Recall(data), nlohmann::json::type_error);
            break;
        case Failure::UUID:
            try
            {
                device->Recall(data);
                ADD_FAILURE() << "no exception";
            }
            catch (std::invalid_argument const& error)
            {
                EXPECT_STREQ(error.what(), "Invalid UUID");
            }
            break;
        case Failure::Base64:
            EXPECT_THROW(device->Recall(data), Serialization::Base64Exception);
            break;
        case Failure::Mismatch:
            // Every mismatch case reports the same message.
            EXPECT_EQ(DeviceErrorOf([&] { device->Recall(data); }), "Device does not match recall data.");
            break;
        case Failure::InstanceRecall:
            EXPECT_THROW(device->Recall(data), std::runtime_error);
            break;
        }
        EXPECT_EQ(device->Store(), storedBefore);
        EXPECT_EQ(Active(), activeBefore);
    }

    // Truncated and empty input fail while parsing, before any field is checked.
    EXPECT_THROW(device->Recall(Bytes("{\"DeviceID\":")), nlohmann::json::parse_error);
    EXPECT_THROW(device->Recall({}), nlohmann::json::parse_error);
    EXPECT_EQ(device->Store(), storedBefore);
}

TEST_F(DeviceFixture, RecallNeedsALiveFactory)
{
    auto const data = Bytes(Document({{0, 100}}).dump());
    auto const storedBefore = device->Store();
    factory.reset();
    // Without a live factory the recall cannot create instances and reports the mismatch message;
    // the device is left as it was.
    EXPECT_EQ(DeviceErrorOf([&] { device->Recall(data); }), "Device does not match recall data.");
    EXPECT_EQ(device->Store(), storedBefore);
}
