// The generic REST face over the real device layer: the device lists, the
// device and instance JSON and moving a device between the managed and the
// unmanaged devices, with discovered devices whose instances are fakes; and
// the project routes over the real project manager, whose one component is
// the device layer.

#include <BackendAPI/API.h>

#include <Fakes/Backend.h>
#include <Fakes/DeviceInstance.h>

#include <Common/BackendInstance.h>
#include <Common/BuiltinSystemComponentLoader.h>
#include <Common/IAcquiredLock.h>
#include <Common/TolvoProjectManager.h>
#include <DeviceLayer/DeviceLayerImpl.h>
#include <Logger/Base64.h>
#include <Logger/ParseJSON.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class APIWithDeviceLayerTest : public testing::Test
{
protected:
    APIWithDeviceLayerTest()
    {
        layer->RegisterDeviceInstanceFactory(std::make_shared<Fakes::FakeFactory>("FakeModel"));
        Common::SetBackendInstance(backend);
    }
    // Clears the global backend before the members are destroyed, so no later test finds one that
    // points at this fixture's layer.
    ~APIWithDeviceLayerTest() override { Common::SetBackendInstance({}); }

    Fakes::FakeSubscriptionManager subscriptions;
    // Members are built in declaration order: subscriptions comes first because the layer's
    // initializer takes it by reference, and the layer comes before the backend because the
    // backend gets raw pointers to both.
    std::unique_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(subscriptions);
    // The third argument, which APIProjectTest fills with its project manager, is null because
    // this fixture has no projects.
    std::shared_ptr<Fakes::FakeBackend> backend =
        std::make_shared<Fakes::FakeBackend>(layer.get(), &subscriptions, nullptr, layer.get());
    BackendAPI::API api;
};

TEST_F(APIWithDeviceLayerTest, ADiscoveredDeviceIsManagedAndUnmanagedThroughTheSystemRoutes)
{
    // With nothing discovered yet, the device list is an empty JSON array.
    EXPECT_EQ(api.Get("/api/v1/devices").body, "[]");
    layer->AddIncomingDeviceInstance("FakeModel", "1001");
    ASSERT_EQ(layer->GetDevices().size(), 1u);
    // The ID is read back from the layer because the layer assigns it when the incoming instance
    // is added.
    std::string const id = layer->GetDevices()[0].ToString();
    std::string const list = "[\"" + id + "\"]";

    // A discovered device that was never taken in reads "unmanaged" and appears only under
    // unmanaged_devices.
    EXPECT_EQ(api.Get("/api/v1/devices").body, R"([{"State":"unmanaged","UUID":")" + id + "\"}]");
    EXPECT_EQ(api.Get("/api/v1/system/unmanaged_devices").body, list);
    EXPECT_EQ(api.Get("/api/v1/system/devices").body, "[]");
    // Removing a device that is not managed answers code 4 instead of succeeding.
    EXPECT_EQ(api.Delete("/api/v1/system/devices/" + id).code, 4);

    EXPECT_EQ(api.Post("/api/v1/system/devices", "{\"id\":\"" + id + "\"}").code, 0);
    EXPECT_EQ(api.Get("/api/v1/system/devices").body, list);
    // Posting the same ID a second time still answers 0 and leaves exactly one entry in the
    // managed list.
    EXPECT_EQ(api.Post("/api/v1/system/devices", "{\"id\":\"" + id + "\"}").code, 0);
    EXPECT_EQ(api.Get("/api/v1/system/devices").body, list);
    // Once the device is managed, its state word changes from "unmanaged" to "notready".
    EXPECT_EQ(api.Get("/api/v1/devices/" + id).body, R"({"State":"notready","UUID":")" + id + "\"}");

    Common::RequestResult const instances = api.Get("/api/v1/devices/" + id + "/instances");
    EXPECT_EQ(instances.code, 0);
    // Only the classification is checked, so the rest of the instance JSON is not pinned.
    EXPECT_NE(instances.body.find(R"("Classification":"Active")"), std::string::npos);
    // The fake instance has no objects at all.
    EXPECT_EQ(api.Get("/api/v1/devices/" + id + "/objects").body, "[]");
    // An object ID that the instance lacks answers code 4, the same code as the unmanaged delete
    // above.
    EXPECT_EQ(api.Get("/api/v1/devices/" + id + "/objects/1").code, 4);

    // Unmanaging returns the device to the unmanaged list; it does not drop it from the layer.
    EXPECT_EQ(api.Delete("/api/v1/system/devices/" + id).code, 0);
    EXPECT_EQ(api.Get("/api/v1/system/unmanaged_devices").body, list);
    EXPECT_EQ(api.Get("/api/v1/system/devices").body, "[]");
}

