/*
 * Stands in for the extension's services in tests. Each setter stores its value under the one
 * mutex, and the getters read it back under that same mutex, so reply callbacks on other threads
 * see whole values. GetNetwork is TryGetNetwork plus a throw when no network is set. Update
 * requests are passed to the host only when one is set.
 */
#include <Fakes/VellServices.h>

#include <Common/IDeviceComponentHost.h>

#include <utility>

namespace Fakes
{
FakeVellServices::FakeVellServices(Vell::IClock const* clock)
    : clock_(clock != nullptr ? *clock : Vell::SystemClock::Instance())
{
}

void FakeVellServices::SetNetwork(std::shared_ptr<Vell::IVellNetwork> network)
{
    std::lock_guard const lock(mutex_);
    network_ = std::move(network);
}

void FakeVellServices::SetHost(Common::IDeviceComponentHost* host)
{
    std::lock_guard const lock(mutex_);
    host_ = host;
}

void FakeVellServices::SetTypeID(int productID, std::string typeID)
{
    std::lock_guard const lock(mutex_);
    // A second call for the same product ID replaces the type ID stored earlier.
    typeIDs_[productID] = std::move(typeID);
}

void FakeVellServices::SetNeskFeatureSet(bool nesk)
{
    std::lock_guard const lock(mutex_);
    nesk_ = nesk;
}

VellExtension::VellNetworkTrackedPtr FakeVellServices::GetNetwork() const
{
    auto record = TryGetNetwork();
    if (!record.network)
    {
        // Only an empty network pointer throws; the record built by TryGetNetwork always carries a
        // tracker.
        throw NetworkNotInitializedException();
    }
    return record;
}

VellExtension::VellNetworkTrackedPtr FakeVellServices::TryGetNetwork() const
{
    std::lock_guard const lock(mutex_);
    // Each call makes a fresh access tracker, so records from separate calls never share one. An
    // unset network gives a record with an empty pointer, not an error.
    return {network_, std::make_shared<VellExtension::IVellNetworkAccessTracker>()};
}

VellExtension::ISystemClock& FakeVellServices::GetSystemClock()
{
    return clock_;
}

std::optional<std::string> FakeVellServices::GetTypeIDForProductID(int productID) const
{
    std::lock_guard const lock(mutex_);
    auto const found = typeIDs_.find(productID);
    if (found == typeIDs_.end())
    {
        return std::nullopt;
    }
    return found->second;
}

bool FakeVellServices::IsNeskFeatureSet() const
{
    std::lock_guard const lock(mutex_);
    return nesk_;
}

std::weak_ptr<Common::IDeviceInstanceHandle> FakeVellServices::GetInstanceHandleForFrameID(std::uint64_t) const
{
    // Every frame ID maps to an empty handle, so callers that look one up pass an expired weak
    // pointer on.
    return {};
}

void FakeVellServices::RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle) const
{
    // The pointer is copied under the lock and the host is called outside it, because std::mutex
    // is not recursive: a host that calls back into a getter would otherwise deadlock.
    Common::IDeviceComponentHost* host = nullptr;
    {
        std::lock_guard const lock(mutex_);
        host = host_;
    }
    if (host != nullptr)
    {
        host->InvalidateDeviceInstance(handle);
    }
}

// Frame events are never kept, so there is nothing to apply.
void FakeVellServices::ApplyKeptFrameEvents(VellExtension::IVellDeviceInstance&)
{
}
} // namespace Fakes
