#pragma once

// The extension root as the server and the extension see it: component "vell"
// of the server (settings, initialization with the server as host, unload)
// that gives its device instances, their items and the model factories what
// they need (IVellServices). VellManager is its one implementation.

#include <VellExtension/Items/IVellServices.h>

#include <Common/IExtension.h>

namespace Common
{
class IDeviceComponentHost;
}

namespace VellExtension
{
class VellExtension : public Common::IExtension, public IVellServices
{
public:
    // Throws std::runtime_error before Initialize and after Unload.
    virtual Common::IDeviceComponentHost& GetTolvoHost() = 0;
    // The host, or null before Initialize and after Unload; never throws, so
    // callbacks on the network's threads can reach it.
    virtual Common::IDeviceComponentHost* TryGetTolvoHost() const noexcept = 0;
};
} // namespace VellExtension
