#pragma once

// The managers of a device instance at their fixed numbers (class 1.3.n,
// version 1), for the frame's bound keys and for the frame and the adapter's
// jobs that read the managers.

#include <Common/DeviceUtils.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaDevice.h>
#include <OCAModel/OcaIdentifiers.h>

#include <memory>

namespace NTAL::Detail
{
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
} // namespace NTAL::Detail
