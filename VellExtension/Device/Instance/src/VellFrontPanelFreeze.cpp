/*
 * A front panel freeze switch outside the OCA tree, with no object number. SetSetting stores the
 * flag and schedules a MSG_FrontPanelFreeze carrying Frozen or Released. The device update runs it
 * before the other items. The schedule is cleared on construction, so nothing is sent until the
 * first SetSetting; the setting is never read back from the device.
 */
#include <VellExtension/Instance/VellFrontPanelFreeze.h>

#include <VellExtension/Messages/DeviceCommandMessages.h>

namespace VellExtension
{
namespace
{
constexpr char const* Role = "Dev.Freeze";
// Outside the OCA tree: no object number of its own.
constexpr std::uint32_t NoObjectNumber = 0;
// OcaBooleanActuator.Setting
OCAModel::OcaPropertyID const FreezeSettingProperty{5, 1};
constexpr std::uint16_t Frozen = 1;
constexpr std::uint16_t Released = 0;
} // namespace

VellFrontPanelFreeze::VellFrontPanelFreeze(IVellDeviceInstance& device)
    : VellItemWorker(Role, NoObjectNumber, NoObjectNumber, device),
      setting_(NoObjectNumber, FreezeSettingProperty, device, false)
{
    ClearScheduledTransfer();
}

VellFrontPanelFreeze::~VellFrontPanelFreeze() = default;

OCAModel::OcaStatus VellFrontPanelFreeze::SetSetting(bool const& setting)
{
    setting_.Set(setting);
    ScheduleTransferToPhysical();
    return OCAModel::OcaStatusCode::OK;
}

OCAModel::OcaStatus VellFrontPanelFreeze::GetSetting(bool& setting) const
{
    setting = setting_.Get();
    return OCAModel::OcaStatusCode::OK;
}

void VellFrontPanelFreeze::TransferToPhysical()
{
    // The request's freeze field gets 1 when set and 0 otherwise.
    SendDataToPhysicalIfTransferAllowed<MSG_FrontPanelFreeze>(
        0,
        [this](MSG_FrontPanelFreeze& request) { request.freeze = setting_.Get() ? Frozen : Released; });
}
} // namespace VellExtension
