#pragma once

// The layer's side of DeviceUpdateDeferral: the requests noted on this thread
// while a deferral is open.

#include <memory>

namespace DeviceLayer
{
class DeviceInstanceHandle;
class DeviceLayerImpl;

namespace DeferredDeviceUpdates
{
// Notes the request when a deferral is open on this thread (once per equal
// handle of the same layer) and says whether it did.
bool Keep(DeviceLayerImpl& layer, std::shared_ptr<DeviceInstanceHandle> const& handle);
} // namespace DeferredDeviceUpdates
} // namespace DeviceLayer
