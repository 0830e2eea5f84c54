/*
 * Tests that TolvoBackend::Create sets up the backend services, registers the device layer and
 * extension components, and tears everything down when reset. Teardown unloads loaded components
 * through their loaders, releases device instances before any component goes, and leaves the
 * global accessors throwing. The fake loaders count unloads and record whether a watched device
 * instance already existed at unload.
 */
#include <Common/TolvoBackend.h>

#include <Common/BackendInstance.h>
#include <Common/ExtensionManager.h>
#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceLayer.h>
#include <Common/IExtension.h>
#include <Common/IProjectManager.h>
#include <Common/ISystemComponent.h>
#include <Common/ISystemComponentLoader.h>

#include <Fakes/DeviceInstance.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{
// Fixed ID "fake", empty settings, no-op callbacks: only its load and unload matter here.
class FakeComponent : public Common::ISystemComponent
{
public:
    std::string GetComponentID() const override { return "fake"; }
    std::vector<std::uint8_t> StoreSettings() const override { return {}; }
    void RecallSettings(std::vector<std::uint8_t> const&) override {}
    std::vector<std::uint8_t> StoreSessionSettings() const override { return {}; }
    void RecallSessionSettings(std::vector<std::uint8_t> const&) override {}
    void OnAllComponentsInitialized() override {}
};

// Owns its component from Load to Unload and counts the unloads.
class FakeLoader : public Common::ISystemComponentLoader
{
public:
    // Keeps the shared owner in a member, so the returned weak_ptr stays valid until Unload resets
    // it.
    std::weak_ptr<Common::ISystemComponent> Load() override
    {
        component = std::make_shared<FakeComponent>();
        return component;
    }
    void Unload(std::weak_ptr<Common::ISystemComponent>) override
    {
        ++unloads;
        component.reset();
    }

    std::shared_ptr<FakeComponent> component;
    int unloads = 0;
};

// A loader that notes, at its unload, whether the given instance is gone.
class WatchingLoader : public FakeLoader
{
public:
    explicit WatchingLoader(std::weak_ptr<Fakes::FakeDeviceInstance> watched) : watched_(std::move(watched)) {}

    void Unload(std::weak_ptr<Common::ISystemComponent> component) override
    {
        // Checked before the base unload runs, so it records the instance's state at the moment
        // the loader is told to unload.
        instanceGoneAtUnload = watched_.expired();
        FakeLoader::Unload(std::move(component));
    }

    bool instanceGoneAtUnload = false;

private:
    std::weak_ptr<Fakes::FakeDeviceInstance> watched_;
};

TEST(BackendComposition, CreatesServicesAndRegistersTheComponents)
{
    auto backend = Common::TolvoBackend::Create();
    // Create installs the backend as the process-wide instance that the Get accessors below reach.
    ASSERT_EQ(Common::LockBackendInstance(), backend);
    auto* const projects = Common::GetProjectManager();
    ASSERT_NE(projects, nullptr);
    EXPECT_NE(Common::GetBackendAPI(), nullptr);
    EXPECT_NE(Common::GetSubscriptionManager(), nullptr);
    EXPECT_NE(Common::GetSystemLayer(), nullptr);
    EXPECT_NE(Common::GetDeviceComponentHost(), nullptr);

    auto const layer = projects->GetComponent("DeviceLayerImpl");
    ASSERT_TRUE(layer);
    // The device-layer accessor and the project manager's component of that name must be the same
    // object.
    EXPECT_EQ(dynamic_cast<Common::IDeviceLayer*>(layer.get()), Common::GetDeviceLayer());

    // The extension library's factory makes component "vell", an extension.
    Common::ExtensionManager::RegisterAvailableExtensions();
    // Held weakly so the test keeps no ownership that would hold the extension alive past
    // teardown.
    std::weak_ptr<Common::ISystemComponent> const vell = projects->GetComponent("vell");
    {
        // Locked only inside this scope; a shared_ptr kept past it would make the later expired()
        // check fail.
        auto const loaded = vell.lock();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->GetComponentID(), "vell");
        EXPECT_NE(std::dynamic_pointer_cast<Common::IExtension>(loaded), nullptr);
    }

    // Teardown unloads what is loaded through its loader.
    auto const loader = std::make_shared<FakeLoader>();
    projects->RegisterComponentLoader("fake", loader);
    // Forces a load through FakeLoader so teardown has something to unload.
    projects->GetComponent("fake");
    // Resetting the test's reference triggers the teardown that the checks below inspect.
    backend.reset();
    EXPECT_EQ(loader->unloads, 1);
    // No owner of the extension component survives teardown.
    EXPECT_TRUE(vell.expired());
    try
    {
        // With no backend, the accessor throws runtime_error "No instance." instead of returning
        // null.
        Common::GetDeviceLayer();
        FAIL() << "backend still reachable";
    }
    catch (std::runtime_error const& error)
    {
        EXPECT_STREQ(error.what(), "No instance.");
    }
}
} // namespace

// The update threads would run an instance on the extension that built it
// after that extension was unloaded: the devices, with their instances, go
// before any component does.
TEST(BackendComposition, ReleasesDeviceInstancesBeforeTheComponentsGo)
{
    auto backend = Common::TolvoBackend::Create();
    auto* const host = Common::GetDeviceComponentHost();
    ASSERT_NE(host, nullptr);
    auto const factory = std::make_shared<Fakes::FakeFactory>("FAKE MODEL");
    host->RegisterDeviceInstanceFactory(factory);
    // The host asks the factory registered for "FAKE MODEL" for an instance, so factory->made
    // holds a weak reference to it.
    auto const handle = host->AddIncomingDeviceInstance("FAKE MODEL", "1234");
    ASSERT_TRUE(handle);
    ASSERT_EQ(factory->made.size(), 1U);
    ASSERT_FALSE(factory->made[0].expired());

    // Watches that instance; at the fake component's unload, the loader notes whether it was
    // already released.
    auto const loader = std::make_shared<WatchingLoader>(factory->made[0]);
    Common::GetProjectManager()->RegisterComponentLoader("fake", loader);
    Common::GetProjectManager()->GetComponent("fake");
    backend.reset();
    EXPECT_EQ(loader->unloads, 1);
    // True only if device instances were released before component unloading began.
    EXPECT_TRUE(loader->instanceGoneAtUnload);
}
