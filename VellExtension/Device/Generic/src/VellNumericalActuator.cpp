#include <VellExtension/Generic/VellNumericalActuator.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

template <typename T, typename I>
VellNumericalActuator<T, I>::VellNumericalActuator(std::string const& role, std::uint32_t objectNumber,
                                                   std::uint32_t owner, IVellDeviceInstance& device,
                                                   T const& setting, T const& minSetting, T const& maxSetting)
    : VellItemWorker<I>(role, objectNumber, owner, device), setting_(objectNumber, I::Attributes[0], device, setting),
      minSetting_(minSetting), maxSetting_(maxSetting)
{
}

template <typename T, typename I>
VellNumericalActuator<T, I>::~VellNumericalActuator() = default;

template <typename T, typename I>
bool VellNumericalActuator<T, I>::Equals(IVellItem const& other) const
{
    if (!VellItemWorker<I>::Equals(other))
    {
        return false;
    }
    auto const* const actuator = dynamic_cast<VellNumericalActuator const*>(&other);
    return actuator != nullptr && setting_.Equals(actuator->setting_) && minSetting_ == actuator->minSetting_ &&
           maxSetting_ == actuator->maxSetting_;
}

template <typename T, typename I>
nlohmann::json VellNumericalActuator<T, I>::SerializeItem() const
{
    auto stored = VellItemWorker<I>::SerializeItem();
    if (!this->GetParentManagesPhysical())
    {
        stored["Setting"] = setting_.Get();
        stored["MinSetting"] = minSetting_;
        stored["MaxSetting"] = maxSetting_;
    }
    return stored;
}

template <typename T, typename I>
void VellNumericalActuator<T, I>::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker<I>::DeserializeItem(data);
    if (this->GetParentManagesPhysical())
    {
        return;
    }
    T setting{};
    if (Detail::ReadStored(data, "Setting", setting))
    {
        setting_.Set(setting);
    }
    Detail::ReadStored(data, "MinSetting", minSetting_);
    Detail::ReadStored(data, "MaxSetting", maxSetting_);
}

template <typename T, typename I>
OCAModel::OcaStatus VellNumericalActuator<T, I>::GetSetting(T& setting, T& minSetting, T& maxSetting)
{
    setting = setting_.Get();
    minSetting = minSetting_;
    maxSetting = maxSetting_;
    return Status::OK;
}

template <typename T, typename I>
OCAModel::OcaStatus VellNumericalActuator<T, I>::SetSetting(T const& setting)
{
    // Written so that a NaN, which compares false, is out of range.
    if (!(setting >= minSetting_ && setting <= maxSetting_))
    {
        return Status::ParameterOutOfRange;
    }
    setting_.Set(setting);
    this->ScheduleTransferToPhysical();
    return Status::OK;
}

template <typename T, typename I>
void VellNumericalActuator<T, I>::SetSettingProperty(T const& setting)
{
    setting_.Set(setting);
}

template class VellNumericalActuator<float, OCAModel::IOcaFloat32Actuator>;
} // namespace VellExtension
