/*
 * Keeps the running project, that is its header fields, its loaded system components with their
 * loaders, and its managed devices, and moves it to and from a package. Store collects the header,
 * each component's settings and each managed device's active-instance blob, then writes them.
 * Recall reads and checks the whole provider first, keeps a copy of the running project, tears
 * down devices and components, and builds the new project under the device layer's initialization
 * lock. If that fails, it rebuilds the kept copy. projectMutex_ serialises store, recall, unload
 * and held locks; componentsMutex_ guards the component list, and headerMutex_ guards the header
 * and history.
 */
#include <Common/TolvoProjectManager.h>

#include "ProjectPackage.h"
#include "ProjectTimestamp.h"

#include <Common/BackendInstance.h>
#include <Common/ExtensionException.h>
#include <Common/IDevice.h>
#include <Common/IDeviceComponent.h>
#include <Common/IDeviceInstance.h>
#include <Common/IDeviceLayer.h>
#include <Common/IExtension.h>
#include <Common/IProjectDataProvider.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ISystemComponent.h>
#include <Common/ISystemComponentLoader.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/TolvoXMLProjectDataProvider.h>
#include <DeviceLayer/IDeviceInstanceFactoryRegistry.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Logger/Base64.h>
#include <Logger/SeverityLogger.h>

#include <boost/property_tree/exceptions.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Common
{
// Everything a recall reads from its provider, read before anything is
// changed.
struct RecalledProject
{
    // The header as text, with the timestamp still unparsed; RecallHeader parses it.
    ProjectInfo info;
    // Names paired with their settings, in the order the provider lists them, which is the order
    // RecallComponents loads them in.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> components;
    // Parallel to deviceBlobs: entry i of each belongs to the same device.
    std::vector<DeviceID> deviceIDs;
    std::vector<std::vector<std::uint8_t>> deviceBlobs;
};

// What a recall keeps of the running project before it tears it down: the
// project as Store would write it (empty when it could not be taken) and the
// managed devices themselves, to list them again should the project not come
// back whole.
struct PreviousProject
{
    // Empty when TakeRunningProject failed, so a late failure can only clear the project.
    std::optional<RecalledProject> project;
    // Shared ownership keeps these device objects alive through DisposeDevices, so ListKeptDevices
    // can list them again.
    std::vector<std::shared_ptr<IDevice>> devices;
};

// The services a recall calls, looked up before anything is changed.
struct RecallServices
{
    // After FindRecallServices every pointer here is non-null, because Required throws on a null
    // one.
    ISubscriptionManager* subscriptions = nullptr;
    IDeviceLayer* deviceLayer = nullptr;
    DeviceLayer::IDeviceManager* deviceManager = nullptr;
    DeviceLayer::IDeviceInstanceFactoryRegistry* registry = nullptr;
    IDeviceComponentHost* host = nullptr;
};

namespace
{
// Whole seconds since the epoch; duration_cast drops any fraction.
std::int64_t SystemNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Turns a missing service into a runtime_error such as "No device manager.". ConvertFailures
// passes that error through unchanged.
template <typename Service>
Service* Required(Service* service, char const* what)
{
    if (!service)
    {
        throw std::runtime_error(std::string("No ") + what + ".");
    }
    return service;
}

DeviceLayer::IDeviceManager* RequiredDeviceManager()
{
    // Both the device layer and its manager are checked, so neither null pointer is dereferenced.
    return Required(Required(GetDeviceLayer(), "device layer")->GetDeviceManager(), "device manager");
}

[[noreturn]] void ThrowUnableToLoad(std::string const& name)
{
    std::string const text = "Unable to load component '" + name + "'.";
    TOLVO_LOG(Common::Fatal) << text;
    // The component failure is logged at Fatal before it is thrown, so it is recorded even if the
    // caller drops it.
    throw ProjectStoreRecallException(ProjectFailureKind::ComponentFailed, text);
}

// The failures of store and recall that become ProjectStoreRecallException;
// a ProjectStoreRecallException and anything else pass unchanged.
//   DeviceNotFoundException            Missing          "Device missing. " + what()
//   ExtensionInitializationException   ComponentFailed  what()  (recall only)
//   ExtensionException                 ComponentFailed  its message
//   an XML error                       Malformed        what()
//   Base64Exception                    Malformed        "Base64 encode/decode failure"
// Call only inside a catch block: rethrows the exception in flight.
[[noreturn]] void RethrowConverted(bool recall)
{
    try
    {
        // Rethrows the exception currently being handled; an exception matching none of the
        // handlers below leaves unchanged.
        throw;
    }
    catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const& e)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Missing, std::string("Device missing. ") + e.what());
    }
    catch (IExtension::ExtensionInitializationException const& e)
    {
        if (!recall)
        {
            // On store, an initialization failure of an extension is passed on as it came, not
            // converted.
            throw;
        }
        throw ProjectStoreRecallException(ProjectFailureKind::ComponentFailed, e.what());
    }
    catch (ExtensionException const& e)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::ComponentFailed, e.message);
    }
    catch (boost::property_tree::ptree_error const& e)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, e.what());
    }
    catch (Serialization::Base64Exception const&)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, "Base64 encode/decode failure");
    }
}

