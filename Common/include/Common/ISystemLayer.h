#pragma once

// The backend's system layer.
// Reached through the backend (ITolvoBackend) or the global accessors.

namespace Common
{
class ISystemLayer
{
public:
    virtual ~ISystemLayer() = default;
};
} // namespace Common
