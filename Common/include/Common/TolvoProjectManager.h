#pragma once

// The backend's project manager (see IProjectManager.h).
//
// What it keeps: the project header, a one-snapshot history, the loaded
// components as weak references in load order (an expired entry is dropped
// whenever a walk meets it; at most one live entry per component ID) and the
// component loaders by name. The loaders own the components.
//
// Locks, in the order they are taken:
//   1. the project mutex: a whole Store, Recall or UnloadComponent, and a
//      change held by a caller (HoldProject): a component's settings or a
//      component loaded through the generic face, the adaptation layer's
//      discovery settings (the extension's network, under the device layer's
//      update lock) and its jobs. So a recall (which holds the device layer's
//      initialization lock) never meets a network change (which holds its
//      update lock), and no change reaches a component a recall has just
//      unloaded;
//   2. the device layer's initialization lock (Recall only);
//   3. the components mutex: the loaded list and every loader call (Load,
//      Unload) and component call made under it (a device component's check
//      of a project's device data among them, which takes no lock of the
//      server's); GetComponent, GetComponentNames and Dispose take only this
//      one;
//   4. one device's recursive mutex at a time (Store only);
//   and, innermost, the header mutex: the five header fields and the history,
//   held only to copy a value in or out, never while calling anything.
// None is recursive: a component must not call back into the project manager
// from its loader's operations or from a component operation the manager
// calls.
//
// A recall first reads the whole project from its provider (header, every
// component's settings, every device and its blob), checks that every
// component has a loader and has each running device component that the
// project names check the project's device data (IDeviceComponent.h: a blob
// it cannot read, data its devices refuse); only then does it clear the
// subscriptions, dispose the devices and unload the components, so a
// malformed project, or one whose devices the extension could not take, is
// refused with the running one untouched. Before that teardown it also takes
// the running project as Store would (without writing XML). A step after the
// teardown that fails (a component refusing its settings, an extension
// error, a device component that cannot initialize with the project's
// devices, a device that vanished) brings that project back by the same steps,
// with the session settings taken from the components it had; the failure
// then leaves as it came and the history is unchanged. When bringing it back
// fails as well, or the running project could not be taken, the project is
// left empty (no components, no devices, the default header) and the reason
// is logged at Error. The locks are released as the exception leaves.
// Failures of the services the recall calls become
// ProjectStoreRecallException (see the implementation for the table); a
// component's own refusal of its settings is Malformed with its text, any
// other failure of a component's check, initialization or notification
// ComponentFailed with its text.

#include <Common/IProjectManager.h>
#include <Common/ProjectHistoryStack.h>

#include <cstdint>
#include <functional>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Common
{
class IProjectDataProvider;
class ISystemComponent;
class ISystemComponentLoader;
struct PackageContent;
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
    std::unique_ptr<IAcquiredLock> HoldProject() override;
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
    PackageContent CollectProject();
    void CheckLoaders(RecalledProject const& project);
    void CheckDeviceData(RecalledProject const& project);
    // The running project; empty (and a Warning logged) when it cannot be
    // taken.
    std::optional<RecalledProject> KeepRunningProject();
    // Everything of a recall after the subscriptions were cleared.
    void ReplaceProject(RecalledProject const& project, RecallServices const& services,
                        SessionSettings& sessionSettings, bool collectSessionSettings);
    // After a failed ReplaceProject: the previous project again, else the
    // empty one. Never throws.
    void RestoreProject(std::optional<RecalledProject> const& previous, RecallServices const& services,
                        SessionSettings const& sessionSettings, std::exception_ptr const& failure) noexcept;
    void ClearProject(RecallServices const& services);
    SessionSettings CollectSessionSettings();
    void RecallHeader(RecalledProject const& project);
    void RecallComponents(RecalledProject const& project);
    void RecallComponentSessionSettings(SessionSettings const& sessionSettings);
    void InitializeDeviceComponents(RecalledProject const& project, RecallServices const& services);
    void NotifyAllComponentsInitialized();

    Clock clock_;

    static constexpr char const* kDefaultName = "Untitled";
    static constexpr char const* kDefaultDescription = "No description";
    static constexpr char const* kDefaultOwner = "Unset";
    static constexpr char const* kDefaultVersion = "0.0.0";

    // Guarded by headerMutex_.
    std::string name_ = kDefaultName;
    std::string description_ = kDefaultDescription;
    std::string owner_ = kDefaultOwner;
    std::int64_t timestamp_ = 0;
    std::string version_ = kDefaultVersion;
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
