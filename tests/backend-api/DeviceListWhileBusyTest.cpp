// The device list and a device's JSON while another thread holds a device
// for a long time (an update waiting for a silent amplifier): they answer at
// once, with the state the device had before that thread began, never a
// half-done one.

#include <BackendAPI/API.h>

#include <Fakes/Backend.h>
#include <Fakes/DeviceInstance.h>

#include <Common/BackendInstance.h>
#include <Common/IDevice.h>
#include <DeviceLayer/DeviceLayerImpl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;

class DeviceListWhileBusyTest : public testing::Test
{
protected:
    DeviceListWhileBusyTest()
    {
        layer->RegisterDeviceInstanceFactory(std::make_shared<Fakes::FakeFactory>("FakeModel"));
        Common::SetBackendInstance(backend);
    }
    ~DeviceListWhileBusyTest() override { Common::SetBackendInstance({}); }

    Fakes::FakeSubscriptionManager subscriptions;
    std::unique_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(subscriptions);
    std::shared_ptr<Fakes::FakeBackend> backend =
        std::make_shared<Fakes::FakeBackend>(layer.get(), &subscriptions, nullptr, layer.get());
    BackendAPI::API api;
};

TEST_F(DeviceListWhileBusyTest, AnswersWithoutWaitingForAHeldDevice)
{
    layer->AddIncomingDeviceInstance("FakeModel", "2001");
    layer->AddIncomingDeviceInstance("FakeModel", "2002");
    auto const ids = layer->GetDevices();
    ASSERT_EQ(ids.size(), 2u);
    for (auto const& id : ids)
    {
        ASSERT_EQ(api.Post("/api/v1/system/devices", "{\"id\":\"" + id.ToString() + "\"}").code, 0);
    }
    auto const held = layer->GetDevice(ids[0]);
    std::string const heldID = ids[0].ToString();
    auto const entryOf = [](std::string const& id, char const* state) {
        return std::string(R"({"State":")") + state + R"(","UUID":")" + id + "\"}";
    };
    auto const before = api.Get("/api/v1/devices").body;
    EXPECT_NE(before.find(entryOf(heldID, "notready")), std::string::npos) << before;

    // The holder changes the instance half-way through, as an update does,
    // and keeps the device until released.
    std::promise<void> changed;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> deviceLock(*held->GetMutex());
        Fakes::AsFake(held->GetActiveInstance().instance).state = Common::DeviceInstanceState::Online;
        changed.set_value();
        release.get_future().wait();
    });
    changed.get_future().wait();

    auto list = std::async(std::launch::async, [&] { return api.Get("/api/v1/devices"); });
    auto device = std::async(std::launch::async, [&] { return api.Get("/api/v1/devices/" + heldID); });
    bool const listAnswered = list.wait_for(5s) == std::future_status::ready;
    bool const deviceAnswered = device.wait_for(5s) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(listAnswered) << "the device list waited for the held device";
    ASSERT_TRUE(deviceAnswered) << "the device's JSON waited for the held device";
    auto const during = list.get();
    EXPECT_EQ(during.code, 0);
    EXPECT_EQ(during.body, before);
    EXPECT_EQ(device.get().body, entryOf(heldID, "notready"));

    // Free again: the state it holds now.
    EXPECT_EQ(api.Get("/api/v1/devices/" + heldID).body, entryOf(heldID, "insync"));
}
} // namespace
