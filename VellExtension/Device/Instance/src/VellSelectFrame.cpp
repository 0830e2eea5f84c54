/*
 * A boolean actuator that selects the device's frame on the amplifier. Its setting is a stored
 * value tied to the OCA BooleanActuator Setting property. SetSetting stores the value and
 * schedules a write of MSG_SelectFrame. SelectedStatusUpdate records the amplifier's report in
 * reportedSelection_ and schedules a read. The next read copies that report into the setting. The
 * setting is saved and restored under the JSON key "Selected".
 */
#include <VellExtension/Instance/VellSelectFrame.h>

#include <VellExtension/Items/Detail/StoredValue.h>
#include <VellExtension/Messages/DeviceCommandMessages.h>

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace
{
// OcaBooleanActuator.Setting
OCAModel::OcaPropertyID const SettingProperty{5, 1};
constexpr bool InitiallySelected = false;
constexpr std::int16_t Selected = 1;
constexpr std::int16_t NotSelected = 0;
} // namespace

VellSelectFrame::VellSelectFrame(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                 IVellDeviceInstance& device)
    : VellItemWorker(role, objectNumber, owner, device),
      setting_(objectNumber, SettingProperty, device, InitiallySelected)
{
    ClearScheduledTransfer();
}

VellSelectFrame::~VellSelectFrame() = default;

bool VellSelectFrame::Equals(IVellItem const& other) const
{
    // Only another VellSelectFrame can be equal, and only its setting is compared.
    auto const* const selection = dynamic_cast<VellSelectFrame const*>(&other);
    if (selection == nullptr)
    {
        return false;
    }
    return setting_.Equals(selection->setting_);
}

nlohmann::json VellSelectFrame::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    stored["Selected"] = setting_.Get();
    return stored;
}

void VellSelectFrame::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    bool selected = false;
    // The setting changes only when ReadStored reports success, so a missing "Selected" key keeps
    // the current value.
    if (Detail::ReadStored(data, "Selected", selected))
    {
        setting_.Set(selected);
    }
}

void VellSelectFrame::TransferFromPhysical()
{
    // When transfers are not allowed, the report is not copied, but the mark is still cleared.
    if (GetParentDevice().IsVellNetworkTransferAllowed())
    {
        setting_.Set(reportedSelection_.load());
    }
    ClearScheduledTransfer();
}

void VellSelectFrame::TransferToPhysical()
{
    // Token 0 is used because this is the item's only select request; true is sent as 1 and false
    // as 0.
    SendDataToPhysicalIfTransferAllowed<MSG_SelectFrame>(
        0, [this](MSG_SelectFrame& request) { request.select = setting_.Get() ? Selected : NotSelected; });
}

OCAModel::OcaStatus VellSelectFrame::SetSetting(bool const& setting)
{
    setting_.Set(setting);
    ScheduleTransferToPhysical();
    return OCAModel::OcaStatusCode::OK;
}

OCAModel::OcaStatus VellSelectFrame::GetSetting(bool& setting) const
{
    setting = setting_.Get();
    return OCAModel::OcaStatusCode::OK;
}

void VellSelectFrame::SelectedStatusUpdate(std::uint32_t status)
{
    // Any nonzero status counts as selected, so 2 gives true. The report is held atomically until
    // the read copies it.
    reportedSelection_.store(status != 0);
    ScheduleTransferFromPhysical();
}
} // namespace VellExtension
