#pragma once

// What the frame's source files share: the manager identifications with
// their lookup and the key of the soft-reset wrapper (the backend's device
// manager comes from DeviceManagerAccess.h).

#include <NTAL/Base/Detail/DeviceManagerAccess.h>

#include <Common/DeviceUtils.h>
#include <Common/IDeviceInstance.h>
#include <DeviceLayer/IDeviceManager.h>

#include <OCAModel/IOcaDevice.h>
#include <OCAModel/OcaIdentifiers.h>

#include <memory>

namespace NTAL::FrameDetail
{
inline constexpr char const* SoftResetKey = "soft_reset";
inline constexpr char const* PowerKey = "power_status";
inline constexpr char const* ChannelsKey = "channels";

// Managers at their fixed numbers (class 1.3.n, version 1).
OCAModel::OcaObjectIdentification DeviceManagerIdentification();
OCAModel::OcaObjectIdentification FirmwareManagerIdentification();
OCAModel::OcaObjectIdentification PowerManagerIdentification();

// The instance's manager at `identification`, or null: an instance that does
// not know the number (an amplifier that lacks the manager), one whose object
// has gone and one of another class all have none.
template <typename Manager>
std::shared_ptr<Manager> FindManager(Common::IDeviceInstance const& instance,
                                     OCAModel::OcaObjectIdentification const& identification)
{
    try
    {
        return std::dynamic_pointer_cast<Manager>(Common::DeviceUtils::FindObject(instance, identification).lock());
    }
    catch (OCAModel::IOcaDevice::ObjectNotFoundException const&)
    {
        return nullptr;
    }
}
} // namespace NTAL::FrameDetail
