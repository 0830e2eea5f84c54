#include <VellExtension/Generic/VellBooleanSensor.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

// A boolean OCA sensor whose reading starts as false. It changes only through SetReadingProperty,
// the message readers' setter, or through a recall of "Reading" when the parent does not manage
// the transfers. OCA clients can only read it.
VellBooleanSensor::VellBooleanSensor(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                     IVellDeviceInstance& device)
    : VellItemWorker(role, objectNumber, owner, device),
      reading_(objectNumber, OCAModel::IOcaBooleanSensor::Attributes[0], device, false)
{
}

VellBooleanSensor::~VellBooleanSensor() = default;

nlohmann::json VellBooleanSensor::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    if (!GetParentManagesPhysical())
    {
        stored["Reading"] = reading_.Get();
    }
    return stored;
}

void VellBooleanSensor::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    bool reading = false;
    // An absent key keeps the current reading.
    if (!GetParentManagesPhysical() && Detail::ReadStored(data, "Reading", reading))
    {
        reading_.Set(reading);
    }
}

OCAModel::OcaStatus VellBooleanSensor::GetReadingState(OCAModel::OcaSensorReadingState& state) const
{
    // Always Valid, even before any reading has arrived, because the reading starts as false
    // rather than unknown.
    state = OCAModel::OcaSensorReadingState::Valid;
    return Status::OK;
}

OCAModel::OcaStatus VellBooleanSensor::GetReading(bool& reading)
{
    reading = reading_.Get();
    return Status::OK;
}

void VellBooleanSensor::SetReadingProperty(bool reading)
{
    reading_.Set(reading);
}
} // namespace VellExtension
