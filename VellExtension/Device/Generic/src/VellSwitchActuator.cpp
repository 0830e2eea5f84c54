/*
 * The switch actuator on top of the shared switch item. It adds the enabled flags of the positions
 * and separate setter paths for OCA clients and for the device.
 */
#include <VellExtension/Generic/VellSwitchActuator.h>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

VellSwitchActuator::~VellSwitchActuator() = default;

bool VellSwitchActuator::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    auto const* const actuator = dynamic_cast<VellSwitchActuator const*>(&other);
    // Both the position property and the whole entry list must match, each entry by its defaulted
    // comparison of name and enabled flag.
    return actuator != nullptr && Position().Equals(actuator->Position()) && Positions() == actuator->Positions();
}

OCAModel::OcaStatus VellSwitchActuator::SetPosition(unsigned short const& position)
{
    if (!IsPosition(position))
    {
        return Status::ParameterOutOfRange;
    }
    Position().Set(position);
    ScheduleTransferToPhysical();
    return Status::OK;
}

OCAModel::OcaStatus VellSwitchActuator::GetPositionEnabled(unsigned short const& position, bool& enabled) const
{
    if (!IsPosition(position))
    {
        return Status::ParameterOutOfRange;
    }
    enabled = Positions()[position].enabled;
    return Status::OK;
}

OCAModel::OcaStatus VellSwitchActuator::GetPositionEnableds(std::vector<bool>& enableds) const
{
    // The output is cleared first, so it ends with exactly one flag per position, in list order.
    enableds.clear();
    for (auto const& entry : Positions())
    {
        enableds.push_back(entry.enabled);
    }
    return Status::OK;
}

bool VellSwitchActuator::SetPositionProperty(unsigned short const& position)
{
    return SetKnownPosition(position);
}
} // namespace VellExtension
