#pragma once

// The device layer's face for the REST faces and the project manager: find
// devices by ID or by instance, list them, move them between the managed
// devices (those of the current project) and the unmanaged ones (discovered on
// the network only), create virtual devices, report device states and resolve
// a device that is out of sync with the project.

#include <Common/DeviceID.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Common
{
class IDevice;
class IDeviceInstance;
} // namespace Common

namespace DeviceLayer
{
// The state of a device as the device manager reports it; the JSON of a device
// names it by a word, and clients and the adaptation layer read the numbers.
enum class DeviceManagerState : std::int32_t
{
    NotReady = 0,  // managed; the active instance is not ready yet
    Unmanaged = 1, // whatever the device's own state
    Virtual = 2,   // managed; the active instance is virtual
    Offline = 3,   // managed; the active instance is offline
    OutOfSync = 4, // managed; an incoming instance is online beside the active one
    InSync = 5,    // managed; the active instance is online
    Error = 6,     // managed; an instance reports an error
};

// Whose configuration wins when an out-of-sync device is resolved. Callers may
// pass any number; one that is not listed here is refused.
enum class OutOfSyncResolution : std::int32_t
{
    ProjectWins = 0, // the active instance's data is recalled into the incoming one
    DeviceWins = 1,  // the incoming instance is taken as it is
};

class IDeviceManager
{
public:
    // No device of the ID is listed; what() names the ID when the thrower
    // knew it.
    class DeviceNotFoundException : public std::exception
    {
    public:
        DeviceNotFoundException() = default;
        explicit DeviceNotFoundException(Common::DeviceID const& id) : text_("Device [" + id.ToString() + "] not found.")
        {
        }
        char const* what() const noexcept override { return text_.c_str(); }

    private:
        std::string text_ = "Device not found.";
    };

    using DeviceIDs = std::vector<Common::DeviceID>;

    virtual ~IDeviceManager() = default;

    virtual std::shared_ptr<Common::IDevice> CreateVirtualDevice(std::string const& typeID) = 0;
    virtual void DisposeDevices() = 0;
    // Throws DeviceNotFoundException.
    virtual std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const& id) = 0;
    // Empty when no repository holds the device.
    virtual std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const& id) = 0;
    virtual std::weak_ptr<Common::IDevice> FindManagedDevice(Common::DeviceID const& id) = 0;
    virtual std::weak_ptr<Common::IDevice> FindUnmanagedDevice(Common::DeviceID const& id) = 0;
    // Throws DeviceNotFoundException.
    virtual std::shared_ptr<Common::IDevice> GetDeviceFromInstance(Common::IDeviceInstance const& instance) = 0;
    virtual std::weak_ptr<Common::IDevice> LookupDevice(Common::DeviceID const& id) = 0;
    // Throws DeviceNotFoundException. Does not wait for a device that
    // another thread holds (an update may wait for its amplifier): the
    // state is then the one the device had when it was last read whole.
    virtual DeviceManagerState GetDeviceState(Common::DeviceID const& id) = 0;
    // Managed, then unmanaged.
    virtual DeviceIDs GetDevices() = 0;
    virtual void UnmanageAllDevices() = 0;
    virtual void ManageDevice(Common::DeviceID const& id) = 0;
    virtual void UnmanageDevice(Common::DeviceID const& id) = 0;
    // Lists a device that DisposeDevices let go as managed again, as it is
    // (a failed recall keeps the previous project's devices), and asks for
    // its active instance's update; a device listed under its ID stays and
    // this one is dropped. An empty reference throws
    // DeviceNotFoundException.
    virtual void RestoreManagedDevice(std::shared_ptr<Common::IDevice> const& device) = 0;
    virtual DeviceIDs GetManagedDevices() = 0;
    virtual DeviceIDs GetUnmanagedDevices() = 0;
    // Does nothing for a device that is not managed or has no online incoming
    // instance; otherwise a resolution that is not listed throws
    // std::runtime_error.
    virtual void ResolveOutOfSync(Common::DeviceID const& id, OutOfSyncResolution resolution) = 0;
};
} // namespace DeviceLayer
