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
class IDeviceManager
{
public:
    class DeviceNotFoundException : public std::exception
    {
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
    // The device-manager state: 0 notready, 1 unmanaged, 2 virtual, 3 offline,
    // 4 outofsync, 5 insync, 6 error.
    virtual std::int32_t GetDeviceState(Common::DeviceID const& id) = 0;
    // Managed, then unmanaged.
    virtual DeviceIDs GetDevices() = 0;
    virtual void UnmanageAllDevices() = 0;
    virtual void ManageDevice(Common::DeviceID const& id) = 0;
    virtual void UnmanageDevice(Common::DeviceID const& id) = 0;
    virtual DeviceIDs GetManagedDevices() = 0;
    virtual DeviceIDs GetUnmanagedDevices() = 0;
    virtual void ResolveOutOfSync(Common::DeviceID const& id, std::int32_t resolution) = 0;
};
} // namespace DeviceLayer
