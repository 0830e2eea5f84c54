#pragma once

// The server's device layer: device manager, operation modes and their locks.
// Reached through the backend (ITolvoBackend) or the global accessors.

namespace Common
{
class IDeviceLayer
{
public:
    virtual ~IDeviceLayer() = default;
};
} // namespace Common