template <typename Function>
auto ConvertFailures(bool recall, Function function)
{
    try
    {
        // The return type is deduced from the function. The catch never falls through, because
        // RethrowConverted does not return.
        return function();
    }
    catch (...)
    {
        RethrowConverted(recall);
    }
}

// A component's own failure during a recall: besides the conversions above,
// any other failure is of the kind given, with its text, so that both faces
// answer with what failed. Call only inside a catch block.
[[noreturn]] void RethrowAsFailureOf(ProjectFailureKind kind)
{
    try
    {
        // Known failures are converted first; an exception not derived from std::exception passes
        // through unchanged.
        RethrowConverted(true);
    }
    catch (ProjectStoreRecallException const&)
    {
        throw;
    }
    catch (std::exception const& e)
    {
        throw ProjectStoreRecallException(kind, e.what());
    }
}

// A component that refuses the settings of the package (settings it cannot
// read, values it does not accept) finds the package malformed.
[[noreturn]] void RethrowRejectedSettings()
{
    RethrowAsFailureOf(ProjectFailureKind::Malformed);
}

// A component that cannot check, take or be told of the project's devices
// failed.
[[noreturn]] void RethrowComponentFailure()
{
    RethrowAsFailureOf(ProjectFailureKind::ComponentFailed);
}

// The text of a failure for the log, as the recall would report it.
std::string FailureText(std::exception_ptr const& failure)
{
    try
    {
        // The nested try applies the same conversion the recall would, so a Base64Exception logs
        // as "Base64 encode/decode failure". The function returns text and never throws.
        try
        {
            std::rethrow_exception(failure);
        }
        catch (...)
        {
            RethrowConverted(true);
        }
    }
    catch (ProjectStoreRecallException const& e)
    {
        return e.message;
    }
    catch (std::exception const& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown exception";
    }
}

RecalledProject ReadProject(IProjectDataProvider const& provider)
{
    RecalledProject project;
    project.info = provider.GetProjectInfo();
    // Each name is moved into its pair after its settings are read, so a throw from the provider
    // leaves nothing half-added.
    for (auto& name : provider.GetComponentNames())
    {
        auto settings = provider.GetComponentSettings(name);
        project.components.emplace_back(std::move(name), std::move(settings));
    }
    for (auto const& entry : provider.GetDevices())
    {
        // The blob is read before the ID is pushed, so a throw from GetDeviceSettings never leaves
        // deviceIDs longer than deviceBlobs.
        project.deviceBlobs.push_back(provider.GetDeviceSettings(entry));
        project.deviceIDs.push_back(entry.deviceID);
    }
    return project;
}

RecallServices FindRecallServices()
{
    RecallServices services;
    // Every service is looked up before any teardown, so a missing one fails the recall with the
    // project untouched.
    services.subscriptions = Required(GetSubscriptionManager(), "subscription manager");
    services.deviceLayer = Required(GetDeviceLayer(), "device layer");
    services.deviceManager = Required(services.deviceLayer->GetDeviceManager(), "device manager");
    services.registry =
        Required(services.deviceLayer->GetDeviceInstanceFactoryRegistry(), "device-instance factory registry");
    services.host = Required(GetDeviceComponentHost(), "device component host");
    return services;
}
} // namespace

TolvoProjectManager::TolvoProjectManager() : TolvoProjectManager(SystemNow) {}

