#pragma once

// The backend's system model. It holds nothing yet; the backend makes one and
// disposes it at teardown.

namespace Common
{
class ISystemLayer
{
public:
    virtual ~ISystemLayer() = default;
    virtual void Dispose() = 0;
};
} // namespace Common
