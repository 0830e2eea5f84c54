// The server's subscription service against the real thing: a device whose
// instance carries a small tree of the item templates (a root block holding
// a gain with a property) and the real subscription manager; the server's
// subscriber gets each change as the JSON its event streams send.

#include <VellExtension/Items/VellBlock.h>
#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <Fakes/Backend.h>
#include <Fakes/VellDeviceInstance.h>

#include <Common/BackendInstance.h>
#include <Common/IEvent.h>
#include <Common/IEventHandler.h>
#include <Common/SubscriptionIdentifiers.h>
#include <Common/TolvoSubscriptionManager.h>
#include <DeviceLayer/Device.h>
#include <OCAModel/IOcaGain.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONText.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using OCAModel::OcaStatus;
namespace Status = OCAModel::OcaStatusCode;

// RootNumber is also passed as the gain's owner in the factory, and EventOf keys each subscription
// on one of these two numbers.
constexpr std::uint32_t RootNumber = 100;
constexpr std::uint32_t GainNumber = 4096;

// A gain whose value is a property, set through its OCA setter.
class PropertyGain : public VellExtension::VellItemWorker<OCAModel::IOcaGain>
{
public:
    // The property is built with the gain's own object number, the first entry of IOcaGain's
    // Attributes and the device, and it starts at 0.0. Setting it is what the test expects to
    // produce the property-change event.
    PropertyGain(std::string const& role, std::uint32_t number, std::uint32_t owner,
                 VellExtension::IVellDeviceInstance& device)
        : VellItemWorker(role, number, owner, device), gain_(number, OCAModel::IOcaGain::Attributes[0], device, 0.0F)
    {
    }

    // Only the current value is written; the other two outputs are left untouched.
    OcaStatus GetGain(float& gain, float&, float&) const override
    {
        gain = gain_.Get();
        return Status::OK;
    }
    // Calls Set on every call and always reports OK, so the single event the test expects after
    // two equal sets depends on handling below this setter.
    OcaStatus SetGain(float const& gain) override
    {
        gain_.Set(gain);
        return Status::OK;
    }

private:
    VellExtension::VellProperty<float> gain_;
};

// Keeps each event as the JSON the server's streams would send.
class JSONRecorder : public Common::IEventHandler
{
public:
    // Each event gets a fresh serializer, and its dumped text is kept. The weak pointer is locked
    // and dereferenced directly, so the event has to be alive while OnEvent runs.
    void OnEvent(std::weak_ptr<Common::IEvent> const& event) override
    {
        Serialization::JSONSerializer serializer;
        event.lock()->Serialize(serializer);
        texts.push_back(Serialization::DumpJSON(serializer.GetJSON()));
    }

    // Kept in arrival order; the tests count the entries to see how many events were delivered.
    std::vector<std::string> texts;
};

class ServerSubscriptionTest : public ::testing::Test
{
protected:
    // The subscription manager is attached before the backend becomes the current instance, so the
    // backend is complete whenever it can be reached. Only then is the device put into the
    // backend's layer manager.
    ServerSubscriptionTest()
    {
        backend->subscriptionManager = &subscriptions;
        Common::SetBackendInstance(backend);
        backend->layer.manager.Put(device);
    }
    // The backend holds a pointer to the member subscriptions, which dies with the fixture, so the
    // process-wide instance is cleared before that happens.
    ~ServerSubscriptionTest() override { Common::SetBackendInstance({}); }

    // The key combines the device ID, the active instance's ID and an OcaEvent for the emitter's
    // object number with event ID {1, 1}.
    Common::DeviceInstanceEventSubscriptionIdentifier EventOf(std::uint32_t emitter) const
    {
        return {device->GetDeviceID(), entry.instanceID, OCAModel::OcaEvent{emitter, {1, 1}}};
    }

