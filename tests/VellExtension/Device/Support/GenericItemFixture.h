#pragma once

// A test device instance whose subscription manager delivers the
// property-changed events of the emitters a test names to one recording
// handler.

#include <Fakes/OcaEventHandler.h>
#include <Fakes/VellDeviceInstance.h>

#include <VellExtension/Items/VellSubscriptionManager.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaEventData.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Testing
{
class GenericItemTest : public ::testing::Test
{
protected:
    static constexpr std::uint32_t Emitter = 4100;
    static constexpr std::uint32_t Owner = 100;

    GenericItemTest() { Subscribe(Emitter); }

    void Subscribe(std::uint32_t emitter)
    {
        device.GetSubscriptionManager()->AddSubscription({emitter, OCAModel::IOcaRoot::Events[0]}, handler, {});
    }

    std::vector<std::shared_ptr<OCAModel::OcaPropertyChangedEventData>> Changes() const
    {
        return handler->PropertyChanges();
    }

    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    std::shared_ptr<Fakes::RecordingOcaEventHandler> handler = std::make_shared<Fakes::RecordingOcaEventHandler>();
};
} // namespace Testing
