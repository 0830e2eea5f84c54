#pragma once

// Loader of the device extension. It owns the extension from Load to Unload:
// every Load calls the factory for a new extension object (a previously loaded
// one is released without its Unload); Unload calls the extension's Unload,
// hands the extension to the release callback and drops it, which destroys it
// when that was its last owner. The project manager's weak reference expires
// then.
//
// Failures: Load passes on what the factory throws, Unload what the
// extension's Unload or the release callback throws; in both cases the held
// extension stays as it was before the failing step. An empty factory or
// release callback fails with std::bad_function_call when it is called.
//
// No lock of its own: the project manager serialises calls on a loader.

#include <Common/ISystemComponentLoader.h>

#include <functional>
#include <memory>

namespace Common
{
class IExtension;

class ExtensionComponentLoader : public ISystemComponentLoader
{
public:
    using Factory = std::function<std::shared_ptr<IExtension>()>;
    using ReleaseCallback = std::function<void(std::shared_ptr<IExtension>)>;

    ExtensionComponentLoader(Factory factory, ReleaseCallback release);

    std::weak_ptr<ISystemComponent> Load() override;
    // The argument is not used: the loader unloads the extension it holds.
    // Without a loaded extension it does nothing.
    void Unload(std::weak_ptr<ISystemComponent> component) override;

private:
    std::shared_ptr<IExtension> extension_;
    Factory factory_;
    ReleaseCallback release_;
};
} // namespace Common
