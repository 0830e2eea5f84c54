#include <Common/ExtensionManager.h>

#include <Common/BackendInstance.h>
#include <Common/ExtensionComponentLoader.h>
#include <Common/IExtension.h>
#include <Common/IProjectManager.h>

#include <memory>
#include <stdexcept>

namespace VellExtension
{
// Exported by libVellExtension. Referenced weakly, so the program links and
// runs against a library that does not provide it yet.
[[gnu::weak]] std::shared_ptr<Common::IExtension> Instance();
} // namespace VellExtension

namespace Common
{
namespace
{
bool ExtensionLibraryHasFactory()
{
    // A weak function that nothing defines has the address null.
    auto const factory = &VellExtension::Instance;
    return factory != nullptr;
}
} // namespace

void ExtensionManager::RegisterAvailableExtensions()
{
    auto* const projectManager = GetProjectManager();
    if (!projectManager)
    {
        throw std::runtime_error("No project manager.");
    }
    auto loader = std::make_shared<ExtensionComponentLoader>(
        []() -> std::shared_ptr<IExtension> {
            if (!ExtensionLibraryHasFactory())
            {
                return nullptr;
            }
            return VellExtension::Instance();
        },
        [](std::shared_ptr<IExtension>) {});
    projectManager->RegisterComponentLoader("vell", std::move(loader));
}
} // namespace Common
