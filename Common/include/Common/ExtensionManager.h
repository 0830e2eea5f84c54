#pragma once

// Registers the device extensions the server program knows with the project
// manager: one ExtensionComponentLoader under component "vell", whose factory
// calls the extension library's VellExtension::Instance (in the test build
// through its seam, src/ExtensionTestSeam.h) and whose release callback keeps
// nothing, so the loader's own reference is the extension's only lasting
// owner from load to unload. Main thread, at start-up, after the backend is
// composed.

namespace Common
{
class ExtensionManager
{
public:
    static void RegisterAvailableExtensions();
};
} // namespace Common
