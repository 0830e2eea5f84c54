#pragma once

// The server's real device layer as the extension's host in tests, started the
// way the backend starts it (its update threads run), its events going to a
// fake subscription manager. Header only: tests that use it link the server's
// core library.

#include <Fakes/Backend.h>

#include <DeviceLayer/DeviceLayerImpl.h>

#include <memory>

namespace Testing
{
struct DeviceLayerHost
{
    DeviceLayerHost() { layer->AcquireInitializationLock().reset(); }

    Fakes::FakeSubscriptionManager events;
    std::unique_ptr<DeviceLayer::DeviceLayerImpl> layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(events);
};
} // namespace Testing
