// The layer's services over the running backend: what each operation hands
// out while the global backend instance holds the services, and how each
// fails before a backend is there, after it has gone, or while it lacks the
// service.

#include <NTAL/Face/NTALBackendServices.h>

#include <Fakes/Backend.h>

#include <Common/BackendInstance.h>
#include <Common/IAcquiredLock.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
// A fake device layer whose update lock is one fixed object, so what the services hand out can be
// compared by pointer identity.
class LockingLayer : public Fakes::FakeDeviceLayer
{
public:
    std::shared_ptr<Common::IAcquiredLock> AcquireUpdateLock() override { return lock; }

    // Returned on every call, so EXPECT_EQ on the shared_ptr compares identity with what
    // AcquireDeviceUpdateLock gives.
    std::shared_ptr<Common::IAcquiredLock> lock = std::make_shared<Common::IAcquiredLock>();
};

// The layer is present but GetDeviceManager returns null, which the services must turn into "No
// device manager." rather than dereference.
class LayerWithoutManager : public Fakes::FakeDeviceLayer
{
public:
    DeviceLayer::IDeviceManager* GetDeviceManager() override { return nullptr; }
};

// With no device layer and no services set, the test expects every operation to fail with its own
// missing text, the update lock with "No device layer."
class BackendWithoutLayer : public Fakes::FakeBackend
{
public:
    Common::IDeviceLayer* GetDeviceLayer() const override { return nullptr; }
};

// One row per service operation: its trace name, a call that drops the result, and the
// runtime_error text expected when the backend lacks that service.
struct Operation
{
    char const* name;
    std::function<void(NTAL::INTALServices const&)> call;
    char const* missingText;
};

// The tests index this array, so the device manager must stay first and the project manager third.
Operation const kOperations[] = {
    {"device manager", [](auto const& services) { services.GetDeviceManager(); }, "No device manager."},
    {"subscription manager", [](auto const& services) { services.GetSubscriptionManager(); },
     "No subscription manager."},
    {"project manager", [](auto const& services) { services.GetProjectManager(); }, "No project manager."},
    {"update lock", [](auto const& services) { services.AcquireDeviceUpdateLock(); }, "No device layer."},
};

// Returns the runtime_error text, or "none" if the call returns; any other exception type escapes
// and fails the test.
std::string FailureOf(Operation const& operation, NTAL::INTALServices const& services)
{
    try
    {
        operation.call(services);
    }
    catch (std::runtime_error const& error)
    {
        return error.what();
    }
    return "none";
}

TEST(NTALBackendServices, HandOutWhatTheRunningBackendHolds)
{
    auto const services = NTAL::MakeBackendServices();
    LockingLayer layer;
    Fakes::FakeSubscriptionManager subscriptions;
    auto const backend = std::make_shared<Fakes::FakeBackend>();
    backend->deviceLayer = &layer;
    backend->subscriptionManager = &subscriptions;
    // The services were made before the backend was set, so they must look up the global instance
    // on each call, not when constructed.
    Common::SetBackendInstance(backend);

    EXPECT_EQ(&services->GetDeviceManager(), layer.GetDeviceManager());
    EXPECT_EQ(&services->GetSubscriptionManager(), &subscriptions);
    EXPECT_EQ(services->AcquireDeviceUpdateLock(), layer.lock);
    // No project manager was given to this backend, so that one service still fails even with a
    // backend running.
    EXPECT_EQ(FailureOf(kOperations[2], *services), "No project manager.");
    // Clears the global instance so tests that follow start with no backend.
    Common::SetBackendInstance({});
}

TEST(NTALBackendServices, FailWithoutABackendOrWithoutTheService)
{
    auto const services = NTAL::MakeBackendServices();
    for (auto const& operation : kOperations)
    {
        SCOPED_TRACE(operation.name);
        // Without an instance every operation reports the missing instance, not the missing
        // service.
        EXPECT_EQ(FailureOf(operation, *services), "No instance.") << "before the backend";
    }

    // A backend being torn down: its services gone, its device layer first
    // without a manager, then gone too.
    auto const backend = std::make_shared<BackendWithoutLayer>();
    Common::SetBackendInstance(backend);
    for (auto const& operation : kOperations)
    {
        SCOPED_TRACE(operation.name);
        EXPECT_EQ(FailureOf(operation, *services), operation.missingText);
    }
    auto const torn = std::make_shared<Fakes::FakeBackend>();
    LayerWithoutManager layer;
    torn->deviceLayer = &layer;
    Common::SetBackendInstance(torn);
    // Only the device manager is checked: the layer is there, its manager is null.
    EXPECT_EQ(FailureOf(kOperations[0], *services), "No device manager.");

    Common::SetBackendInstance({});
    for (auto const& operation : kOperations)
    {
        SCOPED_TRACE(operation.name);
        // Once the instance is reset to empty, the services report the missing instance again
        // rather than any missing service.
        EXPECT_EQ(FailureOf(operation, *services), "No instance.") << "after the backend";
    }
}
} // namespace
