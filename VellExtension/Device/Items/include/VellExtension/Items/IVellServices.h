#pragma once

// What the extension gives its device instances, their items and the model
// factories: the device network, the clock, the registered models, and the
// way to ask the server for a device's update. Nothing of the extension's
// component side (settings, initialization, the frame events) is here, so
// items and instances are tested on a small fake of this interface instead of
// the whole extension. VellManager is its one implementation. Every device
// instance owns its services (a shared pointer), so they live as long as the
// instance and its items, also past the extension's unload (VellManager.h).
//
// Threads: every operation may be called from any thread, the device
// network's reply threads included, and takes no lock of the caller's device.
// GetNetwork and TryGetNetwork hand out the network with its access tracker;
// keep the record for one operation only (see IVellNetworkAuthority.h).

#include <VellExtension/Items/IVellNetworkAuthority.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace Common
{
class IDeviceInstanceHandle;
}

namespace VellExtension
{
class ISystemClock;
class IVellDeviceInstance;

class IVellServices
{
public:
    // Raised by GetNetwork when there is no network: none was set, or a
    // change of the network settings or the extension's unload has stopped
    // it. It carries nothing; what() says what happened, for the catch-alls
    // (the update worker's among them) that report any std::exception.
    class NetworkNotInitializedException : public std::exception
    {
    public:
        char const* what() const noexcept override { return "Device network not initialized."; }
    };

    // The network with its access tracker; NetworkNotInitializedException
    // when there is no network.
    virtual VellNetworkTrackedPtr GetNetwork() const = 0;
    // The same record, possibly without a network; never throws.
    virtual VellNetworkTrackedPtr TryGetNetwork() const = 0;
    virtual ISystemClock& GetSystemClock() = 0;
    // The device type ID registered for a product ID.
    virtual std::optional<std::string> GetTypeIDForProductID(int productID) const = 0;
    // True under the "nesk" feature set, which builds no module blocks.
    virtual bool IsNeskFeatureSet() const = 0;
    // The handle the server gave for the frame's device, empty for an
    // unknown frame.
    virtual std::weak_ptr<Common::IDeviceInstanceHandle> GetInstanceHandleForFrameID(std::uint64_t frameID) const = 0;
    // Asks the server for an update of the device behind the handle; nothing
    // while the extension has no host, nor for an empty or expired handle (a
    // frame no longer served: its loss asked for the device's update
    // already). Never throws, never waits for a device.
    virtual void RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle) const = 0;
    // Applies the frame events kept for the device while another thread held
    // it; the caller holds the device. An update starts with it.
    virtual void ApplyKeptFrameEvents(IVellDeviceInstance& device) = 0;

protected:
    ~IVellServices() = default;
};
} // namespace VellExtension
