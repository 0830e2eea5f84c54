#pragma once

// What the frame's source files share: the manager identifications and the
// key of the soft-reset wrapper (the backend's device manager comes from
// DeviceManagerAccess.h).

#include "DeviceManagerAccess.h"

#include <DeviceLayer/IDeviceManager.h>

#include <OCAModel/OcaIdentifiers.h>

namespace NTAL::FrameDetail
{
inline constexpr char const* SoftResetKey = "soft_reset";
inline constexpr char const* PowerKey = "power_status";
inline constexpr char const* ChannelsKey = "channels";

// Managers at their fixed numbers (class 1.3.n, version 1).
OCAModel::OcaObjectIdentification DeviceManagerIdentification();
OCAModel::OcaObjectIdentification FirmwareManagerIdentification();
OCAModel::OcaObjectIdentification PowerManagerIdentification();
} // namespace NTAL::FrameDetail
