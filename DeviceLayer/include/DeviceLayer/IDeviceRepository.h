#pragma once

// A thread-safe set of devices keyed by device ID, at most one per ID. The
// repository keeps its devices alive and hands out shared or weak references.
// Every operation runs under the repository's mutex and may be called from
// any thread; the repository never takes a device's own mutex.

#include <Common/DeviceID.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Common
{
class IDevice;
}

namespace DeviceLayer
{
class IDeviceRepository
{
public:
    class DeviceNotFoundException : public std::exception
    {
    };

    // Called for each device until it returns false.
    using DeviceVisitor = std::function<bool(std::shared_ptr<Common::IDevice>)>;

    virtual ~IDeviceRepository() = default;

    virtual void Initialize() = 0;
    virtual void Clear() = 0;
    // Throws DeviceNotFoundException when the ID is not present.
    virtual std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const& id) = 0;
    // Empty when the ID is not present.
    virtual std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const& id) = 0;
    // The mutex made with the device's entry; it survives a replacement of the
    // device. Empty when the ID is not present.
    virtual std::shared_ptr<std::mutex> GetDeviceEntryMutex(Common::DeviceID const& id) = 0;
    // In ascending ID order.
    virtual std::vector<Common::DeviceID> GetDeviceIDs() = 0;
    // Calls the visitor, without the repository's mutex, with the devices held
    // when the call began, in ascending ID order; the visitor may change the
    // repository. An empty visitor throws std::bad_function_call at the first
    // device.
    virtual void ForEachDevice(DeviceVisitor visitor) = 0;
    // Replaces a device of the same ID. An empty reference throws
    // DeviceNotFoundException.
    virtual void AddDevice(std::shared_ptr<Common::IDevice> const& device) = 0;
    // An unknown ID is ignored.
    virtual void RemoveDevice(Common::DeviceID const& id) = 0;
};
} // namespace DeviceLayer