    // Requires the active instance to be a FakeVellDeviceInstance whose first root item is a
    // block. The reference dynamic_cast throws std::bad_cast otherwise, and at(0) throws when
    // there are no root items.
    std::shared_ptr<VellExtension::VellBlock> Root() const
    {
        auto& instance = dynamic_cast<Fakes::FakeVellDeviceInstance&>(*entry.instance);
        return std::dynamic_pointer_cast<VellExtension::VellBlock>(instance.RootItems().at(0));
    }

    // Members are initialized in declaration order: factory before device, and device before
    // entry. As a result, entry refers to an instance the factory's lambda has already filled with
    // the root block and its gain.
    std::shared_ptr<Fakes::FakeVellFactory> factory =
        std::make_shared<Fakes::FakeVellFactory>("FakeAmp", 1, [](Fakes::FakeVellDeviceInstance& instance) {
            auto root = std::make_shared<VellExtension::VellBlock>("Dev.Root", RootNumber, 0, instance);
            root->AddChild(std::make_shared<PropertyGain>("Dev.Gain", GainNumber, RootNumber, instance));
            instance.AddRootItem(root);
        });
    std::shared_ptr<Common::IDevice> device =
        DeviceLayer::Device::Create(factory, std::make_shared<std::recursive_mutex>());
    Common::DeviceInstanceEntry entry = device->GetActiveInstance();
    Common::TolvoSubscriptionManager subscriptions;
    std::shared_ptr<Fakes::FakeBackend> backend = std::make_shared<Fakes::FakeBackend>();
    std::shared_ptr<JSONRecorder> recorder = std::make_shared<JSONRecorder>();
};

TEST_F(ServerSubscriptionTest, APropertyChangeArrivesAsItsJSON)
{
    subscriptions.Subscribe(EventOf(GainNumber), recorder);
    auto const gain = std::dynamic_pointer_cast<PropertyGain>(Root()->GetChild(GainNumber));
    ASSERT_TRUE(gain);
    {
        // The gain is changed while holding the device's own mutex, a recursive mutex created
        // together with the device.
        std::lock_guard const lock(*device->GetMutex());
        gain->SetGain(-6.5F);
        gain->SetGain(-6.5F);
    }

    // Two equal sets yield one event. Its JSON carries the new value -6.5, the gain's object
    // number 4096 and the instance ID as the UUID string.
    ASSERT_EQ(recorder->texts.size(), 1u);
    EXPECT_EQ(recorder->texts[0],
              R"({"Data":{"PropertyID":{"DefLevel":4,"PropertyIndex":1},"PropertyKey":null,"PropertyValue":-6.5},)"
              R"("EventID":{"DefLevel":1,"EventIndex":1},"EventName":"Device.Event","ObjectNumber":4096,"UUID":")" +
                  entry.instanceID.ToString() + R"("})");

    // After Unsubscribe, a further change to 3.0 must leave the count at one.
    subscriptions.Unsubscribe(EventOf(GainNumber), recorder);
    {
        std::lock_guard const lock(*device->GetMutex());
        gain->SetGain(3.0F);
    }
    EXPECT_EQ(recorder->texts.size(), 1u);
}

TEST_F(ServerSubscriptionTest, AMembersChangeArrivesWithTheMembersProperty)
{
    // The subscription is on the root's number, because adding a child is published by the block
    // itself; only ObjectNumber and PropertyID are checked.
    subscriptions.Subscribe(EventOf(RootNumber), recorder);
    auto& instance = dynamic_cast<Fakes::FakeVellDeviceInstance&>(*entry.instance);
    {
        std::lock_guard const lock(*device->GetMutex());
        Root()->AddChild(std::make_shared<PropertyGain>("Dev.Gain2", GainNumber + 1, RootNumber, instance));
    }

    ASSERT_EQ(recorder->texts.size(), 1u);
    auto const json = nlohmann::json::parse(recorder->texts[0]);
    EXPECT_EQ(json.at("ObjectNumber"), RootNumber);
    EXPECT_EQ(json.at("Data").at("PropertyID"), nlohmann::json::parse(R"({"DefLevel":3,"PropertyIndex":2})"));
}
} // namespace
