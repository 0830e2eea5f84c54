// The generic REST face over the real device layer: the device lists, the
// device and instance JSON and moving a device between the managed and the
// unmanaged devices, with discovered devices whose instances are fakes.

#include <BackendAPI/API.h>

#include "../DeviceLayer/FakeDeviceInstance.h"

#include <Common/BackendInstance.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ITolvoBackend.h>
#include <DeviceLayer/DeviceLayerImpl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class QuietSubscriptionManager : public Common::ISubscriptionManager
{
public:
    void Dispose() override {}
    void Subscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override {}
    void Unsubscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override
    {
    }
    void Publish(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEvent> const&) override {}
};

class LayerBackend : public Common::ITolvoBackend
{
public:
    Common::IBackendAPI* GetBackendAPI() const override { return nullptr; }
    Common::ISystemLayer* GetSystemLayer() const override { return nullptr; }
    Common::IDeviceLayer* GetDeviceLayer() const override { return layer.get(); }
    Common::ISubscriptionManager* GetSubscriptionManager() const override { return &subscriptions; }
    Common::IProjectManager* GetProjectManager() const override { return nullptr; }
    Common::IDeviceComponentHost* GetDeviceComponentHost() const override { return layer.get(); }

    mutable QuietSubscriptionManager subscriptions;
    std::unique_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(subscriptions);
};

class APIWithDeviceLayerTest : public testing::Test
{
protected:
    APIWithDeviceLayerTest()
    {
        backend->layer->RegisterDeviceInstanceFactory(std::make_shared<Fakes::FakeFactory>("FakeModel"));
        Common::SetBackendInstance(backend);
    }
    ~APIWithDeviceLayerTest() override { Common::SetBackendInstance({}); }

    std::shared_ptr<LayerBackend> backend = std::make_shared<LayerBackend>();
    BackendAPI::API api;
};

TEST_F(APIWithDeviceLayerTest, ADiscoveredDeviceIsManagedAndUnmanagedThroughTheSystemRoutes)
{
    EXPECT_EQ(api.Get("/api/v1/devices").body, "[]");
    backend->layer->AddIncomingDeviceInstance("FakeModel", "1001");
    ASSERT_EQ(backend->layer->GetDevices().size(), 1u);
    std::string const id = backend->layer->GetDevices()[0].ToString();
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
