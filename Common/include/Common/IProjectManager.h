#pragma once

// Keeps the loaded components and stores and recalls projects.
// Reached through the backend (ITolvoBackend) or the global accessors.

namespace Common
{
class IProjectManager
{
public:
    virtual ~IProjectManager() = default;
};
} // namespace Common
