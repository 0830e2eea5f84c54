#pragma once

// The device manager of the running backend, for frames, channels and the
// model adapter: std::runtime_error "No instance." without a backend, and
// "No device manager." while the backend is torn down and has no device
// layer left.

namespace DeviceLayer
{
class IDeviceManager;
}

namespace NTAL::Detail
{
DeviceLayer::IDeviceManager& GetDeviceManager();
} // namespace NTAL::Detail
