/*
 * The switch sensor on the shared switch item. OCA clients cannot set its position, every position
 * reads as disabled, and the device sets the position through SetReadingProperty.
 */
#include <VellExtension/Generic/VellSwitchSensor.h>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

VellSwitchSensor::~VellSwitchSensor() = default;

bool VellSwitchSensor::Equals(IVellItem const& other) const
{
    return VellItemWorker::Equals(other) && dynamic_cast<VellSwitchSensor const*>(&other) != nullptr;
}

OCAModel::OcaStatus VellSwitchSensor::SetPosition(unsigned short const&)
{
    return Status::NotImplemented;
}

OCAModel::OcaStatus VellSwitchSensor::GetPositionEnabled(unsigned short const& position, bool& enabled) const
{
    if (!IsPosition(position))
    {
        return Status::ParameterOutOfRange;
    }
    enabled = false;
    return Status::OK;
}

OCAModel::OcaStatus VellSwitchSensor::GetPositionEnableds(std::vector<bool>& enableds) const
{
    // One false per position, so the length still tells a client how many positions exist.
    enableds.assign(Positions().size(), false);
    return Status::OK;
}

bool VellSwitchSensor::SetReadingProperty(unsigned short position)
{
    if (!IsPosition(position))
    {
        // A silent refusal, unlike SetKnownPosition, which logs a Warning.
        return false;
    }
    Position().Set(position);
    return true;
}
} // namespace VellExtension
