#pragma once

// The device's "Dev.Selected" item: told its frame's selection state. Held by
// the device instance through a weak pointer (so no virtual destructor) and
// called with the device's lock held.

#include <cstdint>

namespace VellExtension
{
class IVellSelectedStatusListener
{
public:
    virtual void SelectedStatusUpdate(std::uint32_t status) = 0;

protected:
    ~IVellSelectedStatusListener() = default;
};
} // namespace VellExtension
