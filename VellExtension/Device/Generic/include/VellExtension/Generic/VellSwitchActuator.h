#pragma once

// A device parameter with named positions that OCA clients select, such as
// the power-management mode ("Custom", "Auto"), each position with an
// enabled flag. SetPosition refuses a position beyond the list with 7 and
// changes nothing; it does not refuse a disabled one. An accepted position is
// stored (an event if it changed) and always schedules a write, also when it
// did not change. SetPositionProperty is the message readers' setter, which
// schedules nothing: a position beyond the list is ignored with a Warning
// (false), so that what the device sent is never written back to it.
//
// Two actuators are equal when class, label, position (with whether it is
// known) and the whole list, names and flags, are.

#include <VellExtension/Generic/VellSwitchItem.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VellExtension
{
class VellSwitchActuator : public VellSwitchItem<SwitchActuatorPosition>
{
public:
    using VellSwitchItem::VellSwitchItem;
    ~VellSwitchActuator() override;

    bool Equals(IVellItem const& other) const override;

    OCAModel::OcaStatus SetPosition(unsigned short const& position) override;
    OCAModel::OcaStatus GetPositionEnabled(unsigned short const& position, bool& enabled) const override;
    OCAModel::OcaStatus GetPositionEnableds(std::vector<bool>& enableds) const override;

    bool SetPositionProperty(unsigned short const& position);
};
} // namespace VellExtension
