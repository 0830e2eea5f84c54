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
//      update lock) and its jobs that change the project. So a recall (which
//      holds the device layer's initialization lock) never meets a network
//      change (which holds its update lock), and no change reaches a
//      component a recall has just unloaded. Each of them but the store
//      raises the count of changes begun as soon as it has this mutex;
//   2. the device layer's initialization lock (Recall only);
//   3. the components mutex: the loaded list and every loader call (Load,
//      Unload) and component call made under it (a device component's check
//      of a project's device data among them, which takes no lock of the
//      server's); GetComponent, GetComponentNames and Dispose take only this
//      one;
//   4. one device's recursive mutex at a time (Store; and the device layer's
//      RestoreManagedDevice, for a kept device listed again after a failed
//      recall, which takes that device's alone);
//   and, innermost, the header mutex: the five header fields and the history,
//   held only to copy a value in or out, never while calling anything.
// The requests of both REST faces that take the project mutex (or wait for
// the components mutex under a change) pass the HTTP layer's request gate
// keyed "project" (Common/RequestKeys.h): a change exclusive, a component
// read shared, so at most one request waits here with a pool thread and the
// others queue without one, in their order.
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
// the running project as Store would (without writing XML) and keeps its
// managed devices themselves. A step after the teardown that fails (a
// component refusing its settings, an extension error, a device component
// that cannot initialize, a device that vanished) brings that project back by
// the same steps, with the session settings taken from the components it had;
// a device it had that the restore does not make again (a project without a
// device component) is listed again as it was kept. The failure then leaves
// as it came and the history is unchanged. When bringing it back fails as
// well, what can be had of it is kept, each step's failure logged at Error:
// its header, its components as far as each loads and takes its settings (no
// device component is initialized again), its devices as they were kept
// (their instances those of the unloaded extension: offline, with their
// values) and the components told that all are initialized, so that the
// front end's frames are listed. When the running project could not be
// taken, the components are unloaded (the default header) and its devices
// listed. The locks are released as the exception leaves. Failures of the
// services the recall calls become ProjectStoreRecallException (see the
// implementation for the table); a component's own refusal of its settings
// is Malformed with its text, any other failure of a component's check,
// initialization or notification ComponentFailed with its text.

#include <Common/IProjectManager.h>
#include <Common/ProjectHistoryStack.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Common
{
class IDevice;
class IProjectDataProvider;
class ISystemComponent;
class ISystemComponentLoader;
struct PackageContent;
struct PreviousProject;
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
    std::uint64_t GetChangesBegun() const override;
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
    PreviousProject KeepRunningProject(RecallServices const& services);
    // The running project; empty (and a Warning logged) when it cannot be
    // taken.
    std::optional<RecalledProject> TakeRunningProject();
    // Everything of a recall after the subscriptions were cleared; the kept
    // devices that the project does not make again are listed before the
    // components are told that all are initialized.
    void ReplaceProject(RecalledProject const& project, RecallServices const& services,
                        SessionSettings& sessionSettings, bool collectSessionSettings,
                        std::span<std::shared_ptr<IDevice> const> keptDevices);
    // After a failed ReplaceProject: the previous project again, else what
    // can be had of it. Never throws.
    void RestoreProject(PreviousProject const& previous, RecallServices const& services,
                        SessionSettings const& sessionSettings, std::exception_ptr const& failure) noexcept;
    void KeepPreviousProject(RecalledProject const& previous, std::span<std::shared_ptr<IDevice> const> devices,
                             RecallServices const& services, SessionSettings const& sessionSettings) noexcept;
    // Lists each device that is not managed: the device layer's own of its
    // ID when it has one, else the kept one; each failure logged.
    void ListKeptDevices(std::span<std::shared_ptr<IDevice> const> devices, RecallServices const& services);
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
    // Raised under the project mutex as each change begins.
    std::atomic<std::uint64_t> changesBegun_ = 0;
    std::mutex componentsMutex_;
    std::mutex headerMutex_;

    // Guarded by componentsMutex_.
    std::vector<std::weak_ptr<ISystemComponent>> loadedComponents_;
    // Written only during start-up, before any other thread runs.
    std::unordered_map<std::string, std::shared_ptr<ISystemComponentLoader>> loaders_;
};
} // namespace Common
