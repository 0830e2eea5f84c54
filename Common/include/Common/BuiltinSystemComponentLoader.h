#pragma once

// Loader of a component that somebody else owns (the device layer): Load hands
// out the same weak reference every time and Unload leaves the component
// alone, so it can be loaded again.

#include <Common/ISystemComponentLoader.h>

#include <memory>

namespace Common
{
class BuiltinSystemComponentLoader : public ISystemComponentLoader
{
public:
    explicit BuiltinSystemComponentLoader(std::weak_ptr<ISystemComponent> component);

    std::weak_ptr<ISystemComponent> Load() override;
    void Unload(std::weak_ptr<ISystemComponent> component) override;

private:
    std::weak_ptr<ISystemComponent> component_;
};
} // namespace Common