TolvoProjectManager::TolvoProjectManager(Clock clock) : clock_(std::move(clock))
{
    // A null clock falls back to the system clock; the first timestamp is the construction time.
    if (!clock_)
    {
        clock_ = SystemNow;
    }
    timestamp_ = clock_();
}

TolvoProjectManager::~TolvoProjectManager() = default;

void TolvoProjectManager::Dispose()
{
    std::lock_guard components(componentsMutex_);
    // This only drops the weak references; it calls no loader's Unload.
    loadedComponents_.clear();
}

void TolvoProjectManager::RegisterComponentLoader(std::string const& name,
                                                  std::shared_ptr<ISystemComponentLoader> loader)
{
    // A later registration under the same name replaces the earlier loader. No mutex is taken
    // here.
    loaders_[name] = std::move(loader);
}

std::shared_ptr<ISystemComponent> TolvoProjectManager::GetComponent(std::string const& name)
{
    std::lock_guard components(componentsMutex_);
    // Loads the component on demand if it is not loaded yet, under componentsMutex_.
    return LoadComponent(name);
}

void TolvoProjectManager::UnloadComponent(std::string const& name)
{
    // Under the project mutex too: the unload comes before or after a whole
    // recall, never between its unloading and its loading of components.
    std::lock_guard project(projectMutex_);
    // The counter rises even when the name is not loaded and the call throws below.
    ++changesBegun_;
    std::lock_guard components(componentsMutex_);
    auto const component = FindLoadedComponent(name);
    if (!component)
    {
        throw ComponentNotLoadedException(name);
    }
    // The entry stays in loadedComponents_ until its weak reference expires; LiveComponents then
    // prunes it.
    UnloadComponentWithLoader(component);
}

std::vector<std::string> TolvoProjectManager::GetComponentNames()
{
    std::lock_guard components(componentsMutex_);
    std::vector<std::string> names;
    // Expired entries are erased along the way, so only components still alive are named.
    for (auto const& component : LiveComponents())
    {
        names.push_back(component->GetComponentID());
    }
    return names;
}

std::vector<std::uint8_t> TolvoProjectManager::Store()
{
    std::lock_guard project(projectMutex_);
    // The project mutex keeps a recall or unload from changing the project while it is collected.
    return ConvertFailures(false, [this] { return StoreProject(); });
}

void TolvoProjectManager::Recall(IProjectDataProvider& provider)
{
    // Runs under ConvertFailures, so every failure below, including one rethrown after a restore,
    // reaches the caller as ProjectStoreRecallException where the conversion covers it.
    auto const stored = ConvertFailures(true, [&] {
        std::lock_guard projectLock(projectMutex_);
        // Raised even when the project is refused below: a needless look-up
        // again costs less than a stale frame.
        ++changesBegun_;

        // Read and check everything first: up to here nothing has changed.
        auto const project = ReadProject(provider);
        // FindRecallServices, CheckLoaders and CheckDeviceData all throw before any state changes,
        // so a refused package leaves the running project as it was.
        auto const services = FindRecallServices();
        CheckLoaders(project);
        CheckDeviceData(project);
        // This is taken before the subscriptions are disposed, while the running devices and
        // components are still intact.
        auto const previous = KeepRunningProject(services);

        // From here on the running project changes, so a failure must go through RestoreProject.
        services.subscriptions->Dispose();
        // ReplaceProject fills this on the first pass. The restore reuses it so the previous
        // components get their session settings back.
        SessionSettings sessionSettings;
        try
        {
            // The empty span means there are no kept devices to list; true collects the running
            // components' session settings before they unload.
            ReplaceProject(project, services, sessionSettings, true, {});
            // Stored before the project mutex goes, so the snapshot is this very
            // project even when another recall is waiting.
            return StoreProject();
        }
        catch (...)
        {
            // RestoreProject never throws, so the throw below always rethrows the recall's own
            // failure.
            RestoreProject(previous, services, sessionSettings, std::current_exception());
            throw;
        }
    });
    // The snapshot is pushed only on success, after the project mutex is released, and under
    // headerMutex_, which guards history_.
    std::lock_guard header(headerMutex_);
    history_.Push(stored);
}

