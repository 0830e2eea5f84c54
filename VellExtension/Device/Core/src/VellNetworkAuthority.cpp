/*
 * Holds the current device network and hands it out together with a shared access tracker;
 * replacing or dropping the network blocks until every handed-out tracker has been destroyed.
 * GetNetwork reuses the tracker still alive through a weak pointer, or makes a new one. Each
 * tracker's destructor wakes a waiting setter. Setters keep mutex_ for the whole wait, so no new
 * tracker is handed out meanwhile.
 */
#include <VellExtension/Core/VellNetworkAuthority.h>

#include <utility>

namespace VellExtension
{
VellNetworkAccessTracker::VellNetworkAccessTracker(std::shared_ptr<VellNetworkTrackerRelease> release)
    : release_(std::move(release))
{
}

VellNetworkAccessTracker::~VellNetworkAccessTracker()
{
    std::lock_guard lock(release_->mutex);
    release_->released.notify_one();
}

VellNetworkTrackedPtr VellNetworkAuthority::GetNetwork() const
{
    std::lock_guard lock(mutex_);
    auto tracker = tracker_.lock();
    if (!tracker)
    {
        tracker = std::make_shared<VellNetworkAccessTracker>(release_);
        tracker_ = tracker;
    }
    return VellNetworkTrackedPtr{network_, std::move(tracker)};
}

void VellNetworkAuthority::SetNetwork(std::shared_ptr<Vell::IVellNetwork> network)
{
    // Declared before the lock so that the old network is destroyed only after mutex_ has been
    // released.
    std::shared_ptr<Vell::IVellNetwork> previous;
    std::lock_guard lock(mutex_);
    previous = InternalSetNetwork(std::move(network));
}

void VellNetworkAuthority::SetNetworkWithAction(std::shared_ptr<Vell::IVellNetwork> network, NetworkAction action)
{
    std::shared_ptr<Vell::IVellNetwork> previous;
    std::lock_guard lock(mutex_);
    previous = InternalSetNetwork(std::move(network));
    // The action sees the new network while the lock is still held.
    action(network_);
}

void VellNetworkAuthority::UnsetNetwork()
{
    std::shared_ptr<Vell::IVellNetwork> previous;
    std::lock_guard lock(mutex_);
    previous = InternalSetNetwork(nullptr);
}

void VellNetworkAuthority::UnsetNetworkWithAction(NetworkAction action)
{
    std::shared_ptr<Vell::IVellNetwork> previous;
    std::lock_guard lock(mutex_);
    // An empty action throws before anything changes.
    if (!action)
    {
        throw std::bad_function_call();
    }
    // The action sees the old network before it is dropped.
    action(network_);
    previous = InternalSetNetwork(nullptr);
}

std::shared_ptr<Vell::IVellNetwork> VellNetworkAuthority::InternalSetNetwork(
    std::shared_ptr<Vell::IVellNetwork> network)
{
    if (!tracker_.expired())
    {
        // The waiter never holds the tracker, which must be able to die
        // while it waits.
        std::unique_lock trackerLock(release_->mutex);
        // The predicate rechecks expiry, so a wakeup from any other tracker or a spurious one
        // keeps waiting.
        release_->released.wait(trackerLock, [this] { return tracker_.expired(); });
    }
    return std::exchange(network_, std::move(network));
}
} // namespace VellExtension
