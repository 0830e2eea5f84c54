/*
 * A numerical OCA actuator template, instantiated here for 32-bit floats, whose setting lives in a
 * device-bound property and whose range is fixed at construction. SetSetting accepts only values
 * inside the range and then schedules a write to the device. SetSettingProperty, the message
 * readers' setter, stores without checking or scheduling. Setting and range are saved unless the
 * parent manages the transfers, but a recall reads only the setting and checks it against the
 * range.
 */
#include <VellExtension/Generic/VellNumericalActuator.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <Logger/SeverityLogger.h>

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
    // The setting is compared with the property's own Equals; the two bounds are compared exactly.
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
    // Taken before the worker's recall runs, so that a rejected setting can put back the scheduled
    // transfer as it stood before the recall.
    auto const scheduled = this->GetScheduledTransfer();
    VellItemWorker<I>::DeserializeItem(data);
    if (this->GetParentManagesPhysical())
    {
        return;
    }
    // The range is the model's, not the project's: "MinSetting" and
    // "MaxSetting" are not read, and a setting outside the range is neither
    // kept nor written (the item keeps its value and what it had scheduled).
    T setting{};
    if (!Detail::ReadStored(data, "Setting", setting))
    {
        return;
    }
    // For example, with range 0 to 10 a recalled 12 is logged and dropped, while 10 is taken. The
    // negated conjunction also rejects a NaN.
    if (!(setting >= minSetting_ && setting <= maxSetting_))
    {
        TOLVO_LOG(Common::Warning) << "[" << Common::FrameIDFormatter(this->GetParentDevice().GetFrameID())
                                   << "] Recalled setting " << setting << " of '" << this->GetVellClassID()
                                   << "' is outside its range " << minSetting_ << " to " << maxSetting_
                                   << "; ignored.";
        this->SetScheduledTransfer(scheduled);
        return;
    }
    setting_.Set(setting);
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
        // A refused value leaves the setting unchanged and schedules nothing.
        return Status::ParameterOutOfRange;
    }
    setting_.Set(setting);
    this->ScheduleTransferToPhysical();
    return Status::OK;
}

template <typename T, typename I>
void VellNumericalActuator<T, I>::SetSettingProperty(T const& setting)
{
    // No range check here: a value reported by the device is stored as it is and is not written
    // back.
    setting_.Set(setting);
}

template class VellNumericalActuator<float, OCAModel::IOcaFloat32Actuator>;
} // namespace VellExtension