void TolvoProjectManager::RecallFromHistory()
{
    std::vector<std::uint8_t> snapshot;
    bool empty = false;
    {
        std::lock_guard header(headerMutex_);
        empty = history_.IsEmpty();
        if (!empty)
        {
            // The snapshot is copied and the history cleared before the recall. A successful
            // recall pushes its own fresh snapshot; a failed one leaves the history empty.
            snapshot = history_.Top();
            history_.Clear();
        }
    }
    if (empty)
    {
        TOLVO_LOG(Common::Error) << "Unable to initialize from history.";
        // An empty history is reported as Missing, without touching the project.
        throw ProjectStoreRecallException(ProjectFailureKind::Missing, "Unable to initialize from history.");
    }
    TolvoXMLProjectDataProvider provider(snapshot);
    Recall(provider);
}

namespace
{
// Holds projectMutex_ for its whole life, which blocks store, recall and unload. Acquiring it
// counts as a change begun, because the holder may change the project.
class HeldProject final : public IAcquiredLock
{
public:
    HeldProject(std::mutex& projectMutex, std::atomic<std::uint64_t>& changesBegun) : lock_(projectMutex)
    {
        ++changesBegun;
    }

private:
    std::unique_lock<std::mutex> lock_;
};
} // namespace

std::unique_ptr<IAcquiredLock> TolvoProjectManager::HoldProject()
{
    return std::make_unique<HeldProject>(projectMutex_, changesBegun_);
}

std::uint64_t TolvoProjectManager::GetChangesBegun() const
{
    // An atomic read. A caller that reads it before and after a look-up can tell whether a recall,
    // unload or held project began in between.
    return changesBegun_;
}

void TolvoProjectManager::SetName(std::string const& name)
{
    std::lock_guard header(headerMutex_);
    name_ = name;
}

std::string TolvoProjectManager::GetName()
{
    std::lock_guard header(headerMutex_);
    return name_;
}

std::string TolvoProjectManager::GetDescription()
{
    std::lock_guard header(headerMutex_);
    return description_;
}

std::string TolvoProjectManager::GetOwner()
{
    std::lock_guard header(headerMutex_);
    return owner_;
}

std::int64_t TolvoProjectManager::GetTimestamp()
{
    std::lock_guard header(headerMutex_);
    return timestamp_;
}

std::string TolvoProjectManager::GetVersion()
{
    std::lock_guard header(headerMutex_);
    return version_;
}

std::string TolvoProjectManager::GetFileName()
{
    // For example, name "Plant" and version "2" give "Plant_v2.xml". Each getter takes the header
    // mutex on its own.
    return GetName() + "_v" + GetVersion() + ".xml";
}

// The caller must hold componentsMutex_. Expired entries are erased, and the result holds strong
// references in load order, so the components stay alive while the caller iterates.
std::vector<std::shared_ptr<ISystemComponent>> TolvoProjectManager::LiveComponents()
{
    std::vector<std::shared_ptr<ISystemComponent>> live;
    for (auto entry = loadedComponents_.begin(); entry != loadedComponents_.end();)
    {
        if (auto component = entry->lock())
        {
            live.push_back(std::move(component));
            ++entry;
        }
        else
        {
            entry = loadedComponents_.erase(entry);
        }
    }
    return live;
}

std::shared_ptr<ISystemComponent> TolvoProjectManager::FindLoadedComponent(std::string const& name)
{
    // Prunes expired entries the way LiveComponents does and returns the first live component with
    // a matching ID, or null.
    for (auto entry = loadedComponents_.begin(); entry != loadedComponents_.end();)
    {
        auto component = entry->lock();
        if (!component)
        {
            entry = loadedComponents_.erase(entry);
            continue;
        }
        if (component->GetComponentID() == name)
        {
            return component;
        }
        ++entry;
    }
    return nullptr;
}

std::shared_ptr<ISystemComponent> TolvoProjectManager::LoadComponent(std::string const& name)
{
    // A component that is already loaded is reused, so loading the same name twice calls its
    // loader only once.
    if (auto component = FindLoadedComponent(name))
    {
        return component;
    }
    std::shared_ptr<ISystemComponent> component;
    auto const loader = loaders_.find(name);
    if (loader != loaders_.end() && loader->second)
    {
        component = loader->second->Load().lock();
        if (component)
        {
            AddLoadedComponent(component);
        }
    }
    // A missing loader, a null loader, or a loader whose Load yields an expired reference all end
    // in the same ComponentFailed exception.
    if (!component)
    {
        ThrowUnableToLoad(name);
    }
    return component;
}

