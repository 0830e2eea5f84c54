/*
 * Exposes the power state of a device instance and writes it to the amplifier as a standby
 * command. The state lives in a VellProperty tied to this manager's object number and the OCA
 * State property. A client's SetState stores the value and schedules a write. The next transfer
 * then sends MSG_SetStandby built from the value held at that moment. Monitor data updates the
 * same value without scheduling a write. Locking and children are not supported.
 */
#include <VellExtension/Instance/VellPowerManager.h>

#include <VellExtension/Messages/ManagerMessages.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace VellExtension
{
namespace
{
using OCAModel::OcaStatusCode::NotImplemented;
using OCAModel::OcaStatusCode::OK;

// OcaPowerManager.State
OCAModel::OcaPropertyID const StateProperty{3, 1};
// The standby command's working field: Working is sent as 1, and every other held state is sent as
// 0.
constexpr std::uint8_t StandbyWorking = 1;
constexpr std::uint8_t StandbyNotWorking = 0;
} // namespace

VellPowerManager::VellPowerManager(std::string const& role, IVellDeviceInstance& device)
    : BaseVellManager(role, device), powerState_(ObjectNumber, StateProperty, device)
{
    // The initial mark is dropped, so nothing is read or written until a client sets a state.
    ClearScheduledTransfer();
}

VellPowerManager::~VellPowerManager() = default;

std::uint32_t VellPowerManager::GetID() const
{
    return ObjectNumber;
}

// The manager's ID is the fixed ObjectNumber, so a parent ID is ignored.
void VellPowerManager::SetParentID(std::uint32_t)
{
}

void VellPowerManager::AddChild(std::shared_ptr<IVellItem>)
{
    throw std::runtime_error("Not supported.");
}

void VellPowerManager::RemoveChild(std::shared_ptr<IVellItem>)
{
    throw std::runtime_error("Not supported.");
}

nlohmann::json VellPowerManager::SerializeItem() const
{
    if (!powerState_.HasValue())
    {
        // Until a state is held, the manager serializes as JSON null instead of an object.
        return nullptr;
    }
    return {{"Powerstate", static_cast<unsigned>(powerState_.Get())}};
}

void VellPowerManager::TransferToPhysical()
{
    if (!powerState_.HasValue())
    {
        // Stays scheduled: the write goes out once a state is held.
        return;
    }
    SendDataToPhysicalIfTransferAllowed<MSG_SetStandby>(0, [this](MSG_SetStandby& request) {
        request.working =
            powerState_.Get() == OCAModel::OcaPowerState::Working ? StandbyWorking : StandbyNotWorking;
    });
}

std::uint32_t VellPowerManager::GetObjectNumber() const
{
    return ObjectNumber;
}

OCAModel::OcaStatus VellPowerManager::GetLockable(bool*) const
{
    return NotImplemented;
}

OCAModel::OcaStatus VellPowerManager::Lock()
{
    return NotImplemented;
}

OCAModel::OcaStatus VellPowerManager::Unlock()
{
    return NotImplemented;
}

OCAModel::OcaStatus VellPowerManager::GetState(OCAModel::OcaPowerState& state) const
{
    // A manager that holds no state yet still answers OK, reporting None.
    state = powerState_.HasValue() ? powerState_.Get() : OCAModel::OcaPowerState::None;
    return OK;
}

OCAModel::OcaStatus VellPowerManager::SetState(OCAModel::OcaPowerState const& state)
{
    powerState_.Set(state);
    // The filler reads powerState_ only when the request is built, so several sets before the
    // update send only the newest.
    ScheduleTransferToPhysical();
    return OK;
}

void VellPowerManager::UpdatePowerStateFromMonitorData(OCAModel::OcaPowerState state)
{
    // No write is scheduled here, so a state reported by the amplifier is not sent back to it.
    powerState_.Set(state);
}

VellProperty<OCAModel::OcaPowerState> const& VellPowerManager::PowerState() const
{
    return powerState_;
}
} // namespace VellExtension
