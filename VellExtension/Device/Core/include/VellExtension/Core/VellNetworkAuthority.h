#pragma once

// The network authority: one network, one mutex that every operation holds for
// its whole run, and a weak reference to the tracker handed out last. All
// holders of the network share that one tracker; when it has gone, the next
// GetNetwork makes a new one.
//
// Replacing the network (set or unset) waits, with the authority's mutex held,
// until the current tracker has died: the tracker's destructor takes the
// tracker mutex and wakes the waiter, which checks under that mutex whether
// the tracker is still alive. A tracker counts as dead as soon as its last
// reference is dropped, before its destructor runs, so the wake-up cannot be
// missed. The wait has no time limit. Meanwhile every other operation,
// GetNetwork included, waits behind the mutex. The tracker mutex and its
// condition are the authority's, made once and shared by all its trackers
// (a tracker may outlive the authority): an update takes and drops the
// network several times, and each new tracker is then one allocation.
//
// Threads: the frame-event thread, the update workers, the HTTP threads and
// the main thread all call it. Lock order (see the lock table in
// VellManager.h): the authority's mutex, then the tracker mutex; a tracker's
// destructor takes only the tracker mutex.
//
// A replaced network is released after the authority's mutex is unlocked, so
// that a network whose destruction joins its threads never does so while the
// authority is locked; it is destroyed when its last holder lets go.

#include <VellExtension/Items/IVellNetworkAuthority.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace VellExtension
{
// Where a tracker's end wakes a replacement that waits for it.
struct VellNetworkTrackerRelease
{
    std::mutex mutex;
    std::condition_variable released;
};

class VellNetworkAccessTracker final : public IVellNetworkAccessTracker
{
public:
    explicit VellNetworkAccessTracker(std::shared_ptr<VellNetworkTrackerRelease> release);
    // Wakes the authority's waiter, if any.
    ~VellNetworkAccessTracker() override;

    VellNetworkAccessTracker(VellNetworkAccessTracker const&) = delete;
    VellNetworkAccessTracker& operator=(VellNetworkAccessTracker const&) = delete;

private:
    std::shared_ptr<VellNetworkTrackerRelease> const release_;
};

class VellNetworkAuthority final : public IVellNetworkAuthority
{
public:
    VellNetworkAuthority() = default;
    ~VellNetworkAuthority() = default;

    VellNetworkAuthority(VellNetworkAuthority const&) = delete;
    VellNetworkAuthority& operator=(VellNetworkAuthority const&) = delete;

    VellNetworkTrackedPtr GetNetwork() const override;
    void SetNetwork(std::shared_ptr<Vell::IVellNetwork> network) override;
    void SetNetworkWithAction(std::shared_ptr<Vell::IVellNetwork> network, NetworkAction action) override;
    void UnsetNetwork() override;
    void UnsetNetworkWithAction(NetworkAction action) override;

private:
    // Waits for the current tracker, then holds `network`; returns the network
    // held before, for the caller to release after unlocking. Called with
    // the mutex held.
    std::shared_ptr<Vell::IVellNetwork> InternalSetNetwork(std::shared_ptr<Vell::IVellNetwork> network);

    std::shared_ptr<Vell::IVellNetwork> network_;
    mutable std::mutex mutex_;
    mutable std::weak_ptr<VellNetworkAccessTracker> tracker_;
    std::shared_ptr<VellNetworkTrackerRelease> const release_ = std::make_shared<VellNetworkTrackerRelease>();
};
} // namespace VellExtension
