#pragma once

// The generic REST face of the backend (devices, instances, OCA objects, system, components, subscriptions).
// Reached through the backend (ITolvoBackend) or the global accessors.

namespace Common
{
class IBackendAPI
{
public:
    virtual ~IBackendAPI() = default;
};
} // namespace Common
