// The generic REST face over the real device layer: the device lists, the
// device and instance JSON and moving a device between the managed and the
// unmanaged devices, with discovered devices whose instances are fakes.

#include <BackendAPI/API.h>

#include <Fakes/Backend.h>
#include <Fakes/DeviceInstance.h>

#include <Common/BackendInstance.h>
#include <DeviceLayer/DeviceLayerImpl.h>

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
    ~APIWithDeviceLayerTest() override { Common::SetBackendInstance({}); }

    Fakes::FakeSubscriptionManager subscriptions;
    std::unique_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(subscriptions);
    std::shared_ptr<Fakes::FakeBackend> backend =
        std::make_shared<Fakes::FakeBackend>(layer.get(), &subscriptions, nullptr, layer.get());
    BackendAPI::API api;
};

TEST_F(APIWithDeviceLayerTest, ADiscoveredDeviceIsManagedAndUnmanagedThroughTheSystemRoutes)
{
    EXPECT_EQ(api.Get("/api/v1/devices").body, "[]");
    layer->AddIncomingDeviceInstance("FakeModel", "1001");
    ASSERT_EQ(layer->GetDevices().size(), 1u);
    std::string const id = layer->GetDevices()[0].ToString();
    std::string const list = "[\"" + id + "\"]";

    EXPECT_EQ(api.Get("/api/v1/devices").body, R"([{"State":"unmanaged","UUID":")" + id + "\"}]");
    EXPECT_EQ(api.Get("/api/v1/system/unmanaged_devices").body, list);
    EXPECT_EQ(api.Get("/api/v1/system/devices").body, "[]");
    EXPECT_EQ(api.Delete("/api/v1/system/devices/" + id).code, 4);

    EXPECT_EQ(api.Post("/api/v1/system/devices", "{\"id\":\"" + id + "\"}").code, 0);
    EXPECT_EQ(api.Get("/api/v1/system/devices").body, list);
    EXPECT_EQ(api.Post("/api/v1/system/devices", "{\"id\":\"" + id + "\"}").code, 0);
    EXPECT_EQ(api.Get("/api/v1/system/devices").body, list);
    EXPECT_EQ(api.Get("/api/v1/devices/" + id).body, R"({"State":"notready","UUID":")" + id + "\"}");

    Common::RequestResult const instances = api.Get("/api/v1/devices/" + id + "/instances");
    EXPECT_EQ(instances.code, 0);
    EXPECT_NE(instances.body.find(R"("Classification":"Active")"), std::string::npos);
    // The fake instance has no objects at all.
    EXPECT_EQ(api.Get("/api/v1/devices/" + id + "/objects").body, "[]");
    EXPECT_EQ(api.Get("/api/v1/devices/" + id + "/objects/1").code, 4);

    EXPECT_EQ(api.Delete("/api/v1/system/devices/" + id).code, 0);
    EXPECT_EQ(api.Get("/api/v1/system/unmanaged_devices").body, list);
    EXPECT_EQ(api.Get("/api/v1/system/devices").body, "[]");
}
} // namespace
