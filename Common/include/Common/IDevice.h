#pragma once

// A device: one amplifier as the server knows it, with a stable device ID, a
// device type ID (the model name) and a small set of instance entries, exactly
// one of them Active. An instance that shows up from the network while another
// is active is added as Incoming; after each of its updates the device decides
// whether it replaces the active one, is dropped, or stays (the device is then
// out of sync).
//
// Every operation but GetDeviceID, GetTypeID and GetMutex runs under the
// device's recursive mutex, which instance handles, the update worker and the
// REST faces take as well; any thread may call any operation.

#include <Common/DeviceID.h>
#include <Common/DeviceInstanceEntry.h>
#include <Common/IJSONObject.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Common
{
class IDeviceInstance;

// The state of a device, derived from the states of its instances.
enum class DeviceState : std::int32_t
{
    NotReady = 0,  // the active instance is Initializing
    Virtual = 1,   // the active instance is Virtual
    Offline = 2,   // the active instance is Offline
    InSync = 3,    // the active instance is Online
    Error = 4,     // an Incoming instance or the active instance is in Error
    OutOfSync = 5, // an Incoming instance is Online
};

class IDevice : public IJSONObject
{
public:
    // A device operation failed; the text says why, through GetMessage and
    // what() alike.
    class DeviceException : public std::exception
    {
    public:
        explicit DeviceException(std::string message) : message_(std::move(message)) {}
        std::string const& GetMessage() const noexcept { return message_; }
        char const* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    class DeviceInstanceNotFoundException : public DeviceException
    {
    public:
        DeviceInstanceNotFoundException() : DeviceException("Device instance not found.") {}
    };

    using Instance = std::shared_ptr<IDeviceInstance>;
    using Entries = std::vector<DeviceInstanceEntry>;

    virtual DeviceID GetDeviceID() const = 0;
    virtual std::string GetTypeID() const = 0;
    virtual std::shared_ptr<std::recursive_mutex> GetMutex() const = 0;

    // Creation time in seconds since 1970-01-01 UTC.
    virtual DeviceInstanceEntry CreateInstance(DeviceInstanceClassification classification,
                                               std::int64_t creationTime) = 0;
    virtual DeviceState GetState() const = 0;

    virtual void RemoveInstance(Instance const& instance) = 0;
    virtual void RemoveInstance(DeviceInstanceID const& instanceID) = 0;
    virtual void RemoveInactiveInstances() = 0;

    virtual bool HasInstance(Instance const& instance) const = 0;
    virtual DeviceInstanceEntry GetInstance(Instance const& instance) const = 0;
    virtual DeviceInstanceEntry GetInstance(DeviceInstanceID const& instanceID) const = 0;
    virtual DeviceInstanceEntry GetInstance(IDeviceInstance const& instance) const = 0;
    virtual Entries GetInstances(DeviceInstanceClassification classification) const = 0;
    virtual Entries GetInstances() const = 0;
    virtual DeviceInstanceEntry GetActiveInstance() const = 0;
    virtual DeviceInstanceEntry GetOnlineIncomingInstance() const = 0;

    virtual void ActivateInstance(Instance const& instance) = 0;
    virtual void ActivateInstance(DeviceInstanceID const& instanceID) = 0;
    virtual void ReclassifyInstance(Instance const& instance, DeviceInstanceClassification classification) = 0;
    virtual void ReclassifyInstance(DeviceInstanceID const& instanceID,
                                    DeviceInstanceClassification classification) = 0;
    // Runs the instance's update and reclassifies it by its state change;
    // `unmanaged` is set when the device is not part of the project.
    virtual void UpdateInstance(Instance const& instance, bool unmanaged) = 0;

    // The device as compact JSON text (see Device.h for the layout).
    virtual std::vector<std::uint8_t> Store() const = 0;
    virtual void Recall(std::vector<std::uint8_t> const& data) = 0;

    ~IDevice() override = default;
};
} // namespace Common
