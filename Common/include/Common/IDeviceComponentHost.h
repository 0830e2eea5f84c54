#pragma once

// What a device component (the extension) may ask of the server: factory registration, incoming device instances and update requests.
// Reached through the backend (ITolvoBackend) or the global accessors.

namespace Common
{
class IDeviceComponentHost
{
public:
    virtual ~IDeviceComponentHost() = default;
};
} // namespace Common