// Sets up a real project manager whose component loader is registered under "DeviceLayerImpl", the
// same name that Package writes into each Component element.
class APIProjectTest : public testing::Test
{
protected:
    APIProjectTest()
    {
        projects.RegisterComponentLoader("DeviceLayerImpl", std::make_shared<Common::BuiltinSystemComponentLoader>(
                                                                std::static_pointer_cast<Common::ISystemComponent>(layer)));
        Common::SetBackendInstance(backend);
        // The lock is kept in a member so that it lives as long as the fixture.
        started = layer->AcquireInitializationLock(); // start-up: to normal mode
    }
    ~APIProjectTest() override
    {
        Common::SetBackendInstance({});
        // Disposal runs after the global backend has been cleared and before any member is
        // destroyed.
        layer->Dispose();
    }

    // A package whose one component is the device layer with these settings.
    static std::string Package(std::string const& name, std::string const& settings)
    {
        // The settings are Base64-encoded, so the XML stays well formed whatever the text holds,
        // including the non-JSON case below.
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package><Header><Name>" + name +
               "</Name><Description>d</Description><Version>1.0.0</Version><Owner>o</Owner>"
               "<Timestamp>2024-01-02T03:04:05+0000</Timestamp></Header><Dependencies><Components>"
               "<Component name=\"DeviceLayerImpl\"><Settings encoding=\"base64\">" +
               Serialization::Base64Encode(std::vector<unsigned char>(settings.begin(), settings.end())) +
               "</Settings></Component></Components></Dependencies></Package>";
    }

    // Settings whose member "x" nests arrays down to `depth` levels in all.
    static std::string Nested(std::size_t depth)
    {
        // For depth 3 this yields {"x":[[]]}: the outer object counts as one level and each
        // bracket pair adds another. Depth must be at least 1.
        return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    }

    Fakes::FakeSubscriptionManager subscriptions;
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    Common::TolvoProjectManager projects;
    std::shared_ptr<Fakes::FakeBackend> backend =
        std::make_shared<Fakes::FakeBackend>(layer.get(), &subscriptions, &projects, layer.get());
    std::shared_ptr<Common::IAcquiredLock> started;
    BackendAPI::API api;
};

// Settings the device layer refuses are found only after the running project
// was torn down; it comes back, and the answer names the refusal.
TEST_F(APIProjectTest, SettingsTheComponentRefusesLeaveTheProjectAsItWas)
{
    // A first valid recall puts an earlier project into the history, which the DELETE at the end
    // returns to.
    ASSERT_EQ(api.Post("/api/v1/system", Package("First", "{}")).code, 0);
    // The running settings sit exactly at the depth bound, so the too-deep case below differs from
    // them by a single level.
    ASSERT_EQ(api.Post("/api/v1/system", Package("Running", Nested(Serialization::JSONLimits{}.maxDepth))).code, 0);
    // Snapshots the project and the component list so they can be compared after each refused
    // recall.
    std::string const project = api.Get("/api/v1/system").body;
    std::string const components = api.Get("/api/v1/components").body;
    EXPECT_EQ(components, R"(["DeviceLayerImpl"])");

    struct Case
    {
        char const* name;
        std::string settings;
    };
    Case const cases[] = {
        {"not JSON", "log_level=debug"},
        {"nested past the bound", Nested(Serialization::JSONLimits{}.maxDepth + 1)},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Common::RequestResult const result = api.Post("/api/v1/system", Package("Broken", c.settings));
        // Text that is not JSON and text one level too deep both answer code 7 with the same
        // parse-error message, so the depth bound is reported as a parse error.
        EXPECT_EQ(result.code, 7);
        EXPECT_THAT(result.body,
                    testing::StartsWith("Recall system failed! Error: Mailformed payload. Details: "
                                        "[json.exception.parse_error.101] parse error"));
        // The running project is back after each failure, so every case starts from the same
        // state.
        EXPECT_EQ(api.Get("/api/v1/system").body, project);
        EXPECT_EQ(api.Get("/api/v1/components").body, components);
    }

    // The history still holds the first recall.
    EXPECT_EQ(api.Delete("/api/v1/system").code, 0);
    // Deleting goes back to First rather than to Running, which shows that the refused recalls
    // left no entry in the history.
    EXPECT_THAT(api.Get("/api/v1/system").body, testing::HasSubstr("<Name>First</Name>"));
}

TEST_F(APIProjectTest, ComponentSettingsNestingPastTheBoundAreABadRequest)
{
    ASSERT_EQ(api.Post("/api/v1/system", Package("Running", "{}")).code, 0);
    // The depth bound also applies to settings put directly on the component route: at the bound
    // the answer is 0, and one level past it the answer is 7.
    EXPECT_EQ(api.Put("/api/v1/components/DeviceLayerImpl/settings", Nested(Serialization::JSONLimits{}.maxDepth)).code, 0);
    EXPECT_EQ(api.Put("/api/v1/components/DeviceLayerImpl/settings", Nested(Serialization::JSONLimits{}.maxDepth + 1)).code,
              7);
}
} // namespace
