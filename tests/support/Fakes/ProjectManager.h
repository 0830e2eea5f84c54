#pragma once

// A project manager and its components, for tests of what stores and recalls
// projects without the real manager (the generic face, the adaptation
// layer). A test's `failure` may do first what the real manager does on the
// way (read the components' settings, tear the project down), then throw.
//
//   Fakes::FakeProjectManager projects;
//   projects.failure = [] { throw std::runtime_error("disk full"); };

#include <Fakes/DeviceLayer.h>

#include <Common/IProjectDataProvider.h>
#include <Common/IProjectManager.h>
#include <Common/ISystemComponent.h>
#include <Common/ProjectStoreRecallException.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Fakes
{
class FakeComponent : public Common::ISystemComponent
{
public:
    FakeComponent(std::string id, std::string settingsText) : settings(std::move(settingsText)), id_(std::move(id))
    {
    }

    std::string GetComponentID() const override { return id_; }
    std::vector<std::uint8_t> StoreSettings() const override { return {settings.begin(), settings.end()}; }
    void RecallSettings(std::vector<std::uint8_t> const& data) override { settings.assign(data.begin(), data.end()); }
    std::vector<std::uint8_t> StoreSessionSettings() const override { return {}; }
    void RecallSessionSettings(std::vector<std::uint8_t> const&) override {}
    void OnAllComponentsInitialized() override {}

    std::string settings;
    // Whether the project was held (FakeProjectManager::HoldProject) when
    // the manager loaded this component.
    bool loadedHeld = false;

private:
    std::string id_;
};

// Loaded components in load order; `loadable` names what GetComponent can
// load (exactly those names). Store, Recall and RecallFromHistory throw what
// the test sets, else record.
class FakeProjectManager : public Common::IProjectManager
{
public:
    void Dispose() override {}
    void RegisterComponentLoader(std::string const&, std::shared_ptr<Common::ISystemComponentLoader>) override
    {
        Unused();
    }
    std::shared_ptr<Common::ISystemComponent> GetComponent(std::string const& name) override
    {
        for (auto const& component : loaded)
        {
            if (component->GetComponentID() == name)
            {
                return component;
            }
        }
        if (std::find(loadable.begin(), loadable.end(), name) == loadable.end())
        {
            throw Common::ProjectStoreRecallException(Common::ProjectFailureKind::ComponentFailed,
                                                     "Component '" + name + "' not found.");
        }
        loaded.push_back(std::make_shared<FakeComponent>(name, "{}"));
        loaded.back()->loadedHeld = held > 0;
        return loaded.back();
    }
    void UnloadComponent(std::string const& name) override
    {
        if (std::erase_if(loaded, [&](auto const& component) { return component->GetComponentID() == name; }) == 0)
        {
            throw Common::ComponentNotLoadedException(name);
        }
        ++changesBegun;
        calls.push_back("unload " + name);
    }
    std::vector<std::string> GetComponentNames() override
    {
        std::vector<std::string> names;
        for (auto const& component : loaded)
        {
            names.push_back(component->GetComponentID());
        }
        return names;
    }
    std::vector<std::uint8_t> Store() override
    {
        if (failure)
        {
            failure();
        }
        return {package.begin(), package.end()};
    }
    void Recall(Common::IProjectDataProvider& provider) override
    {
        std::string const name = provider.GetProjectInfo().name;
        ++changesBegun;
        if (failure)
        {
            failure();
        }
        calls.push_back("recall " + name);
    }
    void RecallFromHistory() override
    {
        ++changesBegun;
        if (failure)
        {
            failure();
        }
        calls.push_back("recall from history");
    }
    // Counts holders: a test asks `held` from inside the change it expects
    // to be held.
    std::unique_ptr<Common::IAcquiredLock> HoldProject() override
    {
        class Hold final : public Common::IAcquiredLock
        {
        public:
            explicit Hold(int& held) : held_(held) { ++held_; }
            ~Hold() override { --held_; }

        private:
            int& held_;
        };
        ++holds;
        ++changesBegun;
        return std::make_unique<Hold>(held);
    }
    std::uint64_t GetChangesBegun() const override { return changesBegun; }
    void SetName(std::string const&) override { Unused(); }
    std::string GetName() override { Unused(); }
    std::string GetDescription() override { Unused(); }
    std::string GetOwner() override { Unused(); }
    std::int64_t GetTimestamp() override { Unused(); }
    std::string GetVersion() override { Unused(); }
    std::string GetFileName() override { return "Show_v1.0.xml"; }

    std::vector<std::shared_ptr<FakeComponent>> loaded;
    std::vector<std::string> loadable;
    std::string package = "<Package/>";
    std::function<void()> failure;
    std::vector<std::string> calls;
    int held = 0;
    int holds = 0;
    // Raised as the real manager raises it; a test may raise it itself.
    std::atomic<std::uint64_t> changesBegun = 0;
};
} // namespace Fakes
