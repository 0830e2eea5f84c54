#pragma once

// Creates and releases one kind of component for the project manager, which
// calls Load and Unload under its components mutex (so calls on one loader
// never overlap) and keeps only the weak reference Load returns. The loader
// decides who owns the component.

#include <memory>

namespace Common
{
class ISystemComponent;

class ISystemComponentLoader
{
public:
    virtual ~ISystemComponentLoader() = default;

    virtual std::weak_ptr<ISystemComponent> Load() = 0;
    virtual void Unload(std::weak_ptr<ISystemComponent> component) = 0;
};
} // namespace Common
