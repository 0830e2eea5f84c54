#include <Common/BuiltinSystemComponentLoader.h>

#include <utility>

namespace Common
{
BuiltinSystemComponentLoader::BuiltinSystemComponentLoader(std::weak_ptr<ISystemComponent> component)
    : component_(std::move(component))
{
}

std::weak_ptr<ISystemComponent> BuiltinSystemComponentLoader::Load()
{
    return component_;
}

void BuiltinSystemComponentLoader::Unload(std::weak_ptr<ISystemComponent> /*component*/)
{
    // The component belongs to somebody else and stays alive.
}
} // namespace Common
