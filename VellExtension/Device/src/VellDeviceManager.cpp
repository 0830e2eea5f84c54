/*
 * Implements the device manager object (the fixed ObjectNumber) on top of BaseVellManager. It
 * holds the device name as a VellProperty, a frame ID and a reference to the model description. A
 * name change is scheduled toward the hardware, and any Vell event schedules a read back from it.
 */
#include <VellExtension/VellDeviceManager.h>

namespace VellExtension
{
namespace
{
// OcaDeviceManager.DeviceName
OCAModel::OcaPropertyID const DeviceNameProperty{3, 4};
} // namespace

// The name property is bound to this object's number and the OCA DeviceName property ID, on the
// same device.
VellDeviceManager::VellDeviceManager(std::string const& role, IVellDeviceInstance& device,
                                     OCAModel::OcaModelDescription& modelDescription)
    : BaseVellManager(role, device), deviceName_(ObjectNumber, DeviceNameProperty, device),
      modelDescription_(modelDescription)
{
}

VellDeviceManager::~VellDeviceManager() = default;

std::uint32_t VellDeviceManager::GetID() const
{
    return ObjectNumber;
}

std::uint32_t VellDeviceManager::GetObjectNumber() const
{
    return ObjectNumber;
}

// Every Vell event, whatever it carries, triggers a read from the physical device.
void VellDeviceManager::HandleVellEvent()
{
    ScheduleTransferFromPhysical();
}

// Stores the name first, then schedules the write to hardware; the returned status is always OK.
OCAModel::OcaStatus VellDeviceManager::SetDeviceName(std::string const& name)
{
    deviceName_.Set(name);
    ScheduleTransferToPhysical();
    return OCAModel::OcaStatusCode::OK;
}

bool VellDeviceManager::HasDeviceName() const
{
    return deviceName_.HasValue();
}

void VellDeviceManager::SetFrameID(std::uint64_t frameID)
{
    frameID_ = frameID;
}

std::uint64_t VellDeviceManager::GetFrameID() const
{
    return frameID_;
}

VellProperty<std::string> const& VellDeviceManager::DeviceName() const
{
    return deviceName_;
}

OCAModel::OcaModelDescription const& VellDeviceManager::ModelDescription() const
{
    return modelDescription_;
}
} // namespace VellExtension
