#pragma once

// A device layer with one registered fake factory, a recording subscription
// manager and a log capture, for the tests of the layer and its update worker.

#include "FakeDeviceInstance.h"
#include <Testing/LogCapture.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Common/ILockedDeviceInstance.h>
#include <Common/ISubscriptionManager.h>
#include <Common/SubscriptionIdentifiers.h>
#include <DeviceLayer/DeviceInstanceHandle.h>
#include <DeviceLayer/DeviceLayerImpl.h>
#include <DeviceLayer/DeviceManagerEvents.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Testing
{
// Records each publication as one line, e.g. "update <id>",
// "discovery <id> 0", "activation <id> <active> <previous>", and checks that
// the identifier fits the event.
class RecordingSubscriptionManager : public Common::ISubscriptionManager
{
public:
    void Dispose() override {}
    void Subscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override {}
    void Unsubscribe(Common::ISubscriptionIdentifier const&, std::weak_ptr<Common::IEventHandler> const&) override
    {
    }
    void Publish(Common::ISubscriptionIdentifier const& identifier,
                 std::weak_ptr<Common::IEvent> const& weakEvent) override
    {
        auto const event = weakEvent.lock();
        ASSERT_TRUE(event);
        auto const& kind = dynamic_cast<Common::DeviceManagerEventSubscriptionIdentifier const&>(identifier);
        std::ostringstream line;
        if (auto const* discovery = dynamic_cast<Common::IDeviceManagerDeviceDiscoveryEvent const*>(event.get()))
        {
            EXPECT_EQ(kind.GetEventKind(), kind.DeviceDiscoveryEventKind);
            EXPECT_EQ(event->GetName(), "DeviceManager.DeviceDiscovery");
            line << "discovery " << discovery->GetDeviceID() << " " << discovery->GetDiscoveryStatus();
        }
        else if (auto const* update = dynamic_cast<Common::IDeviceManagerDeviceUpdateEvent const*>(event.get()))
        {
            auto const& byDevice =
                dynamic_cast<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier const&>(identifier);
            EXPECT_EQ(byDevice.GetDeviceID(), update->GetDeviceID());
            EXPECT_EQ(event->GetName(), "DeviceManager.DeviceUpdate");
            line << "update " << update->GetDeviceID();
        }
        else if (auto const* activation =
                     dynamic_cast<Common::IDeviceManagerDeviceInstanceActivationEvent const*>(event.get()))
        {
            EXPECT_EQ(kind.GetEventKind(), kind.DeviceInstanceActivationEventKind);
            EXPECT_EQ(event->GetName(), "DeviceManager.DeviceInstanceActivation");
            line << "activation " << activation->GetDeviceID() << " " << activation->GetActiveInstanceID() << " "
                 << activation->GetPreviousInstanceID();
        }
        else
        {
            ADD_FAILURE() << "unexpected event " << event->GetName();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        published_.push_back(line.str());
    }

    std::vector<std::string> Published() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return published_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        published_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> published_;
};

inline std::string Text(Common::DeviceID const& id)
{
    return id.ToString();
}
inline std::string Text(Common::DeviceInstanceID const& id)
{
    return id.ToString();
}

class DeviceLayerFixture : public ::testing::Test
{
public:
    static constexpr char const* Model = "FakeModel";

    DeviceLayerFixture() { layer->RegisterDeviceInstanceFactory(factory); }

    // Starts the update threads the way the backend does.
    void Start() { layer->AcquireInitializationLock().reset(); }

    // A discovered device's handle; the device is created unmanaged.
    std::shared_ptr<Common::IDeviceInstanceHandle> Discover(std::string const& uniqueID)
    {
        return layer->AddIncomingDeviceInstance(Model, uniqueID);
    }
    std::shared_ptr<Common::IDevice> DeviceOf(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle)
    {
        return layer->GetDevice(dynamic_cast<DeviceLayer::DeviceInstanceHandle&>(*handle).GetDeviceID());
    }
    // The fake instance behind a handle (taken under the device's mutex).
    Fakes::FakeDeviceInstance& FakeOf(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle)
    {
        auto locked = handle->Lock();
        return Fakes::AsFake(locked->GetInstance());
    }

    // Declared first: the layer's threads have stopped before it goes.
    LogCapture log;
    RecordingSubscriptionManager events;
    std::shared_ptr<Fakes::FakeFactory> factory = std::make_shared<Fakes::FakeFactory>(Model);
    std::unique_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(events);
};
} // namespace Testing
