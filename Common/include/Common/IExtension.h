#pragma once

// The device extension as the server sees it: a device component that lives in
// libVellExtension, made by the extension loader's factory and destroyed
// through its own (virtual) destructor when the loader releases it.

#include <Common/IDeviceComponent.h>

#include <stdexcept>
#include <string>

namespace Common
{
class IExtension : public IDeviceComponent
{
public:
    // Thrown by an extension whose settings or start fail; carries only the
    // message given by the thrower.
    class ExtensionInitializationException : public std::logic_error
    {
    public:
        using std::logic_error::logic_error;
    };

    ~IExtension() override = default;

    // Stops everything the extension started and withdraws what it registered
    // with the host.
    virtual void Unload() = 0;
};
} // namespace Common
