#pragma once

// Runs a test's code on the instance that the manager holds for a frame, with
// the device locked as the server's threads lock it. False when the manager
// has no instance for the frame (none yet, or it is being replaced), the
// device has none, or it is not an Instance.

#include <VellExtension/Core/VellManager.h>

#include <Common/IDeviceInstanceHandle.h>
#include <Common/ILockedDeviceInstance.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace Testing
{
template <typename Instance>
bool WithLockedInstance(::VellExtension::VellManager const& manager, std::uint64_t frameID,
                        std::function<void(Instance&)> const& use)
{
    auto const handle = manager.GetInstanceHandleForFrameID(frameID).lock();
    if (!handle)
    {
        return false;
    }
    try
    {
        auto const locked = handle->Lock();
        auto const instance = std::dynamic_pointer_cast<Instance>(locked->GetInstance());
        if (!instance)
        {
            return false;
        }
        use(*instance);
        return true;
    }
    catch (Common::IDeviceInstanceHandle::NoDeviceInstanceException const&)
    {
        return false;
    }
}
} // namespace Testing
