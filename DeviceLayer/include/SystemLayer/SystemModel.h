#pragma once

// The empty system model: nothing to keep, nothing to dispose.

#include <Common/ISystemLayer.h>

namespace SystemLayer
{
class SystemModel : public Common::ISystemLayer
{
public:
    void Dispose() override {}
};
} // namespace SystemLayer
