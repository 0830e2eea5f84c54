/*
 * Registers a component loader under the key "vell". Its factory takes the VellExtension instance
 * through the test seam, and its release callback does nothing. The backend must already be set,
 * since GetProjectManager throws otherwise, and this function throws if the backend has no project
 * manager.
 */
#include <Common/ExtensionManager.h>

#include "ExtensionTestSeam.h"

#include <Common/BackendInstance.h>
#include <Common/ExtensionComponentLoader.h>
#include <Common/IExtension.h>
#include <Common/IProjectManager.h>

#include <VellExtension/Core/Instance.h>

#include <memory>
#include <stdexcept>

namespace Common
{
void ExtensionManager::RegisterAvailableExtensions()
{
    auto* const projectManager = GetProjectManager();
    if (!projectManager)
    {
        throw std::runtime_error("No project manager.");
    }
    auto loader = std::make_shared<ExtensionComponentLoader>(
        []() -> std::shared_ptr<IExtension> { return WithTestSeam(VellExtension::Instance()); },
        [](std::shared_ptr<IExtension>) {});
    projectManager->RegisterComponentLoader("vell", std::move(loader));
}
} // namespace Common
