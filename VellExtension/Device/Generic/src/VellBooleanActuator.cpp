/*
 * A boolean OCA actuator whose setting is held in a device-bound property built on interface
 * attribute 0. OCA clients change it through SetSetting, which stores the value and schedules a
 * write to the device. The message readers use SetSettingProperty, which only stores. The setting
 * is saved and recalled under "Setting" unless the parent manages the transfers.
 */
#include <VellExtension/Generic/VellBooleanActuator.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

VellBooleanActuator::VellBooleanActuator(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                         IVellDeviceInstance& device, bool setting)
    : VellItemWorker(role, objectNumber, owner, device),
      setting_(objectNumber, OCAModel::IOcaBooleanActuator::Attributes[0], device, setting)
{
}

VellBooleanActuator::~VellBooleanActuator() = default;

bool VellBooleanActuator::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    auto const* const actuator = dynamic_cast<VellBooleanActuator const*>(&other);
    // The worker's checks must pass first; then the other item must be a boolean actuator holding
    // the same setting.
    return actuator != nullptr && setting_.Get() == actuator->setting_.Get();
}

nlohmann::json VellBooleanActuator::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    if (!GetParentManagesPhysical())
    {
        stored["Setting"] = setting_.Get();
    }
    return stored;
}

void VellBooleanActuator::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    bool setting = false;
    // A recall without "Setting" keeps the current value, and this method schedules no write of
    // its own.
    if (!GetParentManagesPhysical() && Detail::ReadStored(data, "Setting", setting))
    {
        setting_.Set(setting);
    }
}

OCAModel::OcaStatus VellBooleanActuator::GetSetting(bool& setting) const
{
    setting = setting_.Get();
    return Status::OK;
}

OCAModel::OcaStatus VellBooleanActuator::SetSetting(bool const& setting)
{
    setting_.Set(setting);
    ScheduleTransferToPhysical();
    return Status::OK;
}

void VellBooleanActuator::SetSettingProperty(bool setting)
{
    setting_.Set(setting);
}
} // namespace VellExtension
