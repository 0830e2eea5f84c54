#pragma once

// What the frame's source files share: the manager identifications, the
// device manager of the backend and the key of the soft-reset wrapper.

#include <DeviceLayer/IDeviceManager.h>

#include <OCAModel/OcaIdentifiers.h>

namespace NTAL::FrameDetail
{
inline constexpr char const* SoftResetKey = "soft_reset";

// Managers at their fixed numbers (class 1.3.n, version 1).
OCAModel::OcaObjectIdentification DeviceManagerIdentification();
OCAModel::OcaObjectIdentification FirmwareManagerIdentification();
OCAModel::OcaObjectIdentification PowerManagerIdentification();

// The backend's device manager; std::runtime_error "No device manager."
// without a backend or while it is torn down.
DeviceLayer::IDeviceManager& DeviceManager();
} // namespace NTAL::FrameDetail
