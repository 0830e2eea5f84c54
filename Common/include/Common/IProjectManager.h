#pragma once

// The keeper of the current project: the loaded components with their
// loaders, the project header (name, description, owner, timestamp, version)
// and a one-snapshot history of recalled projects. Reached through the backend
// (ITolvoBackend) or the global accessors; any of the HTTP layer's threads
// (its pool, and its device threads for requests about a device) may call it.
//
// Store returns the project as a package (XML bytes); Recall replaces the
// running system with the project a provider describes; RecallFromHistory
// recalls the snapshot kept after the first recall since start or since the
// last RecallFromHistory. Failures are ProjectStoreRecallException (see its
// header for the kinds) unless noted otherwise by the implementation.
//
// Changes of the project made outside the manager (a component's settings, a
// component loaded on request, the device extension's network, the
// adaptation layer's jobs) run while their caller holds the project
// (HoldProject): no store, recall, unload or other held change runs
// meanwhile, whichever face asked for it. Each change raises a count as it
// begins (GetChangesBegun), so that what was looked up of the project before
// (a frame and its device) can be known to be stale afterwards.

#include <Common/IAcquiredLock.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Common
{
class IProjectDataProvider;
class ISystemComponent;
class ISystemComponentLoader;

class IProjectManager
{
public:
    virtual ~IProjectManager() = default;

    // Forgets the loaded components without unloading them (teardown).
    virtual void Dispose() = 0;
    // Replaces a loader registered under the same name. Start-up only.
    virtual void RegisterComponentLoader(std::string const& name,
                                         std::shared_ptr<ISystemComponentLoader> loader) = 0;
    // Loads the component on first use.
    virtual std::shared_ptr<ISystemComponent> GetComponent(std::string const& name) = 0;
    // Finds the loaded component with that ID and unloads it, as one step;
    // ComponentNotLoadedException when none is loaded.
    virtual void UnloadComponent(std::string const& name) = 0;
    // IDs of the live loaded components, in load order.
    virtual std::vector<std::string> GetComponentNames() = 0;
    virtual std::vector<std::uint8_t> Store() = 0;
    virtual void Recall(IProjectDataProvider& provider) = 0;
    virtual void RecallFromHistory() = 0;
    // Waits until no store, recall, unload or other held change runs, and
    // keeps them waiting until the lock is released. Not recursive: while
    // holding it, a thread must not call Store, Recall, RecallFromHistory,
    // UnloadComponent or HoldProject.
    virtual std::unique_ptr<IAcquiredLock> HoldProject() = 0;
    // How many changes of the project have begun since start: each Recall
    // (RecallFromHistory's too), UnloadComponent and HoldProject raises it
    // once it has the project, before anything changes. Two readings that
    // differ mean that a change began between them. Takes no lock.
    virtual std::uint64_t GetChangesBegun() const = 0;
    virtual void SetName(std::string const& name) = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetOwner() = 0;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t GetTimestamp() = 0;
    virtual std::string GetVersion() = 0;
    // Name + "_v" + version + ".xml".
    virtual std::string GetFileName() = 0;
};
} // namespace Common