void TolvoProjectManager::AddLoadedComponent(std::weak_ptr<ISystemComponent> const& component)
{
    auto const added = component.lock();
    if (!added)
    {
        return;
    }
    auto const id = added->GetComponentID();
    // A second component with an ID already listed is ignored, so the list holds at most one entry
    // per component ID.
    for (auto const& loaded : LiveComponents())
    {
        if (loaded->GetComponentID() == id)
        {
            return;
        }
    }
    loadedComponents_.push_back(added);
}

void TolvoProjectManager::UnloadComponentWithLoader(std::shared_ptr<ISystemComponent> const& component)
{
    // Unloading needs the loader registered under the component's own ID; without one, this throws
    // a runtime_error and nothing is unloaded.
    auto const loader = loaders_.find(component->GetComponentID());
    if (loader == loaders_.end() || !loader->second)
    {
        throw std::runtime_error("Component Loader not found.");
    }
    loader->second->Unload(component);
}

void TolvoProjectManager::UnloadAllComponents()
{
    // The front entry is erased only after its unload returns. An unload that throws ends the loop
    // with that entry and the rest still listed.
    while (!loadedComponents_.empty())
    {
        if (auto const component = loadedComponents_.front().lock())
        {
            UnloadComponentWithLoader(component);
        }
        loadedComponents_.erase(loadedComponents_.begin());
    }
}

std::vector<std::uint8_t> TolvoProjectManager::StoreProject()
{
    return WriteProjectPackage(CollectProject());
}

PackageContent TolvoProjectManager::CollectProject()
{
    PackageContent content;
    {
        // The header is copied and its lock released before componentsMutex_ is taken, so this
        // function never holds both at once.
        std::lock_guard header(headerMutex_);
        content.name = name_;
        content.description = description_;
        content.version = version_;
        content.owner = owner_;
        content.timestamp = timestamp_;
    }

    std::lock_guard components(componentsMutex_);
    for (auto const& component : LiveComponents())
    {
        content.components.push_back(PackageComponent{component->GetComponentID(), component->StoreSettings()});
    }

    auto* const deviceManager = RequiredDeviceManager();
    for (auto const& id : deviceManager->GetManagedDevices())
    {
        auto const device = deviceManager->GetDevice(id);
        if (!device)
        {
            // A managed ID with no device becomes a Missing failure through RethrowConverted.
            throw DeviceLayer::IDeviceManager::DeviceNotFoundException(id);
        }
        auto const mutex = device->GetMutex();
        // The device's own mutex is held while its active instance is read and stored, so the blob
        // matches one consistent instance.
        std::lock_guard deviceLock(*mutex);
        auto const active = device->GetActiveInstance();
        if (!active.instance)
        {
            // This runtime_error matches none of the conversions, so it reaches the caller
            // unchanged.
            throw std::runtime_error("FATAL, device impl. error, no active instance.");
        }
        content.devices.push_back(PackageDevice{device->GetTypeID(), id, active.instance->Store()});
    }
    return content;
}

void TolvoProjectManager::CheckLoaders(RecalledProject const& project)
{
    // Checks every loader before the teardown, because a missing loader found after it would leave
    // the project half unloaded.
    std::lock_guard components(componentsMutex_);
    // Unloading the running components needs their loaders ...
    for (auto const& component : LiveComponents())
    {
        auto const loader = loaders_.find(component->GetComponentID());
        if (loader == loaders_.end() || !loader->second)
        {
            throw std::runtime_error("Component Loader not found.");
        }
    }
    // ... and loading the project's components needs theirs.
    for (auto const& [name, settings] : project.components)
    {
        auto const loader = loaders_.find(name);
        if (loader == loaders_.end() || !loader->second)
        {
            ThrowUnableToLoad(name);
        }
    }
}

void TolvoProjectManager::CheckDeviceData(RecalledProject const& project)
{
    std::lock_guard components(componentsMutex_);
    for (auto const& component : LiveComponents())
    {
        auto const* const deviceComponent = dynamic_cast<IDeviceComponent const*>(component.get());
        auto const id = component->GetComponentID();
        // Only a running device component that the package also names is asked. A component the
        // package drops is not loaded again, so its opinion of the blobs does not matter.
        bool const named = std::ranges::any_of(project.components, [&](auto const& entry) { return entry.first == id; });
        if (deviceComponent == nullptr || !named)
        {
            continue;
        }
        try
        {
            deviceComponent->CheckDeviceData(project.deviceBlobs);
        }
        catch (...)
        {
            // The fresh component the recall would load reads the blobs as
            // the running one does: the recall would fail at its
            // initialization, after the running project was torn down.
            TOLVO_LOG(Common::Error) << "Failed to initialize component '" << id
                                     << "': " << FailureText(std::current_exception()) << ".";
            RethrowComponentFailure();
        }
    }
}

