#pragma once

// A component is a named, pluggable part of the backend whose settings a
// project stores and recalls: the device layer itself ("DeviceLayerImpl"), the
// device extension ("vell") and the adaptation layer. Components are created
// and released through their loader (ISystemComponentLoader); the project
// manager keeps only weak references to them.
//
// Settings are what a project package keeps for the component; session
// settings survive a project recall within one run of the server. Both are
// opaque bytes here: each component defines their content.

#include <cstdint>
#include <string>
#include <vector>

namespace Common
{
class ISystemComponent
{
public:
    virtual ~ISystemComponent() = default;

    virtual std::string GetComponentID() const = 0;
    virtual std::vector<std::uint8_t> StoreSettings() const = 0;
    virtual void RecallSettings(std::vector<std::uint8_t> const& settings) = 0;
    virtual std::vector<std::uint8_t> StoreSessionSettings() const = 0;
    virtual void RecallSessionSettings(std::vector<std::uint8_t> const& sessionSettings) = 0;
    virtual void OnAllComponentsInitialized() = 0;
};
} // namespace Common
