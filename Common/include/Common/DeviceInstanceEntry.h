#pragma once

// One instance of a device as the device keeps it: a plain record, copied
// freely. Every entry of a device refers to the device's one recursive mutex.

#include <Common/DeviceID.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Common
{
class IDeviceInstance;

enum class DeviceInstanceClassification : std::int32_t
{
    // The instance the device is represented by; exactly one per device.
    Active = 0,
    // Came from the network while another instance was active; at most one.
    Incoming = 1,
    // A former active instance or a demoted one; none is kept after an
    // activation or an incoming addition.
    Unclassified = 2,
};

struct DeviceInstanceEntry
{
    DeviceInstanceID instanceID;
    DeviceInstanceClassification classification = DeviceInstanceClassification::Unclassified;
    // Seconds since 1970-01-01 UTC, as given by the creator.
    std::int64_t creationTime = 0;
    std::shared_ptr<IDeviceInstance> instance;
    std::shared_ptr<std::recursive_mutex> mutex;
};
} // namespace Common
