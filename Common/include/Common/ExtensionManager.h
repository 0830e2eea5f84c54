#pragma once

// Registers the device extensions the server program knows with the project
// manager: one ExtensionComponentLoader under component "vell", whose factory
// calls the extension library's VellExtension::Instance and whose release
// callback keeps nothing, so the loader's own reference is the extension's
// only lasting owner from load to unload. Main thread, at start-up, after the
// backend is composed.
//
// While the extension library does not export its factory, the loader makes
// nothing and loading "vell" fails with the project manager's
// "Unable to load component 'vell'.".

namespace Common
{
class ExtensionManager
{
public:
    static void RegisterAvailableExtensions();
};
} // namespace Common
