#pragma once

// The extension's services without the extension, for tests of items, device
// instances and factories: a network that the test sets (a
// Fakes::FakeVellNetwork, usually), the extension's clock over a Vell clock
// (the system's when none is given), the registered models, the feature set,
// and a host that update requests go to (a Fakes::RecordingHost, usually).
// Without a host, update requests go nowhere, as the extension's do between
// Unload and Initialize; without a network, GetNetwork throws as the
// extension's does. Frames have no handles (the host is asked with an empty
// one) and no frame events are ever kept.
//
// Setters are for the test's own thread before or between the steps it
// drives; the getters may be called from any thread (reply callbacks on the
// network's threads ask for updates), so the state has a mutex of its own.

#include <VellExtension/Core/RealTimeSystemClock.h>
#include <VellExtension/Items/IVellServices.h>

#include <Vell/Clock.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Common
{
class IDeviceComponentHost;
}

namespace Vell
{
class IVellNetwork;
}

namespace Fakes
{
class FakeVellServices final : public ::VellExtension::IVellServices
{
public:
    // `clock`, when given, must outlive the fake.
    explicit FakeVellServices(Vell::IClock const* clock = nullptr);

    void SetNetwork(std::shared_ptr<Vell::IVellNetwork> network);
    // `host` (null: none) must outlive its use.
    void SetHost(Common::IDeviceComponentHost* host);
    void SetTypeID(int productID, std::string typeID);
    void SetNeskFeatureSet(bool nesk);

    ::VellExtension::VellNetworkTrackedPtr GetNetwork() const override;
    ::VellExtension::VellNetworkTrackedPtr TryGetNetwork() const override;
    ::VellExtension::ISystemClock& GetSystemClock() override;
    std::optional<std::string> GetTypeIDForProductID(int productID) const override;
    bool IsNeskFeatureSet() const override;
    std::weak_ptr<Common::IDeviceInstanceHandle> GetInstanceHandleForFrameID(std::uint64_t frameID) const override;
    void RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle) const override;
    void ApplyKeptFrameEvents(::VellExtension::IVellDeviceInstance& device) override;

private:
    ::VellExtension::RealTimeSystemClock clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<Vell::IVellNetwork> network_;
    Common::IDeviceComponentHost* host_ = nullptr;
    std::map<int, std::string> typeIDs_;
    bool nesk_ = false;
};
} // namespace Fakes