PreviousProject TolvoProjectManager::KeepRunningProject(RecallServices const& services)
{
    PreviousProject previous;
    for (auto const& id : services.deviceManager->GetManagedDevices())
    {
        // A device no longer found is skipped rather than failing the recall.
        if (auto device = services.deviceManager->FindDevice(id).lock())
        {
            previous.devices.push_back(std::move(device));
        }
    }
    previous.project = TakeRunningProject();
    return previous;
}

std::optional<RecalledProject> TolvoProjectManager::TakeRunningProject()
{
    try
    {
        PackageContent running = CollectProject();
        RecalledProject project;
        // The timestamp is turned back into text because RecallHeader parses it. Any clamped value
        // formats and parses back exactly.
        project.info = ProjectInfo{std::move(running.name), std::move(running.description), std::move(running.owner),
                                   FormatProjectTimestamp(running.timestamp), std::move(running.version)};
        for (auto& component : running.components)
        {
            project.components.emplace_back(std::move(component.name), std::move(component.settings));
        }
        for (auto& device : running.devices)
        {
            project.deviceIDs.push_back(device.deviceID);
            project.deviceBlobs.push_back(std::move(device.blob));
        }
        return project;
    }
    catch (...)
    {
        // The recall goes on: the package may well be what repairs the
        // project. Only a late failure of it then has nothing to go back to.
        TOLVO_LOG(Common::Warning) << "Unable to keep the running project before a recall: "
                                   << FailureText(std::current_exception()) << ".";
        return std::nullopt;
    }
}

void TolvoProjectManager::ReplaceProject(RecalledProject const& project, RecallServices const& services,
                                         SessionSettings& sessionSettings, bool collectSessionSettings,
                                         std::span<std::shared_ptr<IDevice> const> keptDevices)
{
    // Devices are disposed before the components unload, so no device instance outlives the
    // extension that built it.
    services.deviceManager->DisposeDevices();
    {
        // Update requests made from here on wait until the lock goes.
        auto const initializationLock = services.deviceLayer->AcquireInitializationLock();
        if (collectSessionSettings)
        {
            // Session settings are read before the unload below, while the running components
            // still exist.
            sessionSettings = CollectSessionSettings();
        }
        {
            std::lock_guard components(componentsMutex_);
            UnloadAllComponents();
            // The registry is cleared under the same lock as the unload, so no factory of an
            // unloaded component stays registered.
            services.registry->Clear();
        }
        RecallHeader(project);
        RecallComponents(project);
        RecallComponentSessionSettings(sessionSettings);
        InitializeDeviceComponents(project, services);
        // This is empty on a first recall. On a restore it lists again the kept devices that the
        // rebuilt components did not make afresh.
        ListKeptDevices(keptDevices, services);
    }
    // Runs after the initialization lock is released, so the components hear of it once update
    // requests can run again.
    NotifyAllComponentsInitialized();
}

void TolvoProjectManager::RestoreProject(PreviousProject const& previous, RecallServices const& services,
                                         SessionSettings const& sessionSettings,
                                         std::exception_ptr const& failure) noexcept
{
    try
    {
        TOLVO_LOG(Common::Warning) << "Recall failed after the running project was torn down: "
                                   << FailureText(failure) << ". Recalling the previous project.";
        if (!previous.project)
        {
            // Without a kept copy, the only consistent state left is an empty project with the old
            // devices still listed.
            TOLVO_LOG(Common::Error) << "No previous project to restore after a failed recall. "
                                        "The project is left without components; its devices stay listed.";
            ClearProject(services);
            ListKeptDevices(previous.devices, services);
            return;
        }
        try
        {
            // A copy, because ReplaceProject takes the settings by non-const reference; passing
            // false keeps it from collecting over them.
            SessionSettings kept = sessionSettings;
            ReplaceProject(*previous.project, services, kept, false, previous.devices);
            return;
        }
        catch (...)
        {
            TOLVO_LOG(Common::Error) << "Unable to restore the previous project after a failed recall: "
                                     << FailureText(std::current_exception())
                                     << ". Its devices stay listed as they were.";
        }
        // Reached only when the full rebuild failed; it brings back whatever pieces of the
        // previous project it can, one step at a time.
        KeepPreviousProject(*previous.project, previous.devices, services, sessionSettings);
    }
    catch (...)
    {
        // Nothing more can be done here; the recall's own failure is what the
        // caller hears about.
    }
}

