#pragma once

// What the frame's source files share: the manager identifications with
// their lookup (the Properties area's, which binds the manager-backed keys)
// and the keys the frame handles apart (the backend's device manager comes
// from the layer's services, INTALServices.h).

#include <NTAL/Base/INTALServices.h>
#include <NTAL/Properties/Detail/ManagerObjects.h>

#include <DeviceLayer/IDeviceManager.h>

namespace NTAL::FrameDetail
{
inline constexpr char const* SoftResetKey = "soft_reset";
inline constexpr char const* PowerKey = "power_status";
inline constexpr char const* ChannelsKey = "channels";

using Detail::DeviceManagerIdentification;
using Detail::FindManager;
using Detail::FirmwareManagerIdentification;
} // namespace NTAL::FrameDetail
