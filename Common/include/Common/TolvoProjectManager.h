#pragma once

// The backend's project manager (see IProjectManager.h).
//
// What it keeps: the project header, a one-snapshot history, the loaded
// components as weak references in load order (an expired entry is dropped
// whenever a walk meets it; at most one live entry per component ID) and the
// component loaders by name. The loaders own the components.
//
// Locks, in the order they are taken:
//   1. the project mutex: a whole Store, Recall or UnloadComponent;
//   2. the device layer's initialization lock (Recall only);
//   3. the components mutex: the loaded list and every loader call (Load,
//      Unload) and component call made under it; GetComponent,
//      GetComponentNames and Dispose take only this one;
//   4. one device's recursive mutex at a time (Store only);
//   and, innermost, the header mutex: the five header fields and the history,
//   held only to copy a value in or out, never while calling anything.
// None is recursive: a component must not call back into the project manager
// from its loader's operations or from a component operation the manager
// calls.
//
// A recall first reads the whole project from its provider (header, every
// component's settings, every device and its blob) and checks that every
// component has a loader; only then does it clear the subscriptions, dispose
// the devices and unload the components, so a malformed project is refused
// with the running one untouched. A failure after that point is not rolled
// back: the system stays as far as the recall got, and the locks are
// released as the exception leaves. Failures of the services the recall calls
// become ProjectStoreRecallException (see the implementation for the table).

#include <Common/IProjectManager.h>
#include <Common/ProjectHistoryStack.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Common
{
class IProjectDataProvider;
class ISystemComponent;
class ISystemComponentLoader;
struct RecalledProject;
struct RecallServices;

class TolvoProjectManager : public IProjectManager
{
public:
    // Seconds since 1970-01-01 UTC; the system clock unless a test gives one.
    using Clock = std::function<std::int64_t()>;

    TolvoProjectManager();
    explicit TolvoProjectManager(Clock clock);
    ~TolvoProjectManager() override;

    TolvoProjectManager(TolvoProjectManager const&) = delete;
    TolvoProjectManager& operator=(TolvoProjectManager const&) = delete;

    void Dispose() override;
    void RegisterComponentLoader(std::string const& name, std::shared_ptr<ISystemComponentLoader> loader) override;
    std::shared_ptr<ISystemComponent> GetComponent(std::string const& name) override;
    void UnloadComponent(std::string const& name) override;
    std::vector<std::string> GetComponentNames() override;
    std::vector<std::uint8_t> Store() override;
    void Recall(IProjectDataProvider& provider) override;
    void RecallFromHistory() override;
    void SetName(std::string const& name) override;
    std::string GetName() override;
    std::string GetDescription() override;
    std::string GetOwner() override;
    std::int64_t GetTimestamp() override;
    std::string GetVersion() override;
    std::string GetFileName() override;

private:
    using SessionSettings = std::map<std::string, std::vector<std::uint8_t>>;

    // The components mutex is held by the caller of these.
    std::vector<std::shared_ptr<ISystemComponent>> LiveComponents();
    std::shared_ptr<ISystemComponent> FindLoadedComponent(std::string const& name);
    std::shared_ptr<ISystemComponent> LoadComponent(std::string const& name);
    void AddLoadedComponent(std::weak_ptr<ISystemComponent> const& component);
    void UnloadComponentWithLoader(std::shared_ptr<ISystemComponent> const& component);
    void UnloadAllComponents();

    // The project mutex is held by the caller of these.
    std::vector<std::uint8_t> StoreProject();
    void CheckLoaders(RecalledProject const& project);
    SessionSettings CollectSessionSettings();
    void RecallHeader(RecalledProject const& project);
    void RecallComponents(RecalledProject const& project);
    void RecallComponentSessionSettings(SessionSettings const& sessionSettings);
    void InitializeDeviceComponents(RecalledProject const& project, RecallServices const& services);
    void NotifyAllComponentsInitialized();

    Clock clock_;

    // Guarded by headerMutex_.
    std::string name_ = "Untitled";
    std::string description_ = "No description";
    std::string owner_ = "Unset";
    std::int64_t timestamp_ = 0;
    std::string version_ = "0.0.0";
    ProjectHistoryStack history_;

    std::mutex projectMutex_;
    std::mutex componentsMutex_;
    std::mutex headerMutex_;

    // Guarded by componentsMutex_.
    std::vector<std::weak_ptr<ISystemComponent>> loadedComponents_;
    // Written only during start-up, before any other thread runs.
    std::unordered_map<std::string, std::shared_ptr<ISystemComponentLoader>> loaders_;
};
} // namespace Common