void TolvoProjectManager::KeepPreviousProject(RecalledProject const& previous,
                                              std::span<std::shared_ptr<IDevice> const> devices,
                                              RecallServices const& services,
                                              SessionSettings const& sessionSettings) noexcept
{
    // Each step's failure is logged and the next goes on: whatever of the
    // previous project can be had is better than none.
    auto const attempt = [](char const* what, auto&& step) {
        try
        {
            step();
        }
        catch (...)
        {
            TOLVO_LOG(Common::Error) << "Unable to " << what << " after a failed restore: "
                                     << FailureText(std::current_exception()) << ".";
        }
    };
    attempt("recall the previous project's header", [&] { RecallHeader(previous); });
    for (auto const& component : previous.components)
    {
        auto const& name = component.first;
        auto const& settings = component.second;
        attempt("bring a component of the previous project back", [&] {
            std::lock_guard components(componentsMutex_);
            // A component that is already loaded keeps its current state; its settings are not
            // recalled again.
            if (FindLoadedComponent(name))
            {
                return;
            }
            auto const loaded = LoadComponent(name);
            loaded->RecallSettings(settings);
            if (auto const kept = sessionSettings.find(name); kept != sessionSettings.end())
            {
                loaded->RecallSessionSettings(kept->second);
            }
        });
    }
    attempt("list the previous project's devices", [&] { ListKeptDevices(devices, services); });
    std::vector<std::shared_ptr<ISystemComponent>> live;
    attempt("find the loaded components", [&] {
        std::lock_guard components(componentsMutex_);
        live = LiveComponents();
    });
    for (auto const& component : live)
    {
        attempt("tell a component that all are initialized", [&] {
            std::lock_guard components(componentsMutex_);
            component->OnAllComponentsInitialized();
        });
    }
}

void TolvoProjectManager::ListKeptDevices(std::span<std::shared_ptr<IDevice> const> devices,
                                          RecallServices const& services)
{
    auto& manager = *services.deviceManager;
    for (auto const& device : devices)
    {
        auto const id = device->GetDeviceID();
        // A device that is already managed is left alone, so calling this twice lists nothing
        // twice.
        if (!manager.FindManagedDevice(id).expired())
        {
            continue;
        }
        try
        {
            // One that the project's device component made again (its
            // initialization failed before it was managed) is the live one.
            if (!manager.FindDevice(id).expired())
            {
                manager.ManageDevice(id);
                continue;
            }
            // The kept object itself is listed again, because no live device with its ID exists.
            manager.RestoreManagedDevice(device);
            TOLVO_LOG(Common::Warning) << "Device [" << id << "] of the previous project is listed as it was kept.";
        }
        catch (...)
        {
            TOLVO_LOG(Common::Error) << "Unable to list device [" << id << "] of the previous project: "
                                     << FailureText(std::current_exception()) << ".";
        }
    }
}

void TolvoProjectManager::ClearProject(RecallServices const& services)
{
    try
    {
        services.deviceManager->DisposeDevices();
        auto const initializationLock = services.deviceLayer->AcquireInitializationLock();
        {
            std::lock_guard components(componentsMutex_);
            for (auto const& component : LiveComponents())
            {
                try
                {
                    UnloadComponentWithLoader(component);
                }
                catch (...)
                {
                    TOLVO_LOG(Common::Error) << "Unable to unload component '" << component->GetComponentID()
                                             << "' while emptying the project: "
                                             << FailureText(std::current_exception()) << ".";
                }
            }
            // The list is emptied even when some unloads failed, so the manager holds no
            // components afterwards.
            loadedComponents_.clear();
            services.registry->Clear();
        }
    }
    catch (...)
    {
        TOLVO_LOG(Common::Error) << "Unable to empty the project after a failed recall: "
                                 << FailureText(std::current_exception()) << ".";
    }
    // SetName takes headerMutex_ itself, and a std::mutex is not recursive, so it must run before
    // the guard below.
    SetName(kDefaultName);
    std::lock_guard header(headerMutex_);
    description_ = kDefaultDescription;
    owner_ = kDefaultOwner;
    version_ = kDefaultVersion;
    // The emptied project gets the default header and the current time, even if emptying it failed
    // above.
    timestamp_ = clock_();
}

