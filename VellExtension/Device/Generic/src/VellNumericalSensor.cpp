/*
 * A numerical OCA sensor template, instantiated for 8-bit and 64-bit unsigned readings and for
 * float readings. The reading is set or cleared only by the message readers. GetReadingState
 * compares the reading with the range given at construction, and ReadReading hands out both
 * reading and range as OcaValue. Reading and range are saved and recalled unless the parent
 * manages the transfers.
 */
#include <VellExtension/Generic/VellNumericalSensor.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;
using OCAModel::OcaSensorReadingState;

template <typename T, typename I>
VellNumericalSensor<T, I>::VellNumericalSensor(std::string const& role, std::uint32_t objectNumber,
                                               std::uint32_t owner, IVellDeviceInstance& device, T minReading,
                                               T maxReading)
    : Detail::NumericalReadingGetter<I>(role, objectNumber, owner, device),
      reading_(objectNumber, I::Attributes[0], device), minReading_(minReading), maxReading_(maxReading)
{
}

template <typename T, typename I>
VellNumericalSensor<T, I>::~VellNumericalSensor() = default;

template <typename T, typename I>
nlohmann::json VellNumericalSensor<T, I>::SerializeItem() const
{
    auto stored = VellItemWorker<I>::SerializeItem();
    if (!this->GetParentManagesPhysical())
    {
        stored["Reading"] = reading_.Get();
        stored["MinReading"] = minReading_;
        stored["MaxReading"] = maxReading_;
    }
    return stored;
}

template <typename T, typename I>
void VellNumericalSensor<T, I>::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker<I>::DeserializeItem(data);
    if (this->GetParentManagesPhysical())
    {
        return;
    }
    T reading{};
    if (Detail::ReadStored(data, "Reading", reading))
    {
        reading_.Set(reading);
    }
    // Unlike the numerical actuator, the recall does read the range, so a project can change the
    // bounds that GetReadingState uses.
    Detail::ReadStored(data, "MinReading", minReading_);
    Detail::ReadStored(data, "MaxReading", maxReading_);
}

template <typename T, typename I>
void VellNumericalSensor<T, I>::TransferToPhysical()
{
    // A sensor has nothing to write to the device, so a scheduled transfer is only cleared.
    this->ClearScheduledTransfer();
}

template <typename T, typename I>
OCAModel::OcaStatus VellNumericalSensor<T, I>::GetReadingState(OcaSensorReadingState& state) const
{
    // Unknown while device network transfer is not allowed or no reading is held. For example,
    // with range 0 to 100 a reading of 120 gives OverRange, and a float reading of -5 gives
    // UnderRange.
    if (!this->GetParentDevice().IsVellNetworkTransferAllowed() || !reading_.HasValue())
    {
        state = OcaSensorReadingState::Unknown;
    }
    else if (reading_.Get() < minReading_)
    {
        state = OcaSensorReadingState::UnderRange;
    }
    else if (reading_.Get() > maxReading_)
    {
        state = OcaSensorReadingState::OverRange;
    }
    else
    {
        state = OcaSensorReadingState::Valid;
    }
    return Status::OK;
}

template <typename T, typename I>
OCAModel::OcaStatus VellNumericalSensor<T, I>::ReadReading(OcaValue& reading, OcaValue& minReading,
                                                           OcaValue& maxReading) const
{
    // Without a reading the value is T's zero, so only the reading state tells a zero reading
    // apart from no reading.
    reading = reading_.HasValue() ? reading_.Get() : T{};
    minReading = minReading_;
    maxReading = maxReading_;
    return Status::OK;
}

template <typename T, typename I>
void VellNumericalSensor<T, I>::SetReadingProperty(T const& reading)
{
    reading_.Set(reading);
}

template <typename T, typename I>
void VellNumericalSensor<T, I>::ClearReadingProperty()
{
    reading_.Clear();
}

template class VellNumericalSensor<unsigned char, OCAModel::IOcaUint8Sensor>;
template class VellNumericalSensor<float, OCAModel::IOcaFloat32Sensor>;
template class VellNumericalSensor<unsigned long long, OCAModel::IOcaUint64Sensor>;
} // namespace VellExtension
