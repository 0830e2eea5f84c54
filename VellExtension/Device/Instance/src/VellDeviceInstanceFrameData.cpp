// What the device's frame broadcasts do to the instance: the dirty notice,
// the top-level meters, the monitor record and the selection status.

#include <VellExtension/Instance/VellDeviceInstance.h>

#include <VellExtension/Instance/VellDeviceManager.h>
#include <VellExtension/Instance/VellPowerManager.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Items/IVellSelectedStatusListener.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Messages/ModuleMessages.h>
#include <VellExtension/Module/VellMeter.h>

#include <Logger/SeverityLogger.h>
#include <OCAModel/IOcaPowerManager.h>
#include <Vell/BroadcastRecords.h>

#include <cstring>
#include <stdexcept>

namespace VellExtension
{
namespace
{
constexpr char const* InvalidMonitorDevice = "Invalid extension device for Vell monitor data";

// The bit of deviceStatus that marks the amplifier as powered.
constexpr std::uint16_t DevicePoweredBit = 0x1;
} // namespace

// A frame's change notice reaches only the device manager and the root block, under one guard so
// their reads end in at most one host request; ScheduleReadOfAllItems reaches every root item.
void VellDeviceInstance::HandleVellEvent()
{
    DeferredInvalidateDeviceInstance const guard(shared_from_this());
    if (deviceManager_)
    {
        deviceManager_->HandleVellEvent();
    }
    if (rootBlock_)
    {
        rootBlock_->HandleVellEvent();
    }
}

void VellDeviceInstance::ScheduleReadOfAllItems()
{
    DeferredInvalidateDeviceInstance const guard(shared_from_this());
    for (auto const& item : GetRootItems())
    {
        item->HandleVellEvent();
    }
}

void VellDeviceInstance::SetTopLevelData(std::shared_ptr<MSG_BroadcastTopLevel> message)
{
    // Every meter whose level changed asks for an update: one for the host.
    DeferredInvalidateDeviceInstance const guard(shared_from_this());
    MSG_TopLevelMeters meters;
    // The broadcast and the meter record must have the same size, so the copy takes exactly the
    // message; a size change in either stops the build.
    static_assert(sizeof meters == sizeof *message);
    std::memcpy(&meters, message.get(), sizeof meters);
    for (auto const& weakMeter : topLevelMeters_)
    {
        if (auto const meter = weakMeter.lock())
        {
            meter->TakeTopLevel(meters);
        }
    }
}

// Records are dropped until the firmware is checked and found compatible, silently for any
// compatibility value other than the three named. An unchanged record is still handled while the
// power manager holds no state, so it can supply one.
void VellDeviceInstance::SetMonitorData(std::shared_ptr<MSG_BroadcastJorvaStatusData> message)
{
    Common::FrameIDFormatter const frame(GetFrameID());
    if (firmwareCompatibility_ == Unchecked)
    {
        TOLVO_LOG(Common::Trace) << "[" << frame << "] Skipping SetMonitorData firmware version not checked!";
        return;
    }
    if (firmwareCompatibility_ == Incompatible)
    {
        TOLVO_LOG(Common::Trace) << "[" << frame << "] Skipping SetMonitorData firmware is incompatible!";
        return;
    }
    if (firmwareCompatibility_ != Compatible)
    {
        return;
    }
    tagMonitorData_t data;
    static_assert(sizeof data <= sizeof message->body);
    // The record is the first sizeof(tagMonitorData_t) bytes of the body, copied so the message
    // layout needs no alignment.
    std::memcpy(&data, message->body, sizeof data);
    bool const isNew = monitorFanOut_.IsNew(data);
    if (!isNew && !AwaitsPowerState())
    {
        return;
    }
    std::shared_ptr<OCAModel::IOcaPowerManager> powerManager;
    try
    {
        // Looked up by object number through the index; a missing power manager or one whose state
        // cannot be read ends in std::runtime_error below.
        powerManager = std::dynamic_pointer_cast<OCAModel::IOcaPowerManager>(
            GetObject({{1, 3, 5}, 1, VellPowerManager::ObjectNumber}).lock());
    }
    catch (OCAModel::IOcaDevice::ObjectNotFoundException const&)
    {
    }
    OCAModel::OcaPowerState powerState = OCAModel::OcaPowerState::None;
    if (!powerManager || powerManager->GetState(powerState) != OCAModel::OcaStatusCode::OK)
    {
        throw std::runtime_error(InvalidMonitorDevice);
    }
    // Example: held state Working, last record with the bit set, new record without it: powered
    // differs from wasPowered, so Standby is passed on.
    bool const powered = (data.deviceStatus & DevicePoweredBit) != 0;
    bool const wasPowered = (monitorFanOut_.Last().deviceStatus & DevicePoweredBit) != 0;
    // Without a held state the record gives one, whatever the last record
    // said: an amplifier in standby at its first broadcast sends no change.
    if (powered != wasPowered || powerState == OCAModel::OcaPowerState::Off ||
        powerState == OCAModel::OcaPowerState::None)
    {
        auto* const vellPowerManager = dynamic_cast<VellPowerManager*>(powerManager.get());
        if (vellPowerManager == nullptr)
        {
            throw std::runtime_error(InvalidMonitorDevice);
        }
        vellPowerManager->UpdatePowerStateFromMonitorData(powered ? OCAModel::OcaPowerState::Working
                                                                  : OCAModel::OcaPowerState::Standby);
    }
    // The record is handed to the listeners and kept as the last one only after the power state
    // was derived from it, so wasPowered always compares with the previous new record.
    if (isNew)
    {
        monitorFanOut_.HandOver(data);
    }
}

// True only when a power manager exists, answers OK and holds None.
bool VellDeviceInstance::AwaitsPowerState() const
{
    auto held = OCAModel::OcaPowerState::None;
    return powerManager_ && powerManager_->GetState(held) == OCAModel::OcaStatusCode::OK &&
           held == OCAModel::OcaPowerState::None;
}

void VellDeviceInstance::SetSelectedStatusListener(std::weak_ptr<IVellSelectedStatusListener> listener)
{
    selectedStatusListener_ = std::move(listener);
}

// Ignored while the frame id is 0 or no network is present; otherwise passed to the listener if it
// is still alive.
void VellDeviceInstance::SetSelectedStatus(std::uint32_t status)
{
    if (GetFrameID() == 0)
    {
        return;
    }
    auto const network = services_->GetNetwork();
    if (!network.network)
    {
        return;
    }
    if (auto const listener = selectedStatusListener_.lock())
    {
        listener->SelectedStatusUpdate(status);
    }
}

// The fan-out refuses a listener that has already expired.
void VellDeviceInstance::AddMonitorDataListener(std::weak_ptr<IVellMonitorDataListener> listener)
{
    monitorFanOut_.AddListener(std::move(listener));
}
} // namespace VellExtension
