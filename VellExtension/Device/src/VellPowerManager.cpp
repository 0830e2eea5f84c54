/*
 * Implements the power manager object on BaseVellManager, holding the power state as a
 * VellProperty bound to the OCA State property. Monitor data updates the state, and readers get it
 * through PowerState.
 */
#include <VellExtension/VellPowerManager.h>

namespace VellExtension
{
namespace
{
// OcaPowerManager.State
OCAModel::OcaPropertyID const StateProperty{3, 1};
} // namespace

VellPowerManager::VellPowerManager(std::string const& role, IVellDeviceInstance& device)
    : BaseVellManager(role, device), powerState_(ObjectNumber, StateProperty, device)
{
}

VellPowerManager::~VellPowerManager() = default;

std::uint32_t VellPowerManager::GetID() const
{
    return ObjectNumber;
}

std::uint32_t VellPowerManager::GetObjectNumber() const
{
    return ObjectNumber;
}

// Only sets the property; unlike SetDeviceName, no transfer to the physical device is scheduled.
void VellPowerManager::UpdatePowerStateFromMonitorData(OCAModel::OcaPowerState state)
{
    powerState_.Set(state);
}

VellProperty<OCAModel::OcaPowerState> const& VellPowerManager::PowerState() const
{
    return powerState_;
}
} // namespace VellExtension
