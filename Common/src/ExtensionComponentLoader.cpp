/*
 * Loads a component by calling the factory and keeps the extension it produced alive until Unload.
 */
#include <Common/ExtensionComponentLoader.h>

#include <Common/IExtension.h>

#include <utility>

namespace Common
{
ExtensionComponentLoader::ExtensionComponentLoader(Factory factory, ReleaseCallback release)
    : factory_(std::move(factory)), release_(std::move(release))
{
}

std::weak_ptr<ISystemComponent> ExtensionComponentLoader::Load()
{
    // Replace the held extension only once the factory has delivered.
    auto extension = factory_();
    extension_ = std::move(extension);
    return std::static_pointer_cast<ISystemComponent>(extension_);
}

void ExtensionComponentLoader::Unload(std::weak_ptr<ISystemComponent> /*component*/)
{
    if (!extension_)
    {
        return;
    }
    // Order matters: the extension unloads first, the release callback then receives it still
    // alive, and only afterwards is it dropped; a second Unload does nothing.
    extension_->Unload();
    release_(extension_);
    extension_.reset();
}
} // namespace Common