TolvoProjectManager::SessionSettings TolvoProjectManager::CollectSessionSettings()
{
    std::lock_guard components(componentsMutex_);
    SessionSettings sessionSettings;
    for (auto const& component : LiveComponents())
    {
        // Keyed by component ID; AddLoadedComponent keeps IDs unique, so no entry is overwritten.
        sessionSettings[component->GetComponentID()] = component->StoreSessionSettings();
    }
    return sessionSettings;
}

void TolvoProjectManager::RecallHeader(RecalledProject const& project)
{
    auto const& info = project.info;
    auto timestamp = ParseProjectTimestamp(info.timestamp);
    if (!timestamp)
    {
        TOLVO_LOG(Common::Warning) << "Project timestamp '" << info.timestamp
                                   << "' is not readable; the project takes the current time.";
        // An unreadable timestamp does not fail the recall; it is replaced with the clock's
        // current value.
        timestamp = clock_();
    }
    // Called before the guard below, for the same reason as in ClearProject.
    SetName(info.name);
    std::lock_guard header(headerMutex_);
    description_ = info.description;
    owner_ = info.owner;
    version_ = info.version;
    timestamp_ = *timestamp;
}

void TolvoProjectManager::RecallComponents(RecalledProject const& project)
{
    for (auto const& [name, settings] : project.components)
    {
        // The lock is taken per component, so another thread can use the component list between
        // two loads.
        std::lock_guard components(componentsMutex_);
        auto const component = LoadComponent(name);
        try
        {
            component->RecallSettings(settings);
        }
        catch (...)
        {
            // A component that refuses its package settings makes the package Malformed, and the
            // caller then restores.
            RethrowRejectedSettings();
        }
    }
}

void TolvoProjectManager::RecallComponentSessionSettings(SessionSettings const& sessionSettings)
{
    std::lock_guard components(componentsMutex_);
    for (auto const& component : LiveComponents())
    {
        // Only components that existed before the recall have kept session settings; new ones get
        // none.
        auto const kept = sessionSettings.find(component->GetComponentID());
        if (kept != sessionSettings.end())
        {
            component->RecallSessionSettings(kept->second);
        }
    }
}

void TolvoProjectManager::InitializeDeviceComponents(RecalledProject const& project, RecallServices const& services)
{
    {
        std::lock_guard components(componentsMutex_);
        for (auto const& component : LiveComponents())
        {
            auto* const deviceComponent = dynamic_cast<IDeviceComponent*>(component.get());
            if (!deviceComponent)
            {
                continue;
            }
            try
            {
                // Every device component receives all the blobs, not only those meant for it.
                deviceComponent->Initialize(*services.host, project.deviceBlobs);
            }
            catch (...)
            {
                // A component that cannot take the project's devices (a
                // device blob it cannot read) stops where it failed, its
                // device network down: the recall fails and the running
                // project comes back, rather than answering success with no
                // device under control.
                TOLVO_LOG(Common::Error) << "Failed to initialize component '" << component->GetComponentID()
                                         << "': " << FailureText(std::current_exception()) << ".";
                RethrowComponentFailure();
            }
        }
    }
    for (auto const& id : project.deviceIDs)
    {
        try
        {
            services.deviceManager->ManageDevice(id);
        }
        catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
        {
            // A device that the components did not create is logged and skipped; it does not fail
            // the recall.
            TOLVO_LOG(Common::Warning) << "Unable to manage device [" << id << "] during project recall.";
        }
    }
}

void TolvoProjectManager::NotifyAllComponentsInitialized()
{
    std::lock_guard components(componentsMutex_);
    for (auto const& component : LiveComponents())
    {
        try
        {
            component->OnAllComponentsInitialized();
        }
        catch (...)
        {
            // Any failure here fails the whole recall and so triggers a restore, even though the
            // new project is already in place.
            RethrowComponentFailure();
        }
    }
}
} // namespace Common
