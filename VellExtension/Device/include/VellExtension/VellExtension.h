#pragma once

// The extension root as the rest of the extension sees it: a component of the
// server ("vell") that also hands its device instances and items the device
// network, the host, the clock and the product table, and receives the device
// network's six frame events. VellManager is its one implementation.

#include <VellExtension/IVellNetworkAuthority.h>

#include <Common/IExtension.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct MSG_BroadcastTopLevel;
struct MSG_BroadcastJorvaStatusData;

namespace Common
{
class IDeviceComponentHost;
}

namespace VellExtension
{
class ISystemClock;

class VellExtension : public Common::IExtension
{
public:
    // The network with its access tracker; throws when there is no network.
    virtual VellNetworkTrackedPtr GetNetwork() const = 0;
    // Throws std::runtime_error before Initialize and after Unload.
    virtual Common::IDeviceComponentHost& GetTolvoHost() = 0;
    virtual ISystemClock& GetSystemClock() = 0;
    // The device type ID registered for a product ID.
    virtual std::optional<std::string> GetTypeIDForProductID(int productID) const = 0;

    // The frame events, called on the device network's frame-event thread.
    virtual void OnFrameDirty(std::uint64_t frameID, std::vector<bool> const& dirtyFlags, int frameDirtyFlags) = 0;
    virtual void OnFrameAdded(std::uint64_t frameID) = 0;
    virtual void OnFrameRemoved(std::uint64_t frameID) = 0;
    virtual void OnModuleTopLevel(std::uint64_t frameID, std::shared_ptr<MSG_BroadcastTopLevel> message) = 0;
    virtual void OnFrameJorvaStatusData(std::uint64_t frameID,
                                        std::shared_ptr<MSG_BroadcastJorvaStatusData> message) = 0;
    virtual void OnFrameSelectionChange(std::uint64_t frameID, std::uint32_t selection) = 0;
};
} // namespace VellExtension
